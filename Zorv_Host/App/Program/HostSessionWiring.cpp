#include "Zorv_Host/App/Program/HostSessionWiring.hpp"

#include "Platform/AudioCapture.hpp"
#include "Platform/BlockingPool.hpp"
#include "Platform/X11/PasteboardX11.hpp"
#include "Platform/X11/X11Services.hpp"
#include "Zorv_Host/Media/CursorBroadcaster.hpp"
#include "Zorv_Host/Media/GstWebRTC.hpp"
#include "Zorv_Host/Media/InputInjector.hpp"
#include "Zorv_Host/Media/ScreenCaptureSession.hpp"
#include "Zorv_Host/Media/ScreenSource.hpp"
#include "Zorv_Host/Media/VideoRecorder.hpp"
#include "Zorv_Host/Media/VirtualDisplayHost.hpp"
#include "Zorv_Host/Services/FileReceiver.hpp"

namespace zorv {

void wireScreenSessions(AppStateEnvironment& env, const HostSessionWiringOptions& options) {
    const std::string& display = options.displayName;
    auto screens = makeScreenSource(display);

    StreamingPipeline::Services pipeline;
    pipeline.clock = env.clock;
    pipeline.executor = env.executor;
    pipeline.screens = screens;
    pipeline.virtualDisplays = makeXvfbVirtualDisplayHost();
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

    auto desktop = x11::connectX11Services(display);
    if (!desktop) return;
    auto coordinates = std::make_shared<HostDisplayCoordinates>(desktop->displays);
    env.media.displayLayout = desktop->displays;
    env.media.coordinates = coordinates;
    env.media.pasteboard = x11::connectPasteboard(display);
    env.services.inputInjector = std::make_shared<InputInjector>(desktop->input, coordinates);
    env.services.cursorBroadcaster = std::make_shared<CursorBroadcaster>(
        env.clock, coordinates, desktop->cursor, std::make_shared<NoTextFocusProbe>());
}

}  // namespace zorv
