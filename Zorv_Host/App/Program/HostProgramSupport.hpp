#pragma once
// What the windowed and the headless forms of the host program share: the wait for the X display at
// the start, running work on the runtime's thread, reaching the runtime's account controller and
// the orderly stop of the runtime.

#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "Platform/EventLoop.hpp"
#include "Platform/Logger.hpp"
#include "Platform/X11/XDisplayConnection.hpp"

namespace zorv {

class AppState;
class AuthController;
class DesktopRestore;
class HostCompositionRoot;

// Connects to the X display `name` ("" for $DISPLAY) as the program starts, waiting as long as its
// server takes: one that stands still (stopped, hung) holds the connect until it runs again, and the
// program has nothing to do without it. The connect runs on a thread of its own, so that the wait
// can still be told about and ended: when the server has not answered within
// XDisplayConnection::kAnswerWait, the log says so and `onSilent` is called once with the display's
// name; a termination signal read from `signalFd` (TerminationSignals; -1 for none) ends the wait
// at once, with nothing, and the connect is left to its thread. Otherwise the connection, empty when
// no server is there.
std::optional<x11::XDisplayConnection> openDisplayForStart(
    const std::string& name, int signalFd, const std::function<void(const std::string&)>& onSilent);

// Runs work on the runtime's thread and waits for it.
template <class F>
void runOnHostLoop(EventLoop& loop, F work) {
    std::promise<void> done;
    boost::asio::post(loop.executor(), [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

// The same, waiting at most `limit`: false when the runtime's thread did not get to it in time (it
// is held up). The work may then still run later, so it holds what it uses.
bool runOnHostLoopWithin(EventLoop& loop, std::chrono::milliseconds limit, std::function<void()> work);

// The account controller behind the runtime's account, when it is the real one.
std::shared_ptr<AuthController> hostAccountController(AppState& runtime);

// Ends the runtime's session and signaling (waiting up to 5 s), runs `afterShutdown` on the runtime's
// thread while the root still exists, drops the root there and stops the loop. A runtime whose thread
// does not answer within 5 s more does not keep the program from ending: it hands on to `restore`
// (when given) what is left to put back on the desktop, and exits at once (status 1), without the
// rest of its clean-up. Its last act is the log line "the host's clean-up is done; the program ends".
void stopHostProgram(EventLoop& loop, std::unique_ptr<HostCompositionRoot>& root, const Logger& log,
                     DesktopRestore* restore,
                     const std::function<void(HostCompositionRoot&)>& afterShutdown = {});

}  // namespace zorv
