#include "Zorv_Host/App/Program/HostProgramSupport.hpp"

#include "Zorv_Host/Media/GstWebRTC.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "Platform/TaskHandle.hpp"
#include "Zorv_Host/App/Program/HostCompositionRoot.hpp"

namespace zorv {

std::shared_ptr<AuthController> hostAccountController(AppState& runtime) {
    auto* account = dynamic_cast<AuthControllerHostAccount*>(&runtime.auth());
    return account ? account->controller() : nullptr;
}

bool runOnHostLoopWithin(EventLoop& loop, std::chrono::milliseconds limit, std::function<void()> work) {
    // The work holds its own state: a caller that stops waiting leaves nothing behind on its stack.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    boost::asio::post(loop.executor(), [work = std::move(work), done] {
        work();
        done->set_value();
    });
    return finished.wait_for(limit) == std::future_status::ready;
}

void stopHostProgram(EventLoop& loop, std::unique_ptr<HostCompositionRoot>& root, const Logger& log,
                     const std::function<void(HostCompositionRoot&)>& afterShutdown) {
    // The shutdown may outlive this wait (and the root): it holds the runtime and its promise itself.
    auto stopped = std::make_shared<std::promise<void>>();
    auto stoppedInTime = stopped->get_future();
    boost::asio::post(loop.executor(), [&loop, &root, stopped] {
        spawnDetached(
            loop.executor(),
            [](std::shared_ptr<AppState> runtime, std::shared_ptr<std::promise<void>> done) -> Task<void> {
                if (runtime) co_await runtime->shutdownForReplacement();
                done->set_value();
            }(root->model().hostController().hostState(), stopped),
            "host-shutdown");
    });
    if (stoppedInTime.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        log.error("the host runtime did not shut down in time");
    const bool answered = runOnHostLoopWithin(loop, std::chrono::seconds(5), [&] {
        if (afterShutdown) afterShutdown(*root);
        root.reset();
    });
    if (!answered) {
        // Its thread is stuck somewhere that never returns: stopping the loop would wait for it for
        // ever, and a program asked to end must end.
        log.error("the host runtime does not answer; the program ends without the rest of its clean-up");
        std::fflush(nullptr);
        ::_exit(1);
    }
    loop.stop();
    // The WebRTC warm-up started with the runtime may still run on the blocking pool; the process
    // must not exit (and tear down the TLS library under it) before it is done.
    finishWebRTCWarmUp();
}

}  // namespace zorv
