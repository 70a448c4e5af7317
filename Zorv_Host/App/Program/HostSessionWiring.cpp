#include "Zorv_Host/App/Program/HostSessionWiring.hpp"

#include "Platform/AudioCapture.hpp"
#include "Platform/BlockingPool.hpp"
#include "Platform/DesktopCallLane.hpp"
#include "Platform/FileRevealQueue.hpp"
#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"
#include "Platform/NetworkPathMonitor.hpp"
#include "Platform/PowerEvents.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/X11/PasteboardX11.hpp"
#include "Platform/X11/X11DesktopRouter.hpp"
#include "Platform/X11/X11Services.hpp"
#include "Zorv_Host/AI/ZorvAITunnelHost.hpp"
#include "Zorv_Host/Media/CursorBroadcaster.hpp"
#include "Zorv_Host/Media/GstWebRTC.hpp"
#include "Zorv_Host/Media/InputInjector.hpp"
#include "Zorv_Host/Media/ScreenCaptureSession.hpp"
#include "Zorv_Host/Media/ScreenSource.hpp"
#include "Zorv_Host/Media/VideoRecorder.hpp"
#include "Zorv_Host/Media/VirtualDisplayHost.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/Services/FileReceiver.hpp"
#include "Zorv_Host/Services/NotificationForwarder.hpp"

namespace zorv {

namespace {

// What a private X server standing in for a virtual display runs.
std::string virtualSessionCommand(const AppStateEnvironment& env, const HostSessionWiringOptions& options) {
    if (options.virtualSessionCommand) return *options.virtualSessionCommand;
    if (env.defaults)
        if (auto stored = env.defaults->stringValue("zorv.host.virtualDisplaySessionCommand")) return *stored;
    return defaultVirtualSessionCommand();
}

}  // namespace

std::shared_ptr<ScreenSource> wireScreenSessions(AppStateEnvironment& env,
                                                 const HostSessionWiringOptions& options) {
    const Logger log("com.zorv.remote.host", "virtual-display");
    const std::string& display = options.displayName;
    auto screens = makeScreenSource(display);
    auto desktop = x11::connectX11Services(display, env.clock);
    // Input, the pointer, the cursor and the clipboard go to the X server that shows the display
    // being streamed: the host's own, or a virtual display's private one.
    std::shared_ptr<x11::X11DesktopRouter> router;
    if (desktop) router = x11::X11DesktopRouter::create(*desktop, x11::connectPasteboard(display), env.clock);

    if (const int stale = removeStaleXvfbServers(); stale > 0)
        log.info("ended {} virtual-display X servers an earlier run left", pub(stale));
    XvfbVirtualDisplayOptions xvfb;
    xvfb.sessionCommand = virtualSessionCommand(env, options);
    if (xvfb.sessionCommand.empty())
        log.info("neither x-session-manager nor x-terminal-emulator is installed: a virtual display that is a private X server "
                 "will show an empty screen");
    if (router) {
        xvfb.online = [router, log](DisplayId id, const std::string& connection) {
            if (!router->attach(id, connection))
                log.error("virtual display {} ({}) does not answer: its input goes nowhere", pub(id), pub(connection));
        };
        xvfb.removed = [router](DisplayId id) { router->detach(id); };
    }

    StreamingPipeline::Services pipeline;
    pipeline.clock = env.clock;
    pipeline.executor = env.executor;
    pipeline.screens = screens;
    pipeline.virtualDisplays =
        makeVirtualDisplayHostWithFallback(makeRandrVirtualDisplayHost(display, options.desktopRestore),
                                           makeXvfbVirtualDisplayHost(std::move(xvfb)));
    if (options.recordSessions) pipeline.recorder = makeHevcMp4RecorderFactory();
    if (options.captureAudio) pipeline.audio = [] { return makePulseAudioMonitorSource(); };
    env.media.makePipeline = makeStreamingPipelineFactory(std::move(pipeline));

    // The first peer connection of a process makes its DTLS certificate; made now, off the
    // runtime's thread, the first session's answer does not wait for it.
    BlockingPool::shared().submit([] { warmUpWebRTC(); });
    WebRTCPublisher::Settings publisher = WebRTCPublisher::Settings::fromEnvironment();
    publisher.localAddresses = options.iceLocalAddresses;
    publisher.stillFrameRepeat = std::chrono::milliseconds(250);
    env.media.makePublisher = makeWebRTCPublisherFactory(env.executor, std::move(publisher));
    if (options.stunURL) env.media.stun = IceServerSpec::stun(*options.stunURL);

    env.media.permissions = makeX11HostPermissions(display);
    env.media.displayWake = makeX11DisplayWake(display);
    env.media.capturableDisplayIDs = [screens](DisplayId preferred) {
        return ScreenCaptureSession::capturableDisplayIDs(*screens, preferred);
    };
    // Uploads the client abandons are closed (and their files removed) by its idle sweep.
    env.services.fileReceiver =
        std::make_shared<FileReceiver>(FileReceiver::Folders::system(), env.clock, env.executor);
    // A received file is shown in the desktop's file manager. The bus call runs on the queue's own
    // lane, never on the pool that keychain reads and file work need: a file manager that takes
    // the request and never answers would hold a pool thread for the call's whole time-out.
    auto reveals = std::make_shared<FileRevealQueue>(connectFreedesktopFileViewer());
    env.media.revealInFileViewer = [reveals](const std::filesystem::path& file) { reveals->reveal(file); };

    if (!router) return screens;
    auto layout = router->displays();
    auto coordinates = std::make_shared<HostDisplayCoordinates>(layout);
    env.media.displayLayout = layout;
    env.media.coordinates = coordinates;
    env.media.pasteboard = router->pasteboard();
    // The clipboard and the cursor are read on lanes of their own: an X server that stops answering
    // holds up those reads, never the runtime.
    env.media.clipboardLane = std::make_shared<DesktopCallLane>("clipboard", 1);
    env.services.inputInjector = std::make_shared<InputInjector>(router->input(), coordinates);
    env.services.cursorBroadcaster = std::make_shared<CursorBroadcaster>(
        env.clock, coordinates, router->cursor(), std::make_shared<NoTextFocusProbe>(),
        std::make_shared<DesktopCallLane>("cursor", 1));
    return screens;
}

std::optional<std::filesystem::path> prepareApplicationSupportDirectory() {
    const std::filesystem::path dataHome = paths::dataHome();
    if (auto made = ensurePrivateDirectory(dataHome / "Zorv"); !made.ok()) {
        Logger("com.zorv.remote.host", "app")
            .error("application data folder unusable: {}; session recordings go to {} instead",
                   pub(made.error().description), pub(AppState::recordingsDirectory(std::nullopt).string()));
        return std::nullopt;
    }
    return dataHome;
}

void wireHostServices(AppStateEnvironment& env, const HostServiceExecutors& executors,
                      std::shared_ptr<ScreenSource> screens) {
    env.applicationSupportDirectory = prepareApplicationSupportDirectory();

    env.services.fsService =
        std::make_shared<FSService>(FSService::Options{paths::home(), {}}, env.clock, executors.fileReads);
    env.services.zorvAITunnelHost =
        ZorvAITunnelHost::create(executors.aiTunnel, ZorvAITunnelHost::makeDefaultService(executors.aiTunnel),
                                 ZorvAITunnelHost::Options{});
    // This desktop's notifications are the Notify calls on the user's session bus.
    env.services.notificationForwarder = makeNotificationForwarder(env.executor, env.clock);

    // Without a captured frame the snapshot is a still of the first display the X server has.
    SnapshotUploader::DisplayImageProvider displayImage = [screens]() -> std::optional<rtc::PixelBuffer> {
        if (!screens) return std::nullopt;
        const auto ids = screens->onlineDisplayIDs();
        if (ids.empty()) return std::nullopt;
        auto image = screens->displayImage(ids.front());
        if (!image) return std::nullopt;
        return *image;
    };
    // On a lane of its own: an X server that stops answering holds up the snapshots, never the runtime.
    env.makeSnapshotUploader =
        makeSnapshotUploaderFactory(env.executor, env.clock, env.account, std::move(displayImage),
                                    std::make_shared<DesktopCallLane>("snapshot", 0));

    env.powerEvents = makeLogindPowerEvents(env.executor);
    env.makeNetworkPathMonitor = [] { return makeNetlinkPathMonitor(); };
}

}  // namespace zorv
