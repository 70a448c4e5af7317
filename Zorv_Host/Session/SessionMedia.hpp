#pragma once
// What a screen session of the host runtime (AppState) needs of the media layer and of the desktop,
// as small interfaces, so that the session flows run against the real pipeline, publisher and X11
// desktop in the program and against fakes on the virtual clock in tests.
//
// - HostCapturePipeline: one capture run (StreamingPipelineCapture adapts StreamingPipeline).
// - HostPermissions: whether capture and input injection are possible; checks only, never prompts.
// - DisplayWake: waking the display and keeping it awake while a session runs.
// - HostActionSystem: what the client's host actions (Force Quit window, screen lock) need.
// - SessionMediaEnvironment: the factories and desktop services the session flows use.
//
// Everything is used on the host runtime's executor unless it says otherwise.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/InputEvents.hpp"
#include "Platform/Pasteboard.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/API/IceServerResolver.hpp"
#include "ZorvShared/HostServices/WakeOnLan.hpp"
#include "ZorvShared/Wire/EncoderFallbackEvent.hpp"
#include "Zorv_Host/Media/HostDisplayCoordinates.hpp"
#include "Zorv_Host/Media/StreamingPipeline.hpp"
#include "Zorv_Host/Media/WebRTCPublisher.hpp"

namespace zorv {

class DesktopCallLane;
class DisplayCurtainSystem;

// One capture run of one session. start() at most once; stop() ends it for good. The sinks are
// called on capture threads; setters take the pipeline's own lock.
class HostCapturePipeline {
public:
    virtual ~HostCapturePipeline() = default;
    virtual Task<Result<void, PipelineError>> start(StreamingPipeline::Request request) = 0;
    virtual Task<void> stop() = 0;
    // Whether at least minimumCount frames were captured before the timeout ran out.
    virtual Task<bool> waitForVideoFrames(double timeoutSeconds, long minimumCount) = 0;
    virtual void setSecondarySink(StreamingPipeline::SecondarySink sink) = 0;
    virtual void setAudioSink(StreamingPipeline::AudioSink sink) = 0;
    // Told once, on a capture thread, when the capture stopped for good (its X server went away);
    // a loss before the handler was set is told at once.
    virtual void setCaptureLostHandler(StreamingPipeline::CaptureLostHandler handler) = 0;
    virtual std::optional<std::filesystem::path> outputURL() const = 0;
    virtual std::optional<DisplayId> targetDisplayID() const = 0;
    // Switches the virtual display's own curtain on or off (nothing for other targets).
    virtual Task<void> setPrivacyCurtainEnabled(bool enabled, std::string reason) = 0;
};

// The real pipelines: a fresh StreamingPipeline per capture attempt.
std::function<std::shared_ptr<HostCapturePipeline>(const std::filesystem::path& recordingsDirectory)>
makeStreamingPipelineFactory(StreamingPipeline::Services services);

// The screen-capture and input permissions. The checks answer at once, from any thread: the status
// asks for them at every read.
class HostPermissions {
public:
    virtual ~HostPermissions() = default;
    virtual bool screenCaptureGranted() = 0;
    virtual bool accessibilityGranted() = 0;
};

// X11: capture needs the display with MIT-SHM, input needs XTest ("" means $DISPLAY). The answers
// are what one connection, looked at again at most a second before, last saw; it is opened anew
// when the server went away, so a display that comes up later is seen. Until the first look is
// done (just after creation) both answers are no.
std::shared_ptr<HostPermissions> makeX11HostPermissions(std::string displayName = "");

class DisplayWake {
public:
    virtual ~DisplayWake() = default;
    // Wakes the display as local user activity would; the declaration's id or the error code.
    virtual Result<std::uint32_t, int> declareUserActivity(const std::string& reason) = 0;
    // Keeps the display awake until released; the assertion's id (never 0) or the error code.
    virtual Result<std::uint32_t, int> createNoDisplaySleepAssertion(const std::string& reason) = 0;
    // The release call's return code.
    virtual int release(std::uint32_t assertionId) = 0;
};

// What the client's host actions need of the desktop.
struct HostActionSystem {
    // Where the Force Quit shortcut's key events go; none: this desktop has no Force Quit window.
    std::shared_ptr<InputEventPoster> shortcutPoster;
    // Locks the screen; done once the desktop took the request, else why it did not. Runs on the
    // runtime's executor without blocking it. None: this host cannot lock its screen.
    std::function<Task<Result<void, std::string>>()> lockScreen;
};

// This Linux desktop: no Force Quit window; the screen is locked by `<lockProgram> lock-session`
// (logind's loginctl, looked up on the PATH), which must end with status 0.
// lockableSession: whether logind knows a session of this process (logindKnowsSessionOfThisProcess):
// without one `lock-session` has nothing to lock, and the host offers no screen lock.
HostActionSystem makeLinuxHostActionSystem(std::string lockProgram, bool lockableSession);

// The capture start failed for good: the code the client is told, what failed, and why.
struct HostCaptureStartupError {
    std::string pairAckReason;
    std::string message;
    std::string underlying;
    std::string description() const { return underlying.empty() ? message : message + ": " + underlying; }
};

// A started capture delivered no frame in time.
struct ExistingDisplayNoFramesError {
    DisplayId displayID = 0;
    std::string description() const { return "Display " + std::to_string(displayID) + " produced no video frames"; }
};

// X11: the screensaver (and with it DPMS blanking) is suspended while an assertion is held.
std::shared_ptr<DisplayWake> makeX11DisplayWake(std::string displayName = "");

// The session's answering peer, made for one session with its ICE servers.
using PublisherFactory = std::function<std::shared_ptr<WebRTCPublisher>(
    std::vector<IceServerSpec> iceServers, bool relayOnly, std::string sessionId, std::string reporterDeviceId,
    std::function<void(const EncoderFallbackEvent&)> onEncoderFallback)>;

// The real publisher on the runtime's executor; ICE gathers on localAddresses when given.
PublisherFactory makeWebRTCPublisherFactory(Executor executor, WebRTCPublisher::Settings settings);

struct SessionMediaEnvironment {
    std::function<std::shared_ptr<HostCapturePipeline>(const std::filesystem::path& recordingsDirectory)> makePipeline;
    PublisherFactory makePublisher;
    // None: no permission is granted, every screen session is refused.
    std::shared_ptr<HostPermissions> permissions;
    // None: sessions run without keeping the display awake.
    std::shared_ptr<DisplayWake> displayWake;
    // The display list announced to the client and the fallback candidates; none: no physical display.
    std::shared_ptr<DisplayLayout> displayLayout;
    // The displays a stream capture may fall back to, best first, for a preferred display.
    std::function<std::vector<DisplayId>(DisplayId preferred)> capturableDisplayIDs;
    // Where cursor positions are read for the input target; none leaves the last position alone.
    std::shared_ptr<HostDisplayCoordinates> coordinates;
    // The desktop clipboard the session's clipboard bridge keeps in step; none: no clipboard sharing.
    std::shared_ptr<Pasteboard> pasteboard;
    // Where the bridge reads that clipboard, so that a desktop that stops answering holds up only the
    // clipboard; none: on the runtime's executor.
    std::shared_ptr<DesktopCallLane> clipboardLane;
    // The STUN entry of every session's ICE servers (a loopback one in tests).
    IceServerSpec stun = IceServerSpec::publicStun();
    // The privacy curtain's window system; none: the curtain covers nothing.
    std::shared_ptr<DisplayCurtainSystem> curtainSystem;
    // Where the curtain is shown and taken down, so that a desktop that stops answering holds up only
    // the curtain (the newest wish is the one carried out once it answers); none: on the runtime's
    // executor.
    std::shared_ptr<DesktopCallLane> curtainLane;
    // Where a display the client picks waits for the desktop's window system to answer before the
    // switch runs (the newest pick is the one carried out); none: the switch runs at once.
    std::shared_ptr<DesktopCallLane> displaySwitchLane;
    HostActionSystem hostActions;
    // The interface announced for Wake-on-LAN; none asks the system (WakeOnLan::primaryInterface).
    std::function<std::optional<WakeOnLanInterface>()> wakeOnLanInterface;
    // Shows a received file in the desktop's file viewer; none shows nothing.
    std::function<void(const std::filesystem::path&)> revealInFileViewer;
};

}  // namespace zorv
