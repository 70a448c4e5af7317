#pragma once
// What the windowed and the headless forms of the host program share: running work on the
// runtime's thread, reaching the runtime's account controller and the orderly stop of the runtime.

#include <boost/asio/post.hpp>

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

// The account controller behind the runtime's account, when it is the real one.
std::shared_ptr<AuthController> hostAccountController(AppState& runtime);

// Ends the runtime's session and signaling (waiting up to 5 s), runs `afterShutdown` on the runtime's
// thread while the root still exists, drops the root there and stops the loop.
void stopHostProgram(EventLoop& loop, std::unique_ptr<HostCompositionRoot>& root, const Logger& log,
                     const std::function<void(HostCompositionRoot&)>& afterShutdown = {});

}  // namespace zorv
