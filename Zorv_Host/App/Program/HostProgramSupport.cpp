#include "Zorv_Host/App/Program/HostProgramSupport.hpp"

#include "Zorv_Host/Media/GstWebRTC.hpp"

#include <chrono>

#include "Platform/TaskHandle.hpp"
#include "Zorv_Host/App/Program/HostCompositionRoot.hpp"

namespace zorv {

std::shared_ptr<AuthController> hostAccountController(AppState& runtime) {
    auto* account = dynamic_cast<AuthControllerHostAccount*>(&runtime.auth());
    return account ? account->controller() : nullptr;
}

void stopHostProgram(EventLoop& loop, std::unique_ptr<HostCompositionRoot>& root, const Logger& log,
                     const std::function<void(HostCompositionRoot&)>& afterShutdown) {
    std::promise<void> stopped;
    boost::asio::post(loop.executor(), [&] {
        spawnDetached(
            loop.executor(),
            [](HostCompositionRoot* r, std::promise<void>* done) -> Task<void> {
                if (auto runtime = r->model().hostController().hostState())
                    co_await runtime->shutdownForReplacement();
                done->set_value();
            }(root.get(), &stopped),
            "host-shutdown");
    });
    if (stopped.get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        log.error("the host runtime did not shut down in time");
    runOnHostLoop(loop, [&] {
        if (afterShutdown) afterShutdown(*root);
        root.reset();
    });
    loop.stop();
    // The WebRTC warm-up started with the runtime may still run on the blocking pool; the process
    // must not exit (and tear down the TLS library under it) before it is done.
    finishWebRTCWarmUp();
}

}  // namespace zorv
