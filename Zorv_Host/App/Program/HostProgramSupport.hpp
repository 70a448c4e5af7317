#pragma once
// What the windowed and the headless forms of the host program share: running work on the
// runtime's thread, reaching the runtime's account controller and the orderly stop of the runtime.

#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "Platform/EventLoop.hpp"
#include "Platform/Logger.hpp"

namespace zorv {

class AppState;
class AuthController;
class HostCompositionRoot;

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
// does not answer within 5 s more does not keep the program from ending: it exits at once (status 1),
// without the rest of its clean-up.
void stopHostProgram(EventLoop& loop, std::unique_ptr<HostCompositionRoot>& root, const Logger& log,
                     const std::function<void(HostCompositionRoot&)>& afterShutdown = {});

}  // namespace zorv
