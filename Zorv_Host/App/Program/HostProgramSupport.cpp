#include "Zorv_Host/App/Program/HostProgramSupport.hpp"

#include "Zorv_Host/Media/GstWebRTC.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Platform/TaskHandle.hpp"
#include "Platform/TerminationSignals.hpp"
#include "Zorv_Host/App/Program/HostCompositionRoot.hpp"
#include "Zorv_Host/Media/DesktopRestore.hpp"

namespace zorv {

std::shared_ptr<AuthController> hostAccountController(AppState& runtime) {
    auto* account = dynamic_cast<AuthControllerHostAccount*>(&runtime.auth());
    return account ? account->controller() : nullptr;
}

std::optional<x11::XDisplayConnection> openDisplayForStart(
    const std::string& name, int signalFd, const std::function<void(const std::string&)>& onSilent) {
    // What the connecting thread and the waiting one share; the thread holds it for as long as
    // its connect takes, also after the wait gave up on it.
    struct Opening {
        std::mutex mutex;
        x11::XDisplayConnection connection;
        int done[2] = {-1, -1};
        ~Opening() {
            for (const int fd : done)
                if (fd >= 0) ::close(fd);
        }
    };
    auto opening = std::make_shared<Opening>();
    if (::pipe2(opening->done, O_CLOEXEC) != 0) return x11::XDisplayConnection::open(name);
    std::thread([opening, name] {
        auto connection = x11::XDisplayConnection::open(name);
        {
            std::lock_guard lock(opening->mutex);
            opening->connection = std::move(connection);
        }
        (void)!::write(opening->done[1], "", 1);
    }).detach();

    const char* fromEnvironment = std::getenv("DISPLAY");
    const std::string shown = !name.empty() ? name : fromEnvironment ? fromEnvironment : "";
    const auto silentAt = std::chrono::steady_clock::now() + x11::XDisplayConnection::kAnswerWait;
    bool toldSilent = false;
    for (;;) {
        int timeout = -1;
        if (!toldSilent) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(silentAt - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd p[2] = {{opening->done[0], POLLIN, 0}, {signalFd, POLLIN, 0}};
        const int ready = ::poll(p, signalFd >= 0 ? 2 : 1, timeout);
        if (ready < 0) continue;  // a signal's handler ran: its byte is read below
        if (ready == 0) {
            toldSilent = true;
            Logger{"com.zorv.remote.host", "app"}.notice("X display {} does not answer; waiting for it",
                                                         pub(shown));
            if (onSilent) onSilent(shown);
            continue;
        }
        if (p[0].revents != 0) {
            std::lock_guard lock(opening->mutex);
            return std::move(opening->connection);
        }
        if (signalFd >= 0 && (p[1].revents & POLLIN) && TerminationSignals::drain()) return std::nullopt;
    }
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
                     DesktopRestore* restore, const std::function<void(HostCompositionRoot&)>& afterShutdown) {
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
        // What the runtime did not get to put back on the desktop (a dark colour table, monitors, a
        // grown screen) is still put back: the hand-over takes only its own lock and a new process.
        if (restore) restore->handOn();
        std::fflush(nullptr);
        ::_exit(1);
    }
    loop.stop();
    // The WebRTC warm-up started with the runtime may still run on the blocking pool; the process
    // must not exit (and tear down the TLS library under it) before it is done.
    finishWebRTCWarmUp();
    // The program's own work is over: what follows is the process's exit (static destructors, the
    // toolkit's clean-up, and in a sanitizer build its leak check, which takes a while).
    log.info("the host's clean-up is done; the program ends");
}

}  // namespace zorv
