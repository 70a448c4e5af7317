// Zorv Host: the host program. A tray application with no window at start that keeps running when
// its last window closes, one instance per user (a second launch asks the first to open its
// settings window when none is shown, and exits). Crash reporting is armed before anything else starts; the
// screen capture grant is sampled next; then the host's models are made on the runtime's thread.

#include <algorithm>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <boost/asio/post.hpp>

#include <malloc.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Platform/BrokenPipeSignal.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/LoginItemService.hpp"
#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"
#include "Platform/PrivacyAccess.hpp"
#include "Platform/SingleInstance.hpp"
#include "Platform/TaskHandle.hpp"
#include "Platform/TerminationSignals.hpp"
#include "Platform/X11/XDisplayConnection.hpp"
#include "Platform/X11/XServerProbe.hpp"
#include "Zorv_Host/App/CrashReporting.hpp"
#include "Zorv_Host/App/Permissions.hpp"
#include "Zorv_Host/App/Program/HeadlessHost.hpp"
#include "Zorv_Host/App/Program/HeadlessHostArguments.hpp"
#include "Zorv_Host/App/Program/HostBundleInfo.hpp"
#include "Zorv_Host/App/Program/HostCompositionRoot.hpp"
#include "Zorv_Host/App/Program/HostProgramSupport.hpp"
#include "Zorv_Host/App/Program/HostShellViews.hpp"
#include "Zorv_Host/App/Views/ZorvHostSettingsWindow.hpp"
#include "Zorv_Host/App/ZorvBuildInfo.hpp"
#include "Zorv_Host/Media/DesktopRestore.hpp"

namespace {

constexpr const char* kOpenSettingsRequest = "open-settings";
// How long the tray form's end waits for the X server's answer before it leaves the window
// system's own teardown out: far longer than a live server takes, even on a loaded machine.
constexpr std::chrono::milliseconds kWindowTeardownProbe{1000};

// How the tray form ends before it starts: its exit status and why.
struct TrayStartEnd {
    int status = 2;
    std::string why;
};

constexpr const char* kHeadlessHint =
    "Run it in a desktop session, or run \"ZorvHost --headless\" for a host without windows.\n";

TrayStartEnd unreachableDisplay(const std::string& display) {
    return TrayStartEnd{2, "Zorv Host cannot reach the X display " + display + ".\n" + kHeadlessHint};
}

// Why the tray form cannot show its windows here, or nothing. Asked before Qt starts: Qt's own
// answer to a missing display is to abort, and to one that stands still a wait that no signal
// ends. A termination signal during the wait for the display ends the start in order (status 0).
// The connection the check opened is left in `held`: closing it before Qt has its own would let an
// X server whose last client it was reset in between, and refuse Qt's connection meanwhile.
std::optional<TrayStartEnd> trayDisplayUnavailable(zorv::x11::XDisplayConnection& held) {
    const char* platformVariable = std::getenv("QT_QPA_PLATFORM");
    const std::string platform = platformVariable ? platformVariable : "";
    // Qt's platforms that are not a window system (offscreen, minimal, vnc) need no display, and
    // a Wayland session is Qt's to reach.
    if (!platform.empty() && platform.rfind("xcb", 0) != 0) return std::nullopt;
    if (platform.empty() && std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY")) return std::nullopt;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return TrayStartEnd{
            2,
            "Zorv Host shows a tray icon and a settings window, and no display is set (DISPLAY is empty).\n" +
                std::string(kHeadlessHint)};
    auto opened =
        zorv::openDisplayForStart("", zorv::TerminationSignals::install(), [](const std::string& name) {
            std::fprintf(stderr, "Zorv Host: the X display %s does not answer; waiting for it\n",
                         name.c_str());
        });
    if (!opened) return TrayStartEnd{0, ""};
    if (!*opened) return unreachableDisplay(display);
    held = std::move(*opened);
    return std::nullopt;
}

// While Qt connects to a display the check above reached: how the program ends should Qt still
// fail to (its answer is to abort).
TrayStartEnd qtStartEnd;
QtMessageHandler qtMessagesBefore = nullptr;

void endWhereQtCannotStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (qtMessagesBefore) qtMessagesBefore(type, context, message);
        return;
    }
    std::fputs(qtStartEnd.why.c_str(), stderr);
    std::fflush(nullptr);
    ::_exit(qtStartEnd.status);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorv;
    // Before any thread exists: a write to a connection whose other end went is the writer's error.
    BrokenPipeSignal::ignore();
    // glibc gives each thread that allocates a heap arena of its own (up to eight per core), and the
    // media stack's threads differ from session to session: the resident memory grew by some
    // 180 MiB of mostly idle arenas over a hundred sessions. Two arenas keep it near level (the
    // session teardown hands their free pages back); the capture and encode threads allocate little
    // per frame and do not contend. MALLOC_ARENA_MAX in the environment still decides when set.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Usage and version first: they need no display, no Qt and no other instance.
    if (auto info = hostInfoRequest(arguments)) {
        if (*info == HostInfoRequest::usage)
            std::fputs(hostProgramUsage(), stdout);
        else
            std::printf("Zorv Host %s\n", ZorvBuildInfo(hostBundleInfo()).versionDisplay().c_str());
        return 0;
    }
    // The restore form: what a host that has ended changed on the desktop, put back once its X
    // server answers.
    if (DesktopRestore::isRestoreRequest(arguments)) return DesktopRestore::carryOut(arguments);
    const Logger log{"com.zorv.remote.host", "app"};
    // What the host cannot put back itself as it ends is handed to this program's restore form.
    auto desktopRestore = std::make_shared<DesktopRestore>(currentExecutablePath().string());
    if (wantsHeadlessHost(argc, argv)) {
        auto options = parseHeadlessHostArguments(arguments);
        if (!options) {
            std::fprintf(stderr, "%s", options.error().c_str());
            return 2;
        }
        HeadlessHostOptions headless = options.value();
        headless.session.desktopRestore = desktopRestore;
        return runHeadlessHost(headless);
    }

    auto trayOptions = parseTrayHostArguments(arguments);
    if (!trayOptions.ok()) {
        std::fputs(trayOptions.error().c_str(), stderr);
        return 2;
    }
    HostSessionWiringOptions tray = trayOptions.value();
    tray.desktopRestore = desktopRestore;

    auto instance =
        SingleInstance::acquire(SingleInstance::defaultFolder(), "zorv-host", kOpenSettingsRequest);
    if (instance->role() == SingleInstance::Role::secondary) return 0;
    if (instance->role() == SingleInstance::Role::unsafeFolder) {
        std::fprintf(
            stderr,
            "Zorv Host cannot start: %s is not a folder of this user's own with mode 0700, so another "
            "user could hold its single-instance lock. Remove it, or set XDG_RUNTIME_DIR to a private "
            "folder.\n",
            SingleInstance::defaultFolder().c_str());
        return 1;
    }
    if (instance->role() == SingleInstance::Role::failed)
        log.error("running without the single-instance guard");
    x11::XDisplayConnection displayCheck;
    if (auto end = trayDisplayUnavailable(displayCheck)) {
        std::fputs(end->why.c_str(), stderr);
        return end->status;
    }

    std::shared_ptr<UserDefaults> defaults = UserDefaults::openFile(UserDefaults::standardPath());
    const AppBundleInfo bundle = hostBundleInfo();
    CrashReportingEnvironment crash{defaults.get(), paths::configHome() / "Zorv" / "last-crash.txt", &bundle};
    (void)CrashReporting::install(crash);
    auto privacy = makeDesktopPrivacyAccess();
    (void)ScreenRecordingLaunchState::grantedAtLaunch([&] { return privacy->screenCaptureAvailable(); });

    if (displayCheck) {
        qtStartEnd = unreachableDisplay(std::getenv("DISPLAY"));
        qtMessagesBefore = qInstallMessageHandler(endWhereQtCannotStart);
    }
    QApplication app(argc, argv);
    if (displayCheck) {
        qInstallMessageHandler(qtMessagesBefore);
        // Qt has its own connection now.
        displayCheck.reset();
    }
    // Qt's xcb platform has just put its own answer to a broken X connection, which ends the
    // process, in place of the one the host's own connections count on (the display check above
    // opened one first): a session's end cuts its connections off, and its private X server goes.
    x11::XDisplayConnection::claimIoErrorHandler();
    // Closing the settings window leaves the program running in the tray.
    configureHostApplication(app);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { CrashReporting::markCleanExit(*defaults); });

    // SIGTERM (the session ending), SIGINT and SIGHUP quit in order, like a quit from the menu.
    std::unique_ptr<QSocketNotifier> terminationNotifier;
    if (const int fd = TerminationSignals::install(); fd >= 0) {
        terminationNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(terminationNotifier.get(), &QSocketNotifier::activated, [&] {
            if (TerminationSignals::drain()) quitHostProgram();
        });
    }

    EventLoop loop;
    loop.start();
    HostUiHooks ui;
    // Brings the program's visible windows to the front.
    ui.activate = [&app] {
        QMetaObject::invokeMethod(
            &app,
            [] {
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (!window->isVisible()) continue;
                    window->raise();
                    window->activateWindow();
                }
            },
            Qt::QueuedConnection);
    };
    // A Qt program without windows has no task-bar entry: nothing to switch.
    std::unique_ptr<HostCompositionRoot> root;
    runOnHostLoop(
        loop, [&] { root = std::make_unique<HostCompositionRoot>(loop.executor(), defaults, bundle, ui, tray); });
    // The tray item and the settings window; without a tray the window opens at once.
    auto views = std::make_unique<HostShellViews>(loop, root->sharedModel(), defaults, bundle);

    // A second launch is handled as a reopen: it opens the settings window when no window is shown,
    // and changes nothing (no raising) while one is.
    std::unique_ptr<QSocketNotifier> instanceNotifier;
    if (instance->listenFd() >= 0) {
        instanceNotifier = std::make_unique<QSocketNotifier>(instance->listenFd(), QSocketNotifier::Read);
        QObject::connect(instanceNotifier.get(), &QSocketNotifier::activated, [&] {
            for (const auto& request : instance->acceptRequests()) {
                if (request != kOpenSettingsRequest) continue;
                const auto windows = QApplication::topLevelWidgets();
                const bool visible =
                    std::any_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); });
                boost::asio::post(loop.executor(), [&, visible] {
                    (void)root->delegate().applicationShouldHandleReopen(visible);
                });
            }
        });
    }
    QMetaObject::invokeMethod(
        &app,
        [&] {
            boost::asio::post(loop.executor(), [&] { root->delegate().applicationDidFinishLaunching(); });
        },
        Qt::QueuedConnection);

    const int status = app.exec();
    // Closing the windows waits for the X server's answer for good. One that stands still (stopped,
    // hung) does not hold up the end: the program does its own clean-up and ends without it (the
    // server frees what the program's connection held once it runs again).
    if (!x11::serverAnswersWithin(tray.displayName, kWindowTeardownProbe)) {
        log.error("the X display does not answer: the program ends without closing its windows");
        stopHostProgram(loop, root, log, desktopRestore.get());
        desktopRestore->handOn();
        std::fflush(nullptr);
        ::_exit(status);
    }
    views.reset();

    // The runtime ends its session and signaling before the program goes.
    stopHostProgram(loop, root, log, desktopRestore.get());
    desktopRestore->handOn();
    return status;
}
