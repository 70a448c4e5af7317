#pragma once
// The host program without its tray and settings window (`ZorvHost --headless`), for servers, the
// run script and end-to-end tests. It reads the backend URL, the stored sign-in and the device
// trust from the same places as the windowed program; with --sign-in it signs the host in by an
// e-mailed code first, reading the code from the first line of standard input. It prints one
// "zorv-host: " line on standard output for each change of the host's status, and ends its session
// and signaling in order on SIGTERM, SIGINT or SIGHUP.

#include <optional>
#include <string>
#include <vector>

#include "Platform/Result.hpp"
#include "Zorv_Host/App/Program/HostSessionWiring.hpp"

namespace zorv {

struct HeadlessHostOptions {
    HostSessionWiringOptions session;
    // Signs the host in with this address when the stored account does not already hold it.
    std::optional<std::string> signInEmail;
};

// True when the arguments ask for the headless form.
bool wantsHeadlessHost(int argc, char** argv);

// The options after the program name; the error text names the argument that is wrong.
Result<HeadlessHostOptions, std::string> parseHeadlessHostArguments(
    const std::vector<std::string>& arguments);

// Runs until a termination signal; the process's exit status.
int runHeadlessHost(const HeadlessHostOptions& options);

}  // namespace zorv
