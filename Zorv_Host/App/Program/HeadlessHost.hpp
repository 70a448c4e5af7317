#pragma once
// The host program without its tray and settings window (`ZorvHost --headless`), for servers, the
// run script and end-to-end tests. It reads the backend URL, the stored sign-in and the device
// trust from the same places as the windowed program; with --sign-in it signs the host in by an
// e-mailed code first, reading the code from the first line of standard input. It prints one
// "zorv-host: " line on standard output for each change of the host's status, and ends its session
// and signaling in order on SIGTERM, SIGINT or SIGHUP.

#include "Zorv_Host/App/Program/HeadlessHostArguments.hpp"

namespace zorv {

// Runs until a termination signal; the process's exit status.
int runHeadlessHost(const HeadlessHostOptions& options);

}  // namespace zorv
