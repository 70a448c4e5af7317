#pragma once
// The command line of `ZorvHost` and `ZorvHost --headless`: what it asks for, parsed without touching
// anything else so that the program and its tests read it the same way.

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

// What a command line asks of the program before anything starts: its usage or its version. The
// program answers these first, so they work without a display, a desktop or a session bus.
enum class HostInfoRequest { usage, version };
std::optional<HostInfoRequest> hostInfoRequest(const std::vector<std::string>& arguments);

// The usage lines of both forms of the program.
const char* hostProgramUsage();

// True when the arguments ask for the headless form.
bool wantsHeadlessHost(int argc, char** argv);

// The tray form's options (usage and version are answered before it starts): the STUN server
// alone. The error names the first argument it does not take and ends with the usage lines.
Result<HostSessionWiringOptions, std::string> parseTrayHostArguments(const std::vector<std::string>& arguments);

// The options after the program name; the error text names the argument that is wrong and ends
// with the usage lines.
Result<HeadlessHostOptions, std::string> parseHeadlessHostArguments(
    const std::vector<std::string>& arguments);

// Prints one "zorv-host: " line on standard output: the headless program's status lines, which
// scripts and tests read line by line.
void printHostLine(const std::string& text);

}  // namespace zorv
