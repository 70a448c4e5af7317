#include "Zorv_Host/App/Program/HeadlessHost.hpp"

#include "Zorv_Host/Media/DesktopRestore.hpp"

#include <poll.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <iostream>
#include <memory>

#include "Platform/Clock.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"
#include "Platform/TerminationSignals.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/X11/XDisplayConnection.hpp"
#include "Zorv_Host/App/CrashReporting.hpp"
#include "Zorv_Host/App/Program/HostBundleInfo.hpp"
#include "Zorv_Host/App/Program/HostCompositionRoot.hpp"
#include "Zorv_Host/App/Program/HostProgramSupport.hpp"

namespace zorv {
namespace {

std::string hostStatusLine(HostCompositionRoot& root) {
    const auto status = root.model().hostController().hostStatus();
    return "status " + status.label + (status.detail.empty() ? "" : " (" + status.detail + ")");
}

// Waits (on the runtime's thread) for the stored account to be restored; whether the host is
// signed in as `email` afterwards, and the e-mail request's id when a code was asked for.
struct HeadlessSignInStart {
    bool alreadySignedIn = false;
    std::optional<std::string> requestId;
    std::string failure;
};

Task<void> startHeadlessSignIn(HostCompositionRoot* root, std::string email,
                               std::promise<HeadlessSignInStart>* out) {
    HeadlessSignInStart start;
    auto runtime = root->model().hostController().hostState();
    auto controller = runtime ? hostAccountController(*runtime) : nullptr;
    if (!controller) {
        start.failure = "hosting is switched off";
        out->set_value(std::move(start));
        co_return;
    }
    co_await runtime->auth().bootstrap();
    if (const auto* signedIn = controller->state().signedIn(); signedIn && signedIn->user.email == email) {
        start.alreadySignedIn = true;
        out->set_value(std::move(start));
        co_return;
    }
    auto requested = co_await controller->requestEmailOTP(email);
    if (requested.ok())
        start.requestId = requested.value().requestId;
    else
        start.failure = std::string(kindName(requested.error().kind)) + " " +
                        std::to_string(requested.error().status) + " " +
                        requested.error().bodyText.value_or("");
    out->set_value(std::move(start));
}

Task<void> finishHeadlessSignIn(HostCompositionRoot* root, std::string requestId, std::string code,
                                std::promise<std::string>* out) {
    auto runtime = root->model().hostController().hostState();
    auto controller = runtime ? hostAccountController(*runtime) : nullptr;
    if (!controller) {
        out->set_value("hosting is switched off");
        co_return;
    }
    const auto outcome = co_await controller->verifyEmailOTP(std::move(requestId), std::move(code));
    if (const auto* failed = std::get_if<EmailOTPVerifyOutcome::VerifyFailed>(&outcome.value)) {
        out->set_value(failed->message);
        co_return;
    }
    if (const auto* failed = std::get_if<EmailOTPVerifyOutcome::FinalizeFailed>(&outcome.value)) {
        out->set_value(failed->message);
        co_return;
    }
    // The runtime that was made before the sign-in starts its signaling now.
    if (auto current = root->model().hostController().hostState();
        current && current->auth().state().signedIn())
        current->onSignedIn();
    out->set_value("");
}

// Prints the host's status whenever it changes, and the device it runs as once it is known. A
// change of the runtime is heard as it happens and printed once the work that made it has come to
// a wait: a session shorter than any polling interval still shows its start and its end. The
// polling catches changes no field of the runtime announces, and a runtime that was replaced.
struct HeadlessStatusReport {
    HostCompositionRoot* root = nullptr;
    Executor executor;
    std::shared_ptr<bool> running;
    std::string lastStatus;
    std::string lastDevice;
    std::weak_ptr<AppState> observed;
    std::uint64_t observerId = 0;
    bool checkPosted = false;

    void print() {
        const std::string line = hostStatusLine(*root);
        if (line != lastStatus) {
            printHostLine(line);
            lastStatus = line;
        }
        if (auto runtime = root->model().hostController().hostState()) {
            if (auto device = runtime->currentHostDevice(); device && device->id != lastDevice) {
                printHostLine("device " + device->id);
                lastDevice = device->id;
            }
        }
    }
    // Listens to the runtime the host has now (and no longer to one it let go of).
    void follow(const std::shared_ptr<HeadlessStatusReport>& self) {
        const auto& runtime = root->model().hostController().hostState();
        if (runtime == observed.lock()) return;
        if (auto old = observed.lock()) old->removeObserver(observerId);
        observed = runtime;
        if (!runtime) return;
        std::weak_ptr<HeadlessStatusReport> weak = self;
        observerId = runtime->addObserver([weak](AppState::Field) {
            auto report = weak.lock();
            if (!report || report->checkPosted) return;
            report->checkPosted = true;
            boost::asio::post(report->executor, [weak] {
                auto posted = weak.lock();
                if (!posted) return;
                posted->checkPosted = false;
                if (*posted->running) posted->print();
            });
        });
    }
};

Task<void> reportHeadlessStatus(HostCompositionRoot* root, Executor executor, std::shared_ptr<Clock> clock,
                                std::shared_ptr<bool> running) {
    auto report = std::make_shared<HeadlessStatusReport>();
    report->root = root;
    report->executor = std::move(executor);
    report->running = running;
    while (*running) {
        report->follow(report);
        report->print();
        co_await clock->sleep(std::chrono::milliseconds(200));
    }
    if (auto runtime = report->observed.lock()) runtime->removeObserver(report->observerId);
}

std::string readCodeLine(const std::string& email) {
    if (::isatty(0)) std::cerr << "Sign-in code for " << email << ": " << std::flush;
    std::string code;
    std::getline(std::cin, code);
    while (!code.empty() && (code.back() == '\r' || code.back() == ' ')) code.pop_back();
    return code;
}

}  // namespace

int runHeadlessHost(const HeadlessHostOptions& options) {
    const Logger log{"com.zorv.remote.host", "app"};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::openFile(UserDefaults::standardPath());
    const AppBundleInfo bundle = hostBundleInfo();
    CrashReportingEnvironment crash{defaults.get(), paths::configHome() / "Zorv" / "last-crash.txt", &bundle};
    (void)CrashReporting::install(crash);
    const int signalFd = TerminationSignals::install();
    // A connection of our own to the host's display, read here only to notice the server going
    // away: the host then stops in order rather than being ended by whichever thread's X call
    // noticed first. Nothing starts before its server answers; a server that stands still is
    // waited for, and said so.
    auto opened = openDisplayForStart(options.session.displayName, signalFd, [](const std::string& name) {
        printHostLine("the X display " + name + " does not answer; waiting for it");
    });
    if (!opened) {
        printHostLine("stopping");
        return 0;
    }
    auto display = std::move(*opened);

    EventLoop loop;
    loop.start();
    std::unique_ptr<HostCompositionRoot> root;
    auto clock = std::make_shared<SystemClock>();
    auto reporting = std::make_shared<bool>(true);
    runOnHostLoop(loop, [&] {
        root = std::make_unique<HostCompositionRoot>(loop.executor(), defaults, bundle, HostUiHooks{},
                                                     options.session);
        root->delegate().applicationDidFinishLaunching();
        spawnDetached(loop.executor(), reportHeadlessStatus(root.get(), loop.executor(), clock, reporting),
                      "headless-status");
    });

    int status = 0;
    if (options.signInEmail) {
        std::promise<HeadlessSignInStart> started;
        runOnHostLoop(loop, [&] {
            spawnDetached(loop.executor(), startHeadlessSignIn(root.get(), *options.signInEmail, &started),
                          "headless-sign-in");
        });
        const auto start = started.get_future().get();
        if (start.alreadySignedIn) {
            printHostLine("signed in as " + *options.signInEmail);
        } else if (!start.requestId) {
            printHostLine("sign-in failed: " + start.failure);
            status = 1;
        } else {
            printHostLine("sign-in code sent to " + *options.signInEmail);
            const std::string code = readCodeLine(*options.signInEmail);
            std::promise<std::string> finished;
            runOnHostLoop(loop, [&] {
                spawnDetached(loop.executor(),
                              finishHeadlessSignIn(root.get(), *start.requestId, code, &finished),
                              "headless-sign-in");
            });
            const std::string failure = finished.get_future().get();
            if (failure.empty()) {
                printHostLine("signed in as " + *options.signInEmail);
            } else {
                printHostLine("sign-in failed: " + failure);
                status = 1;
            }
        }
    }

    // Waits for SIGTERM, SIGINT or SIGHUP, or the end of the X display.
    while (status == 0 && (signalFd >= 0 || display)) {
        pollfd p[2] = {{signalFd, POLLIN, 0}, {display.fd(), POLLIN, 0}};
        if (::poll(p, 2, -1) <= 0) continue;
        if ((p[0].revents & POLLIN) && TerminationSignals::drain()) break;
        if (p[1].revents != 0 && !display.pump()) {
            printHostLine("lost the X display " + display.name());
            status = 1;
        }
    }
    // Not waited on for long: a runtime that does not answer must not keep SIGTERM from ending the host.
    (void)runOnHostLoopWithin(loop, std::chrono::seconds(2), [reporting] { *reporting = false; });
    printHostLine("stopping");
    stopHostProgram(loop, root, log, options.session.desktopRestore.get(),
                    [](HostCompositionRoot& stopped) { printHostLine(hostStatusLine(stopped)); });
    // What the X server (standing still) did not let the host put back is handed on.
    if (options.session.desktopRestore) options.session.desktopRestore->handOn();
    // Its last line: what remains is the process's exit.
    printHostLine("ended");
    return status;
}

}  // namespace zorv
