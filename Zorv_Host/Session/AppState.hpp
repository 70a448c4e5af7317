#pragma once
// AppState: the host runtime. One exists while hosting is switched on: it holds the account
// snapshot, every per-host service, the signaling connection with the background work that keeps it
// alive (connect watchdog, token refresh, registration check, sleep, wake and network reactions) and
// the one remote session in progress.
//
// Ownership: the application shell's hosting controller creates it with create() and, before
// dropping it, awaits shutdownForReplacement(); dropping it cancels its held tasks (TaskHandle) but
// stops no service. Every task that outlives a call holds the runtime weakly and re-checks after
// each wait that what it started for is still current.
//
// Threads: everything runs on the main executor given in the environment; no field is touched
// elsewhere. The one value other threads read is the session mode, through sessionModeGate().
//
// The member functions are split by concern: AppState.cpp (fields, change test, observers, names),
// AppStateStartup.cpp (bootstrap and account sync), AppStateSignaling.cpp (signaling lifecycle,
// sign-out, shutdown), AppStateTokens.cpp (token upkeep and trust recovery), AppStatePower.cpp
// (sleep, wake and network changes), AppStateScreenSession.cpp (acceptance and wiring),
// AppStateControl.cpp (the control-message dispatcher, host actions, session modes and the privacy
// curtain's refresh), AppStateDisplay.cpp (resolution changes and capture target switching).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/DesktopWish.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Logger.hpp"
#include "Platform/NetworkPathMonitor.hpp"
#include "Platform/PowerEvents.hpp"
#include "Platform/TaskHandle.hpp"
#include "Platform/UserDefaults.hpp"
#include "ZorvShared/Signaling/SignalChannel.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"
#include "ZorvShared/Wire/SignalingMessage.hpp"
#include "Zorv_Host/Media/HostResolutionChangePolicy.hpp"
#include "Zorv_Host/Media/StreamingPipeline.hpp"
#include "Zorv_Host/Session/HostPrivacyCurtain.hpp"
#include "Zorv_Host/Session/HostStatus.hpp"
#include "Zorv_Host/Session/SessionMedia.hpp"
#include "Zorv_Host/Session/SessionServices.hpp"

namespace zorv {

class AsyncLatch;
class AudioForwarder;
class ClipboardBridge;
class CursorBroadcaster;
class FileReceiver;
class FileSender;
class FSService;
class InputInjector;
class NotificationForwarder;
class PairApprovalNotifier;
class TrustedDeviceStore;
class WebRTCPublisher;

// The display size a client asked for, in points.
struct ClientDisplayRequest {
    std::int64_t pointWidth = 0;
    std::int64_t pointHeight = 0;
    double scale = 1;
    bool operator==(const ClientDisplayRequest&) const = default;
};

// The session mode for readers off the main executor (the control-message dispatcher). The
// runtime writes it on every assignment of its session mode.
class HostSessionModeGate {
public:
    ControlMessage::SessionMode mode() const {
        std::lock_guard l(lock_);
        return mode_;
    }
    void setMode(ControlMessage::SessionMode mode) {
        std::lock_guard l(lock_);
        mode_ = mode;
    }

private:
    mutable std::mutex lock_;
    ControlMessage::SessionMode mode_ = ControlMessage::SessionMode::control;
};

// Why a host action could not be carried out, with the text the client is shown.
struct HostActionError {
    enum class Kind { unsupported, failed };
    Kind kind = Kind::failed;
    std::string text;
    std::string description() const { return text; }
};

// The per-host services that sessions attach and detach. Created by the composition root; the
// runtime keeps them for its whole life. Empty members are allowed where no session runs (tests of
// the runtime's own lifecycle).
struct AppStateHostServices {
    std::shared_ptr<InputInjector> inputInjector;
    std::shared_ptr<CursorBroadcaster> cursorBroadcaster;
    std::shared_ptr<FileReceiver> fileReceiver;
    std::shared_ptr<NotificationForwarder> notificationForwarder;
    std::shared_ptr<FSService> fsService;
    std::shared_ptr<AITunnelHostService> zorvAITunnelHost;
};

struct AppStateEnvironment {
    Executor executor;
    std::shared_ptr<Clock> clock;
    // The backend base URL in force when the runtime is created; later changes do not reach it.
    std::string baseURL;
    std::shared_ptr<HostAccount> account;
    std::shared_ptr<HostBackend> backend;
    // How the signaling channel opens its sockets (Beast in the program, a fake in tests).
    SignalChannelOptions signalOptions;
    std::shared_ptr<UserDefaults> defaults;
    // The pair-approval notice; none leaves pending requests unannounced.
    std::shared_ptr<PairApprovalNotifier> pairApprovalNotifier;
    // Sleep and wake announcements; none installs no observers.
    std::shared_ptr<PowerEvents> powerEvents;
    // Network path monitors; none runs no monitor.
    NetworkPathMonitorFactory makeNetworkPathMonitor;
    // Snapshot uploaders; none uploads nothing.
    HostSnapshotUploaderFactory makeSnapshotUploader;
    AppStateHostServices services;
    // The media layer and desktop services of screen sessions.
    SessionMediaEnvironment media;
    // Where the user's application data lives ($XDG_DATA_HOME); none when it cannot be found.
    std::optional<std::filesystem::path> applicationSupportDirectory;
    // What the recovery checklist asks of the desktop; none: no audio input device, the login item
    // in an unknown state and no microphone grant.
    std::shared_ptr<HostShellQueries> shellQueries;
    // How long a session may take to connect before the host ends it; none: kSessionStartupLimit.
    std::optional<Duration> sessionStartupLimit;
};

class AppState : public std::enable_shared_from_this<AppState> {
public:
    using Target = StreamingPipeline::Request::Target;
    using SessionMode = ControlMessage::SessionMode;

    // The observable fields; observers hear which one changed.
    enum class Field {
        streamingPeer, sessionStartedAt, currentTarget, currentClientDisplayRequest, pendingPairRequest,
        knownDevices, lastRecordingURL, pipelineError, lastRecoveryReason, webRTCConnected, currentSessionMode,
        mirrorBuiltInDisplay, captureExistingDisplay, messagesTask, pipeline, publisher, pendingRemoteOffer,
        hostPrivacyCurtainEnabled, fileSender, audioForwarder, audioForwardingEnabled,
        sessionNotificationForwardingEnabled, pushNotificationForwardingEnabled, notificationForwarderRunning,
        snapshotUploader, clipboard, currentSessionId, currentPeerDeviceId, displayWakeAssertion,
        resolutionReconfigureTask, resolutionReconfigureInFlight, nextResolutionChange,
        lastResolutionReconfigureFinishedAt, sessionDisconnectTeardownTask, sessionStartupTeardownTask,
        signalTokenRefreshTask, signalingConnectWatchdogTask, signedInUser, registeredDevice, willSleepObserver,
        didWakeObserver, networkPathMonitor, lastNetworkInterface, lastNetworkSatisfied, networkChangeDebounceTask,
        signalingActivityToken, proactiveTokenRefreshTask, periodicHealthCheckTask, hostTrustProbeTask,
        // Not a field: a session's activity changed (recorded, answered, connected, ended).
        sessionActivityChanged,
        // Not a field: the signaling channel's state changed (the status reads it).
        signalState,
        // Not a field: the first start-up finished restoring the stored account (restoringAccount()).
        startUpFinished,
    };
    using Observer = std::function<void(Field)>;

    static constexpr std::string_view kMirrorBuiltInDisplayKey = "hostMirrorBuiltInDisplay";
    static constexpr std::string_view kCaptureExistingDisplayKey = "hostCaptureExistingDisplay";
    static constexpr Duration kWatchdogPollInterval = std::chrono::seconds(5);
    static constexpr int kWatchdogPolls = 12;
    static constexpr Duration kProactiveTokenRefreshInterval = std::chrono::seconds(300);
    static constexpr Duration kHealthCheckInterval = std::chrono::seconds(14400);
    static constexpr Duration kNetworkChangeDebounce = std::chrono::milliseconds(1500);
    static constexpr Duration kSnapshotInterval = std::chrono::seconds(15);
    // While the host's device is not trusted, the backend is asked about it after the snapshot
    // interval, then at twice the last wait, up to this.
    static constexpr Duration kHostTrustProbeLongestInterval = std::chrono::seconds(300);
    static constexpr Duration kSessionStartupLimit = std::chrono::seconds(45);
    static constexpr Duration kSessionDisconnectGrace = std::chrono::seconds(5);
    // A live peer is heard every few seconds even when idle (media reports, the connection's checks
    // and their answers). When another device asks, the session's peer is watched until it is heard
    // again (it is alive: the asking device is told the host is busy) or until it has been silent
    // this long: then it is taken for gone (a browser stopped, a laptop asleep), which its
    // connection would notice only many seconds later. An idle Chromium sends its checks every
    // 2.5 s and answers ours, about every 4.5 s (at most 2.7 s apart over a quiet minute and a
    // half); consent checks of other browsers come 4 to 6 s apart. The limit leaves room for one
    // check lost on the way, and the next device still gets the host within about 10 s. Arrivals
    // less than the jitter apart count as one (the two clocks of a look are read a moment apart).
    static constexpr Duration kSilentPeerLimit = std::chrono::seconds(7);
    static constexpr Duration kSilentPeerWatchStep = std::chrono::milliseconds(250);
    static constexpr Duration kSilenceJitter = std::chrono::milliseconds(20);
    // The largest message the data channel carries (webrtcbin's SCTP limit for a browser peer).
    static constexpr std::size_t kMaxLiveNotificationBytes = 64 * 1024;
    static constexpr std::string_view kSessionActivityChanged = "com.zorv.remote.host.sessionActivityChanged";

    // Creates the runtime and starts its start-up task, which runs bootstrap() unless the runtime is
    // dropped first. Makes no network call itself.
    static std::shared_ptr<AppState> create(AppStateEnvironment environment);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // "Zorv/sessions" under the application data folder (the temporary folder when there is none).
    // Not created here.
    static std::filesystem::path recordingsDirectory(const std::optional<std::filesystem::path>& applicationSupport);
    const std::filesystem::path& recordingsDirectory() const { return recordingsDirectory_; }

    // ---- observation
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t id);

    // ---- start-up and account sync
    Task<void> bootstrap();
    // From creation until the first start-up has restored the stored account (or found none): the
    // account reads signed out meanwhile only because nothing was read yet.
    bool restoringAccount() const { return account_.restoring; }
    void syncAuthSnapshot();
    void checkAuthRevoked();
    Task<void> refreshKnownDevices();
    // The backend's name of a device, else the id (shortened when 15 characters or longer).
    std::string deviceName(const std::string& deviceId) const;
    // The backend's name of the requester, else the name the request carries, else its shortened id.
    std::string deviceName(const SignalingMessage::PairRequest& request) const;
    // The host's own device: the signed-in device, else the last registered one.
    std::optional<Device> currentHostDevice() const;

    // ---- signaling lifecycle
    void startSignaling(const std::string& deviceId);
    void scheduleSignalingConnectWatchdog();
    void retrySignaling();
    void stopSignaling();
    void handleSignalStateChange(const SignalChannel::State& state);
    void beginSignalingActivity();
    void endSignalingActivity();
    void onSignedIn();
    void signOut();
    Task<void> shutdownForReplacement();

    // ---- token upkeep and trust recovery
    void startSnapshotUploader(const std::string& deviceId);
    void refreshTokenAndRestartSignaling();
    void handleUnrecoverableAuthFailure();
    void handleHostTrustReestablished();
    // The backend took a snapshot: a loss of trust is over.
    void noteSnapshotAccepted();
    void startProactiveTokenRefresh();
    Task<void> runProactiveTokenRefresh();
    void startPeriodicHealthCheck();

    // ---- sleep, wake and network
    void installSleepWakeObservers();
    void removeSleepWakeObservers();
    void handleSystemWillSleep();
    void handleSystemDidWake();
    void startNetworkPathMonitor();
    void stopNetworkPathMonitor();
    void onNetworkPathChange(std::optional<NetworkInterfaceType> interface, bool satisfied);

    // ---- signaling dispatcher and pair admission
    // One signaling message from the channel: settled at once or handed to a task of its own.
    void handleIncoming(const SignalingMessage& message);
    Task<void> handlePairRequest(SignalingMessage::PairRequest request);
    Task<void> handleRemoteOffer(SignalingMessage::SessionDescription offer);
    Task<void> handleRemoteCandidate(SignalingMessage::IceCandidate candidate);
    Task<void> handleEndSession(SignalingMessage::EndSession end);
    // The user's decisions on the pending request (menu and settings window); each returns at once.
    void approvePendingPairRequest();
    void rejectPendingPairRequest();
    void blockPairRequest(const SignalingMessage::PairRequest& request);
    // Sends the refusal; a failed send is dropped.
    Task<void> rejectPair(SignalingMessage::PairRequest request, std::string reason);

    // ---- screen session acceptance and peer wiring
    Task<void> acceptPair(SignalingMessage::PairRequest request);
    void wireSignaling(const std::shared_ptr<WebRTCPublisher>& publisher, const std::string& peerDeviceId,
                       const std::string& sessionId);

    // ---- headless sessions: no capture, no input, no permission needed; the peer connection
    // carries only the control channel. An AI-agent session relays agent traffic through the
    // tunnel host; a file-browser session lists, reads, receives and relays files.
    Task<void> acceptZorvAIPair(SignalingMessage::PairRequest request);
    Task<void> acceptFileBrowserPair(SignalingMessage::PairRequest request);

    // ---- file relay through the backend: returns at once; the upload answers with one
    // fileRelayReady through the publisher (dropped when it is gone by then).
    void handleFileRelayRequest(const ControlMessage::FileRelayRequest& request,
                                const std::shared_ptr<WebRTCPublisher>& publisher);

    // ---- teardown and session timers (every ending of every kind of session goes through here)
    Task<void> teardownCurrentSession(bool notifyPeer, std::string peerEndReason);
    void notifyPeerSessionEnded(const std::string& sessionId, const std::string& peerDeviceId, const std::string& reason);
    // Waits until the last peer notice has been sent or has failed.
    Task<void> flushPeerNotice();
    void scheduleSessionStartupTeardown(const std::string& sessionId);
    void scheduleSessionDisconnectTeardown(const std::string& sessionId);
    Task<void> teardownUnconnectedSessionIfCurrent(std::string sessionId);
    Task<void> teardownSessionIfCurrent(std::string sessionId);
    void releaseDisplayWakeAssertion();
    // The menu's "Disconnect client"; returns at once.
    void disconnectActiveSession();
    // ---- notification forwarding: the forwarder runs while the session's client or a push
    // subscriber wants the host's notifications; each one goes live to the client, as a push, or both.
    void reconcileNotificationForwarder();
    Task<void> forwardHostNotification(ControlMessage::HostNotification notification);
    // The notification as the session's client gets it: cut to fit one data-channel message.
    static ControlMessage liveNotification(ControlMessage::HostNotification notification);

    // ---- capture
    void acquireDisplayWakeAssertion(const std::string& reason);
    Task<Result<std::shared_ptr<HostCapturePipeline>, HostCaptureStartupError>> startInitialCapturePipeline(
        std::string sessionId, std::int64_t width, std::int64_t height, double scale, std::optional<DisplayId> preferredDisplayId);
    void setInteractionTarget(const std::shared_ptr<HostCapturePipeline>& pipeline, std::optional<Target> target);
    void installAudioSinkForCurrentPipeline();
    // Ends the session when this pipeline, still the session's, loses its capture for good (the X
    // server of its display went away).
    void endSessionOnCaptureLoss(const std::shared_ptr<HostCapturePipeline>& pipeline);
    // The display ids the display-image fallback tries, best first.
    std::vector<DisplayId> displayImageFallbackDisplayIDs(const std::vector<DisplayId>& preferred) const;

    // ---- host actions, session modes and capabilities (the client's requests; answered through
    // the publisher when there is one)
    ControlMessage::SessionCapabilities capabilitiesForCurrentSession() const;
    void handleHostAction(const ControlMessage::HostAction& action, const std::shared_ptr<WebRTCPublisher>& publisher);
    void handleSessionModeRequest(const ControlMessage::SessionModeRequest& request,
                                  const std::shared_ptr<WebRTCPublisher>& publisher);
    // One key press (down, then up) with the modifier flags.
    Result<void, HostActionError> postShortcut(std::uint16_t keyCode, std::uint64_t flags);
    // Locks the screen; done once the desktop has taken the request.
    Task<Result<void, HostActionError>> suspendMacSession();
    // The hostActionResult of one request, through the publisher when there is one.
    void sendHostActionResult(const ControlMessage::HostAction& action,
                              const Result<void, HostActionError>& outcome,
                              const std::shared_ptr<WebRTCPublisher>& publisher);

    // ---- privacy curtain: shown while the client wants it, around the display now captured
    void refreshHostPrivacyCurtain(const std::string& reason);
    // Shows the curtain (every display but `uncovered`) or takes it down: on the curtain's lane when
    // there is one, where a wish the window system does not answer is tried again until it is carried
    // out or a newer one comes; else now, once.
    void wishHostPrivacyCurtain(bool shown, std::optional<DisplayId> uncovered, const std::string& reason);
    // The pauses between the tries of a wish the desktop's window system did not answer (the
    // curtain's, a display switch): the first, doubled up to the last. Each try of a system that
    // still stands still costs nothing but a look.
    static constexpr Duration kDesktopWishRetryFirst = std::chrono::milliseconds(50);
    static constexpr Duration kDesktopWishRetryMax = std::chrono::milliseconds(250);
    // For the runtime's end: a wish still waiting for the window system (the curtain's, a display
    // switch) is dropped, and nothing more is handed back from a lane.
    void endDesktopWishes();

    // ---- resolution changes and capture target switching. A session runs one capture
    // reconfiguration at a time; each re-checks its session after every wait and stops a pipeline it
    // started but could not install.
    static constexpr Duration kResolutionDebounce = std::chrono::milliseconds(900);
    static constexpr Duration kResolutionCooldown = std::chrono::milliseconds(1750);
    static constexpr Duration kResolutionSettleAfterStop = std::chrono::milliseconds(350);
    static constexpr Duration kResolutionFallbackPause = std::chrono::milliseconds(500);
    void enqueueResolutionChange(const ControlMessage::ResolutionChange& change);
    Task<void> processResolutionChange(HostResolutionChangePolicy::Normalized normalized);
    Task<void> reconfigureForResolution(HostResolutionChangePolicy::Normalized normalized);
    void cancelResolutionReconfigureWork();
    Task<void> switchCaptureTarget(DisplayId displayID);
    // The client's pick of a display. Where there is a display switch lane, the pick waits there
    // until the desktop's window system answers a look at its displays (the newest pick counting),
    // then the switch runs on the runtime: a desktop that stands still holds up nothing else.
    void pickCaptureTarget(DisplayId displayID);
    // The session's end: a pick still waiting for the desktop is dropped.
    void dropCaptureTargetPick();

    // The session generation: a new number whenever a session is recorded and whenever one is torn
    // down. Work started for a session goes on after a wait only while the number is unchanged.
    std::uint64_t sessionGeneration() const { return sessionGeneration_; }
    bool isCurrentSession(std::uint64_t generation) const {
        return generation == sessionGeneration_ && session_.currentSessionId.has_value();
    }

    // ---- status and recovery checklist (computed afresh on every read; the desktop is asked again
    // each time)
    HostStatus status() const;
    std::vector<HostRecoveryIssue> hostRecoveryIssues() const;
    // The checklist's titles, then the audio warnings.
    std::vector<std::string> setupWarnings() const;
    // The missing permissions that block sessions, screen capture first.
    std::vector<std::string> blockingSetupIssues() const;
    std::vector<std::string> audioSetupWarnings() const;

    // ---- shared fields (read by the shell)
    SignalChannel& signal() { return *signal_; }
    const SignalChannel& signal() const { return *signal_; }
    HostAccount& auth() const { return *env_.account; }
    const std::string& baseURL() const { return env_.baseURL; }
    const std::shared_ptr<TrustedDeviceStore>& trustedDeviceStore() const { return trustedDeviceStore_; }
    const HostSessionModeGate& sessionModeGate() const { return *sessionModeGate_; }
    const AppStateHostServices& services() const { return env_.services; }

    const std::optional<std::string>& streamingPeer() const { return session_.streamingPeer; }
    const std::optional<WallTime>& sessionStartedAt() const { return session_.sessionStartedAt; }
    const Target& currentTarget() const { return session_.currentTarget; }
    const std::optional<ClientDisplayRequest>& currentClientDisplayRequest() const { return session_.currentClientDisplayRequest; }
    const std::optional<SignalingMessage::PairRequest>& pendingPairRequest() const { return session_.pendingPairRequest; }
    const std::vector<Device>& knownDevices() const { return account_.knownDevices; }
    const std::optional<std::filesystem::path>& lastRecordingURL() const { return session_.lastRecordingURL; }
    const std::optional<std::string>& pipelineError() const { return session_.pipelineError; }
    const std::optional<std::string>& lastRecoveryReason() const { return session_.lastRecoveryReason; }
    bool webRTCConnected() const { return session_.webRTCConnected; }
    SessionMode currentSessionMode() const { return session_.currentSessionMode; }
    bool mirrorBuiltInDisplay() const { return settings_.mirrorBuiltInDisplay; }
    bool captureExistingDisplay() const { return settings_.captureExistingDisplay; }
    const std::optional<std::string>& currentSessionId() const { return session_.currentSessionId; }
    const std::optional<std::string>& currentPeerDeviceId() const { return session_.currentPeerDeviceId; }
    const std::shared_ptr<HostCapturePipeline>& pipeline() const { return session_.pipeline; }
    const std::shared_ptr<WebRTCPublisher>& publisher() const { return session_.publisher; }
    const std::optional<SignalingMessage::SessionDescription>& pendingRemoteOffer() const { return session_.pendingRemoteOffer; }
    std::uint32_t displayWakeAssertion() const { return session_.displayWakeAssertion; }
    bool hasClipboardBridge() const { return session_.clipboard != nullptr; }
    bool hasFileSender() const { return session_.fileSender != nullptr; }
    bool hasSessionStartupTeardownTask() const { return session_.sessionStartupTeardownTask.has_value(); }
    bool hasSessionDisconnectTeardownTask() const { return session_.sessionDisconnectTeardownTask.has_value(); }
    bool audioForwardingEnabled() const { return session_.audioForwardingEnabled; }
    void setAudioForwardingEnabled(bool enabled) { set(Field::audioForwardingEnabled, session_.audioForwardingEnabled, enabled); }
    bool hostPrivacyCurtainEnabled() const { return session_.hostPrivacyCurtainEnabled; }
    const std::optional<User>& signedInUser() const { return account_.signedInUser; }
    const std::optional<Device>& registeredDevice() const { return account_.registeredDevice; }
    bool pushNotificationForwardingEnabled() const { return notifications_.pushNotificationForwardingEnabled; }
    bool sessionNotificationForwardingEnabled() const { return notifications_.sessionNotificationForwardingEnabled; }
    bool notificationForwarderRunning() const { return notifications_.notificationForwarderRunning; }

    // What the shell assigns.
    void setMirrorBuiltInDisplay(bool value);
    void setCaptureExistingDisplay(bool value);
    void setPendingPairRequest(std::optional<SignalingMessage::PairRequest> request);

    // ---- private fields, readable for the runtime's own tests and the status views
    bool hasMessagesTask() const { return signaling_.messagesTask.has_value(); }
    bool hasSignalTokenRefreshTask() const { return signaling_.signalTokenRefreshTask.has_value(); }
    bool hasSignalingConnectWatchdogTask() const { return signaling_.signalingConnectWatchdogTask.has_value(); }
    bool hasProactiveTokenRefreshTask() const { return signaling_.proactiveTokenRefreshTask.has_value(); }
    bool hasPeriodicHealthCheckTask() const { return signaling_.periodicHealthCheckTask.has_value(); }
    bool hasHostTrustProbeTask() const { return signaling_.hostTrustProbeTask.has_value(); }
    bool holdsSignalingActivity() const { return signaling_.signalingActivityToken.has_value(); }
    bool hasSnapshotUploader() const { return signaling_.snapshotUploader != nullptr; }
    bool hasSleepWakeObservers() const { return power_.willSleepObserver || power_.didWakeObserver; }
    bool hasNetworkPathMonitor() const { return power_.networkPathMonitor != nullptr; }
    bool hasNetworkChangeDebounceTask() const { return power_.networkChangeDebounceTask.has_value(); }
    const std::optional<NetworkInterfaceType>& lastNetworkInterface() const { return power_.lastNetworkInterface; }
    const std::optional<bool>& lastNetworkSatisfied() const { return power_.lastNetworkSatisfied; }
    // Signaling messages handed to handleIncoming() so far.
    std::uint64_t incomingMessageCount() const { return incomingMessageCount_; }
    // Times the session-activity change was announced.
    std::uint64_t sessionActivityChangeCount() const { return sessionActivityChanges_; }
    bool hasResolutionReconfigureTask() const { return session_.resolutionReconfigureTask.has_value(); }
    bool resolutionReconfigureInFlight() const { return session_.resolutionReconfigureInFlight; }
    const std::optional<HostResolutionChangePolicy::Normalized>& nextResolutionChange() const { return session_.nextResolutionChange; }

    // Test seam: records a live session id without a session behind it.
    void setCurrentSessionIdForTesting(std::optional<std::string> id) {
        ++sessionGeneration_;
        set(Field::currentSessionId, session_.currentSessionId, std::move(id));
    }

private:
    using HeldTask = std::optional<TaskHandle>;
    // The process activity that keeps the host responsive while signaling runs. Linux has no App
    // Nap: the token only marks that the activity is held.
    struct ActivityToken {};

    struct AccountFields {
        std::vector<Device> knownDevices;
        std::optional<User> signedInUser;
        std::optional<Device> registeredDevice;
        bool restoring = true;
    };
    struct SettingsFields {
        bool mirrorBuiltInDisplay = false;
        bool captureExistingDisplay = false;
    };
    struct SessionFields {
        std::optional<std::string> streamingPeer;
        std::optional<WallTime> sessionStartedAt;
        Target currentTarget = Target::virtualDisplay();
        std::optional<ClientDisplayRequest> currentClientDisplayRequest;
        std::optional<SignalingMessage::PairRequest> pendingPairRequest;
        std::optional<std::filesystem::path> lastRecordingURL;
        std::optional<std::string> pipelineError;
        std::optional<std::string> lastRecoveryReason;
        bool webRTCConnected = false;
        SessionMode currentSessionMode = SessionMode::control;
        std::shared_ptr<HostCapturePipeline> pipeline;
        std::shared_ptr<WebRTCPublisher> publisher;
        std::optional<SignalingMessage::SessionDescription> pendingRemoteOffer;
        bool hostPrivacyCurtainEnabled = false;
        std::shared_ptr<FileSender> fileSender;
        std::shared_ptr<AudioForwarder> audioForwarder;
        bool audioForwardingEnabled = false;
        std::shared_ptr<ClipboardBridge> clipboard;
        std::optional<std::string> currentSessionId;
        std::optional<std::string> currentPeerDeviceId;
        std::uint32_t displayWakeAssertion = 0;
        HeldTask resolutionReconfigureTask;
        bool resolutionReconfigureInFlight = false;
        std::optional<HostResolutionChangePolicy::Normalized> nextResolutionChange;
        std::optional<WallTime> lastResolutionReconfigureFinishedAt;
        // Opens when the last capture reconfiguration of the session ends.
        std::shared_ptr<AsyncLatch> captureReconfigureTail;
        HeldTask sessionDisconnectTeardownTask;
        HeldTask sessionStartupTeardownTask;
        // The session's agent traffic on its way to the tunnel host, in arrival order.
        std::shared_ptr<TunnelMessageQueue> tunnelQueue;
    };
    struct NotificationFields {
        bool sessionNotificationForwardingEnabled = false;
        bool pushNotificationForwardingEnabled = false;
        bool notificationForwarderRunning = false;
    };
    struct SignalingFields {
        HeldTask messagesTask;
        HeldTask signalTokenRefreshTask;
        HeldTask signalingConnectWatchdogTask;
        std::optional<ActivityToken> signalingActivityToken;
        HeldTask proactiveTokenRefreshTask;
        HeldTask periodicHealthCheckTask;
        std::shared_ptr<HostSnapshotUploader> snapshotUploader;
        // A loss of the host's trust lasts from the uploader's refusal to the next accepted
        // snapshot. It gets one re-establishment; after that only the probe asks the backend, at
        // growing intervals, until it finds the device trusted again.
        bool hostTrustReestablishAttempted = false;
        HeldTask hostTrustProbeTask;
        Duration nextHostTrustProbeDelay = kSnapshotInterval;
    };
    struct PowerFields {
        std::optional<PowerEvents::Registration> willSleepObserver;
        std::optional<PowerEvents::Registration> didWakeObserver;
        std::unique_ptr<NetworkPathMonitor> networkPathMonitor;
        std::optional<NetworkInterfaceType> lastNetworkInterface;
        std::optional<bool> lastNetworkSatisfied;
        HeldTask networkChangeDebounceTask;
    };

    explicit AppState(AppStateEnvironment environment);
    void notify(Field field);
    void finishRestoringAccount();

    // The change test: an equal value is stored silently.
    template <class T>
    void set(Field field, T& slot, T value) {
        if (slot == value) return;
        slot = std::move(value);
        notify(field);
    }
    // Fields whose change test never finds two values equal.
    template <class T>
    void setAlways(Field field, T& slot, T value) {
        slot = std::move(value);
        notify(field);
    }
    // Starts body as the task held in slot (the previous one is cancelled first).
    void arm(Field field, HeldTask& slot, TaskHandle::Body body, std::string name);
    // The same for the timed tasks, whose bodies take the runtime weakly and the clock.
    using TimedBody = Task<void> (*)(std::weak_ptr<AppState>, std::shared_ptr<Clock>, CancelToken);
    void armTimed(Field field, HeldTask& slot, TimedBody body, std::string name);
    // Cancels the task held in slot and clears it.
    void clear(Field field, HeldTask& slot);
    void setSessionMode(SessionMode mode);
    std::string hostDeviceIdForLog() const;
    // The checklist's parts (AppStateStatus.cpp).
    bool userKnown() const;
    bool loopbackAudioInputPresent() const;
    std::optional<HostRecoveryIssue> accountRecoveryIssue() const;
    // The host's own device waiting for the account's trust, or blocked; none when trusted.
    std::optional<HostRecoveryIssue> hostTrustRecoveryIssue() const;
    std::optional<HostRecoveryIssue> screenRecordingRecoveryIssue() const;
    std::optional<HostRecoveryIssue> accessibilityRecoveryIssue() const;
    std::optional<HostRecoveryIssue> launchAtLoginRecoveryIssue() const;
    std::optional<HostRecoveryIssue> signalRecoveryIssue() const;
    std::optional<HostRecoveryIssue> audioSetupRecoveryIssue() const;
    std::optional<HostRecoveryIssue> runtimeRecoveryIssue() const;
    std::optional<std::string> sanitizedPipelineError() const;
    // Stops the uploader and forgets a loss of trust with its probe.
    void stopSnapshotUploader();
    // Starts the probe of a loss of trust, unless one runs.
    void scheduleHostTrustProbe();
    void installSignalStateCallback();
    // Sets both recovery fields.
    void recordRecovery(std::string reason, std::string text);
    // Whether the display layout lists the display.
    bool hasDisplay(DisplayId displayID) const;
    // Whether the signaling service names the current session's client as a message's sender.
    bool isFromSessionPeer(const std::optional<std::string>& fromDeviceId) const;
    void postSessionActivityChanged();
    std::string reporterDeviceId() const;
    // The display list the client is told. One read while the desktop's window system did not
    // answer holds the virtual display alone, and the session's client is sent the whole list once
    // the window system answers (announceWholeDisplayList).
    ControlMessage::HostDisplays hostDisplays();
    void announceWholeDisplayList();
    std::uint32_t activeDisplayId() const;
    // A task on the executor that holds the runtime strongly until it ends.
    void spawn(Task<void> task, std::string name);
    // Starts a pipeline on target; stops it again when the start fails.
    Task<Result<std::shared_ptr<HostCapturePipeline>, std::string>> startPipeline(StreamingPipeline::Request request);
    Task<Result<std::shared_ptr<HostCapturePipeline>, HostCaptureStartupError>> startExistingDisplayFallback(
        std::string sessionId, std::int64_t width, std::int64_t height, double scale, std::string pairAckReason,
        std::string previousStage);
    Task<Result<std::shared_ptr<HostCapturePipeline>, std::string>> startDisplayImageFallback(
        std::string sessionId, std::int64_t width, std::int64_t height, double scale, std::vector<DisplayId> candidateIDs,
        std::string previousStage);
    // One candidate of a fallback search: started and showing frames (the pipeline), started but
    // silent, or not started; error says why not.
    struct FallbackAttempt {
        std::shared_ptr<HostCapturePipeline> pipeline;
        bool started = false;
        std::string error;
    };
    Task<FallbackAttempt> tryFallbackCandidate(StreamingPipeline::Request request, double frameTimeout, std::string pass,
                                               std::string previousStage);
    std::string startupFailureReason(const std::string& defaultReason) const;
    static Task<void> runSessionTimer(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, Duration delay,
                                      std::uint64_t generation, std::string sessionId, bool startup, CancelToken cancel);
    // Whether the current session's peer has gone silent (kSilentPeerLimit), watching it until it
    // is heard again or the limit passes. False once the session ended or changed meanwhile, and for
    // a peer whose silence cannot be told.
    Task<bool> sessionPeerFellSilent();
    // The refusal of a session that was already recorded, then its teardown.
    Task<void> refuseStartedSession(SignalingMessage::PairRequest request, std::string reason, std::uint64_t generation);
    void installSessionWiring(const std::shared_ptr<WebRTCPublisher>& publisher, std::uint64_t generation);
    // The session is connected once the client's channel opens; a screen session then announces
    // its capabilities, mode and displays (announce), a headless one nothing.
    void installDataChannelOpenHandler(const std::shared_ptr<WebRTCPublisher>& publisher, std::uint64_t generation,
                                       bool announce);
    void handleDataChannelOpen(const std::shared_ptr<WebRTCPublisher>& publisher, std::uint64_t generation, bool announce);
    void handleConnectionState(rtc::PeerConnectionState state, const std::string& sessionId);
    // The data channel's three handlers: control messages, binary file chunks, binary clipboard.
    void installControlDispatcher(const std::shared_ptr<WebRTCPublisher>& publisher, std::uint64_t generation);
    // What screen and headless sessions share: the file service's and the tunnel host's replies
    // through the publisher, the agent-traffic queue, an upload's end, a relay's start.
    void attachFileService(const std::shared_ptr<WebRTCPublisher>& publisher, std::uint64_t generation);
    void attachTunnel(const std::shared_ptr<WebRTCPublisher>& publisher);
    std::shared_ptr<TunnelMessageQueue> openTunnelQueue();
    // An upload's start or chunk; a refused start is answered at once.
    static void receiveUpload(FileReceiver& receiver, std::uint64_t generation, const ControlMessage& message,
                              const std::weak_ptr<WebRTCPublisher>& publisher);
    static void finishUpload(FileReceiver& receiver, std::uint64_t generation, const ControlMessage::FileEnd& end,
                             const std::weak_ptr<WebRTCPublisher>& publisher,
                             const std::function<void(const std::filesystem::path&)>& reveal, const Executor& executor);
    static void startFileRelay(const Executor& executor, std::weak_ptr<AppState> weak,
                               ControlMessage::FileRelayRequest request, std::weak_ptr<WebRTCPublisher> publisher);
    // What every accept flow shares: the ICE servers of a device (the STUN entry, then its relays),
    // the relay-only test, the tunnel-request test and the encoder-fallback report.
    Task<std::vector<IceServerSpec>> resolveIceServers(std::string deviceId);
    static bool hasRelayServer(const std::vector<IceServerSpec>& servers);
    static bool isTunnelRequest(const ControlMessage& message);
    // What a client is told when the service for its file-system or AI request is missing from this
    // runtime ("host_not_ready", an empty provider list), so that it never waits for an answer;
    // nothing for messages that are not requests.
    static std::optional<ControlMessage> unavailableServiceReply(const ControlMessage& message);
    std::function<void(const EncoderFallbackEvent&)> encoderFallbackReporter();
    // The accept flows' shared middle: ICE servers of iceDeviceId with the relay-only rule, the
    // publisher wired to signaling (then to the session by wire), and an offer that came first.
    // None when the session was refused, failed or ended meanwhile (each handled inside).
    Task<std::shared_ptr<WebRTCPublisher>> startAnsweringPeer(
        SignalingMessage::PairRequest& request, std::string iceDeviceId, std::uint64_t generation,
        std::function<void(const std::shared_ptr<WebRTCPublisher>&)> wire, std::string offerFailedText);
    // The accept flows' end: the pairAck, then the start-up limit. False when the session ended.
    Task<bool> acknowledgePair(SignalingMessage::PairRequest request, std::optional<ControlMessage::HostDisplays> displays,
                               std::uint64_t generation, std::string ackFailedText);
    // The headless sessions' common accept flow and wiring (AppStateHeadlessSession.cpp).
    enum class HeadlessSessionKind { zorvAI, fileBrowser };
    Task<void> acceptHeadlessPair(SignalingMessage::PairRequest request, HeadlessSessionKind kind);
    void installHeadlessWiring(const std::shared_ptr<WebRTCPublisher>& publisher, std::uint64_t generation,
                               HeadlessSessionKind kind);
    // A hop of the dispatcher to a task of its own: runs body while the runtime exists and the
    // session is still current.
    static void runSessionTaskIfCurrent(const Executor& executor, std::weak_ptr<AppState> weak, std::uint64_t generation,
                                        std::function<void(AppState&)> body);

    // One capture reconfiguration of the session at a time: waits for the one before; the latch
    // returned opens when the caller's turn ends (CaptureTurn opens it on destruction).
    Task<std::shared_ptr<AsyncLatch>> enterCaptureReconfiguration();
    // How a reconfigured pipeline's start ended: installed, failed (error), or abandoned because the
    // session ended or moved on meanwhile (the pipeline was stopped again).
    struct ReconfiguredStart {
        enum class Kind { installed, failed, abandoned } kind = Kind::installed;
        std::string error;
    };
    Task<ReconfiguredStart> startReconfiguredPipeline(HostResolutionChangePolicy::Normalized request, std::string currentSession,
                                                      std::shared_ptr<WebRTCPublisher> publisher, std::string reason,
                                                      std::uint64_t generation);
    Task<ReconfiguredStart> startPipelineForSession(StreamingPipeline::Request request, std::shared_ptr<WebRTCPublisher> publisher,
                                                    std::uint64_t generation);
    // What follows the installation of a rebuilt pipeline: the curtain around it, audio, recording.
    void installReconfiguredPipeline(const std::shared_ptr<HostCapturePipeline>& pipeline, const std::string& curtainReason);
    // The size in force, as the resolution policy compares it.
    std::optional<HostResolutionChangePolicy::AppliedDimensions> appliedDimensions() const;
    // Every frame of a session's pipeline goes to its publisher (held weakly).
    // Frames go to the peer, then to the snapshot uploader running now.
    StreamingPipeline::SecondarySink sessionFrameSink(
        const std::shared_ptr<WebRTCPublisher>& publisher) const;
    void detachInteractionTarget();
    static Task<void> runResolutionWait(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, Duration delay,
                                        CancelToken cancel);

    // Task bodies (static so that no coroutine frame holds `this` past a wait).
    static Task<void> runMessageLoop(std::weak_ptr<AppState> weak, CancelToken cancel);
    static Task<void> runConnectWatchdog(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, CancelToken cancel);
    static Task<void> runTokenRefreshRestart(std::weak_ptr<AppState> weak, CancelToken cancel);
    static Task<void> runProactiveRefreshLoop(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, CancelToken cancel);
    static Task<void> runHealthCheckLoop(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, CancelToken cancel);
    static Task<void> runHostTrustProbe(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, CancelToken cancel);
    static Task<void> runNetworkDebounce(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, CancelToken cancel);
    static Task<void> runSignOut(std::shared_ptr<AppState> self);
    static Task<void> runUnrecoverableAuthFailure(std::shared_ptr<AppState> self);
    // The account's registration check, then the account sync (after a wake, and for the host's trust).
    static Task<void> runRegistrationCheck(std::weak_ptr<AppState> weak);
    static Task<bool> uploaderRefreshAccessToken(std::weak_ptr<AppState> weak, std::weak_ptr<HostAccount> account);
    static Task<void> uploaderUnrecoverableAuthFailure(std::weak_ptr<AppState> weak);
    static Task<bool> uploaderDeviceNotTrusted(std::weak_ptr<AppState> weak, std::weak_ptr<HostAccount> account);
    static Task<void> runRefreshKnownDevices(std::weak_ptr<AppState> weak);

    AppStateEnvironment env_;
    const Logger log_{"com.zorv.remote.host", "appstate"};
    std::unique_ptr<SignalChannel> signal_;
    std::shared_ptr<TrustedDeviceStore> trustedDeviceStore_;
    // Shared with the data channel's handlers, which read it off the runtime's own work.
    std::shared_ptr<HostSessionModeGate> sessionModeGate_ = std::make_shared<HostSessionModeGate>();
    // Shared with the curtain's lane, where it is used once there is one.
    std::shared_ptr<HostPrivacyCurtain> hostPrivacyCurtain_;
    std::unique_ptr<DesktopWish> curtainWish_;
    std::unique_ptr<DesktopWish> displaySwitchWish_;
    // How work on a lane hands something to the runtime: posted to its executor while the runtime
    // lives, never after it went (the executor does not keep its loop alive).
    struct RuntimeReturn {
        std::mutex mutex;
        bool open = true;
        Executor executor;
        std::weak_ptr<AppState> state;
        void post(std::function<void(AppState&)> body);
        void close();
    };
    std::shared_ptr<RuntimeReturn> runtimeReturn_;
    // The hand-back above, made on first use (it needs the runtime's own weak pointer).
    std::shared_ptr<RuntimeReturn> runtimeReturn();
    struct DisplayListFields {
        // The session that was told a display list the window system did not answer.
        std::optional<std::uint64_t> incompleteFor;
        // The layout tells the runtime once it answers again.
        bool answerAwaited = false;
    };
    DisplayListFields displayList_;
    std::filesystem::path recordingsDirectory_;

    AccountFields account_;
    SettingsFields settings_;
    SessionFields session_;
    NotificationFields notifications_;
    SignalingFields signaling_;
    PowerFields power_;
    std::uint64_t incomingMessageCount_ = 0;
    std::uint64_t sessionGeneration_ = 0;
    std::uint64_t sessionActivityChanges_ = 0;
    std::shared_ptr<AsyncLatch> peerNotice_;

    std::vector<std::pair<std::uint64_t, Observer>> observers_;
    std::uint64_t nextObserverId_ = 1;
};


}  // namespace zorv
