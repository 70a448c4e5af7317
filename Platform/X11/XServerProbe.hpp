#pragma once
// Whether an X server answers now: a connection of its own (XCB, which takes no lock of libX11's,
// so that the program's other X connections are not held up meanwhile) and one round trip. For a
// program about to end, which skips its window system's own teardown when the server stands still
// (stopped, hung): that teardown waits for the server's answer for good.
//
// Any thread. A server that does not answer within the limit keeps the probe's thread (and its
// connection) until it answers or the process ends.

#include <chrono>
#include <string>

namespace zorv::x11 {

// True when the X display `name` ("" means $DISPLAY) answered a round trip within `limit`.
bool serverAnswersWithin(const std::string& name, std::chrono::milliseconds limit);

}  // namespace zorv::x11
