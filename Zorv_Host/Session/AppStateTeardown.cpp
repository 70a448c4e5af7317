// AppState: the one teardown path of every session, the peer notice and backend record of a
// session the host ends, the two session timers (start-up limit, disconnect grace), the
// display-wake release and the menu's disconnect.
//
// The teardown detaches the session from every field and service before its first wait, and then
// only stops the objects it took with it. A teardown still waiting for its pipeline to stop thus
// never touches a session that was accepted meanwhile.

#include <malloc.h>

#include "Platform/AsyncLatch.hpp"
#include "Zorv_Host/Media/CursorBroadcaster.hpp"
#include "Zorv_Host/Media/InputInjector.hpp"
#include "Zorv_Host/Media/WebRTCPublisher.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/Services/FileReceiver.hpp"
#include "Zorv_Host/Session/AppState.hpp"
#include "ZorvShared/HostServices/ClipboardBridge.hpp"

namespace zorv {

Task<void> AppState::teardownCurrentSession(bool notifyPeer, std::string peerEndReason) {
    auto self = shared_from_this();
    const auto startedAt = env_.clock->monotonic();
    const bool hadSession = session_.currentSessionId.has_value();
    clear(Field::sessionDisconnectTeardownTask, session_.sessionDisconnectTeardownTask);
    clear(Field::sessionStartupTeardownTask, session_.sessionStartupTeardownTask);
    cancelResolutionReconfigureWork();
    // A capture reconfiguration still running finds its session gone after its next wait and
    // stops what it started; the next session does not wait for it.
    session_.captureReconfigureTail.reset();

    if (notifyPeer && session_.currentSessionId && session_.currentPeerDeviceId)
        notifyPeerSessionEnded(*session_.currentSessionId, *session_.currentPeerDeviceId, peerEndReason);

    auto pipeline = session_.pipeline;
    auto publisher = session_.publisher;
    if (pipeline) pipeline->setSecondarySink({});
    if (publisher) {
        publisher->onLocalAnswer = nullptr;
        publisher->onLocalCandidate = nullptr;
        publisher->onConnectionStateChange = nullptr;
        publisher->onControlMessage = nullptr;
        publisher->onBinaryFileChunk = nullptr;
        publisher->onBinaryFSReadChunk = nullptr;
        publisher->onBinaryClipboard = nullptr;
        publisher->onDataChannelOpen = nullptr;
        publisher->onClose = nullptr;
    }
    setAlways(Field::pipeline, session_.pipeline, std::shared_ptr<HostCapturePipeline>());
    setAlways(Field::publisher, session_.publisher, std::shared_ptr<WebRTCPublisher>());
    setAlways(Field::pendingRemoteOffer, session_.pendingRemoteOffer, std::optional<SignalingMessage::SessionDescription>());
    set(Field::hostPrivacyCurtainEnabled, session_.hostPrivacyCurtainEnabled, false);
    wishHostPrivacyCurtain(false, std::nullopt, "session teardown");
    dropCaptureTargetPick();
    if (publisher && publisher->pc()) publisher->pc()->close();

    // The per-host services let go of the session.
    const auto& services = env_.services;
    if (session_.clipboard) session_.clipboard->stop();
    if (services.cursorBroadcaster) {
        services.cursorBroadcaster->stop();
        services.cursorBroadcaster->setDisplayID(std::nullopt);
    }
    if (services.fsService) services.fsService->detachSession(sessionGeneration_);
    if (services.fileReceiver) services.fileReceiver->closeSession(sessionGeneration_);
    if (session_.tunnelQueue) session_.tunnelQueue->close();
    session_.tunnelQueue.reset();
    if (services.zorvAITunnelHost) services.zorvAITunnelHost->setSendPaths({}, {});
    if (services.inputInjector) services.inputInjector->setTargetDisplayID(std::nullopt);
    setAlways(Field::fileSender, session_.fileSender, std::shared_ptr<FileSender>());
    setAlways(Field::clipboard, session_.clipboard, std::shared_ptr<ClipboardBridge>());

    // The session's own fields go back to idle.
    set(Field::currentSessionId, session_.currentSessionId, std::optional<std::string>());
    set(Field::currentPeerDeviceId, session_.currentPeerDeviceId, std::optional<std::string>());
    set(Field::currentClientDisplayRequest, session_.currentClientDisplayRequest, std::optional<ClientDisplayRequest>());
    setSessionMode(SessionMode::control);
    set(Field::streamingPeer, session_.streamingPeer, std::optional<std::string>());
    set(Field::webRTCConnected, session_.webRTCConnected, false);
    setAlways(Field::sessionStartedAt, session_.sessionStartedAt, std::optional<WallTime>());
    setAlways(Field::audioForwarder, session_.audioForwarder, std::shared_ptr<AudioForwarder>());
    set(Field::audioForwardingEnabled, session_.audioForwardingEnabled, false);
    set(Field::sessionNotificationForwardingEnabled, notifications_.sessionNotificationForwardingEnabled, false);
    reconcileNotificationForwarder();
    setPendingPairRequest(std::nullopt);
    releaseDisplayWakeAssertion();
    const auto idleGeneration = ++sessionGeneration_;
    postSessionActivityChanged();

    // Only now the waits, on objects no field refers to any more.
    if (auto tunnel = services.zorvAITunnelHost) co_await tunnel->shutdown();
    if (pipeline) {
        co_await pipeline->stop();
        // The recording's location, unless a newer session has its own by now.
        if (sessionGeneration_ == idleGeneration)
            set(Field::lastRecordingURL, session_.lastRecordingURL, pipeline->outputURL());
    }
    // The session's frames and buffers are freed by now: their pages go back to the system rather
    // than staying in the allocator's arenas, which otherwise grow a little with every session.
    pipeline.reset();
    publisher.reset();
    malloc_trim(0);
    if (hadSession) {
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock->monotonic() - startedAt);
        log_.info("session teardown done in {} ms", pub(took.count()));
    }
}

void AppState::notifyPeerSessionEnded(const std::string& sessionId, const std::string& peerDeviceId, const std::string& reason) {
    // The notice keeps the runtime (the owner of the channel) until it is out, so that a runtime
    // dropped right after its last teardown still tells the peer; sign-out and shutdown wait for it
    // before they close the channel.
    auto done = std::make_shared<AsyncLatch>(env_.executor);
    peerNotice_ = done;
    spawnDetached(env_.executor, [](std::shared_ptr<AppState> keep, SignalingMessage message,
                                    std::shared_ptr<AsyncLatch> finished) -> Task<void> {
        auto sent = co_await keep->signal_->send(std::move(message));
        if (!sent.ok())
            Logger("com.zorv.remote.host", "appstate").error("failed to send endSession to peer: {}", pub(sent.error().description));
        finished->open();
    }(shared_from_this(), SignalingMessage::endSession({sessionId, peerDeviceId, reason, std::nullopt}), done), "appstate.end-session-notice");

    const auto device = currentHostDevice();
    if (!device || !env_.backend) return;
    spawnDetached(env_.executor, [](std::shared_ptr<HostBackend> backend, std::string sid, std::string reporter,
                                    std::string why) -> Task<void> {
        auto recorded = co_await backend->endSessionRecord(std::move(sid), std::move(reporter), std::move(why));
        (void)recorded;
    }(env_.backend, sessionId, device->id, reason), "appstate.end-session-record");
}

Task<void> AppState::flushPeerNotice() {
    auto self = shared_from_this();
    if (auto notice = std::exchange(peerNotice_, nullptr)) co_await notice->wait();
}

Task<void> AppState::runSessionTimer(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, Duration delay,
                                     std::uint64_t generation, std::string sessionId, bool startup, CancelToken cancel) {
    const bool slept = co_await clock->sleep(delay, cancel);
    if (!slept || cancel.cancelled()) co_return;
    auto self = weak.lock();
    // A timer that outlived its session (a later one has the same id or none) does nothing.
    if (!self || !self->isCurrentSession(generation)) co_return;
    if (startup)
        co_await self->teardownUnconnectedSessionIfCurrent(std::move(sessionId));
    else
        co_await self->teardownSessionIfCurrent(std::move(sessionId));
}

void AppState::scheduleSessionStartupTeardown(const std::string& sessionId) {
    arm(Field::sessionStartupTeardownTask, session_.sessionStartupTeardownTask,
        [weak = weak_from_this(), clock = env_.clock, generation = sessionGeneration_, sessionId,
         limit = env_.sessionStartupLimit.value_or(kSessionStartupLimit)](CancelToken cancel) {
            return runSessionTimer(weak, clock, limit, generation, sessionId, true, std::move(cancel));
        },
        "appstate.session-startup-limit");
}

void AppState::scheduleSessionDisconnectTeardown(const std::string& sessionId) {
    arm(Field::sessionDisconnectTeardownTask, session_.sessionDisconnectTeardownTask,
        [weak = weak_from_this(), clock = env_.clock, generation = sessionGeneration_, sessionId](CancelToken cancel) {
            return runSessionTimer(weak, clock, kSessionDisconnectGrace, generation, sessionId, false, std::move(cancel));
        },
        "appstate.session-disconnect-grace");
}

Task<void> AppState::teardownUnconnectedSessionIfCurrent(std::string sessionId) {
    auto self = shared_from_this();
    if (session_.currentSessionId != sessionId) co_return;
    log_.info("tearing down session that did not reach WebRTC connected session={}", pub(sessionId));
    recordRecovery("host_webrtc_setup_timeout",
                   "The client was trusted and capture started, but WebRTC did not open the secure media channel before "
                   "the setup timeout. Retry from the client; if relay-only was requested, verify TURN credentials and "
                   "firewall/VPN rules.");
    co_await teardownCurrentSession(true, "host_ended");
}

Task<void> AppState::teardownSessionIfCurrent(std::string sessionId) {
    auto self = shared_from_this();
    if (session_.currentSessionId != sessionId) co_return;
    log_.info("tearing down disconnected session after grace period session={}", pub(sessionId));
    recordRecovery("host_connection_dropped",
                   "The live session disconnected for more than 5 seconds. Wake both devices, confirm the host is "
                   "online, and retry from the client.");
    co_await teardownCurrentSession(true, "host_ended");
}

void AppState::releaseDisplayWakeAssertion() {
    if (session_.displayWakeAssertion == 0) return;
    const auto id = session_.displayWakeAssertion;
    const int result = env_.media.displayWake ? env_.media.displayWake->release(id) : 0;
    log_.info("display wake assertion released id={} result={}", pub(id), pub(result));
    set(Field::displayWakeAssertion, session_.displayWakeAssertion, std::uint32_t{0});
}

void AppState::disconnectActiveSession() { spawn(teardownCurrentSession(true, "host_ended"), "appstate.disconnect"); }

}  // namespace zorv
