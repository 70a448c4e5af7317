// AppState: what the client of a screen session sends over the data channel. The dispatcher
// decides for each message whether the session's mode lets it through (a watching client may not
// act on the machine, but may always ask for control back), which service handles it and where:
// input, clipboard, file transfers, quality and listings at once; everything that touches the
// runtime's fields in a task of its own on the runtime's executor, and only while the session the
// message came from is still the current one; file reads on the file service's executor; agent
// traffic on the tunnel host.
//
// Also here: host actions, session modes and the capabilities the host announces, and the privacy
// curtain's refresh from the session's state.

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "Platform/DesktopCallLane.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvShared/HostServices/ClipboardBridge.hpp"
#include "Zorv_Host/Media/InputInjector.hpp"
#include "Zorv_Host/Media/WebRTCPublisher.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/Services/FileReceiver.hpp"
#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

namespace {
constexpr std::uint16_t kEscapeKeyCode = 53;
constexpr std::uint64_t kForceQuitFlags = macflags::command | macflags::option;  // 0x180000

std::string targetText(const StreamingPipeline::Target& target) {
    using Kind = StreamingPipeline::Target::Kind;
    switch (target.kind) {
        case Kind::existing:
            return "existing(" + std::to_string(target.displayID) + ")";
        case Kind::displayImage:
            return "displayImage(" + std::to_string(target.displayID) + ")";
        case Kind::virtualDisplay:
            break;
    }
    return "virtual";
}
}  // namespace

// ---- the dispatcher

bool AppState::isTunnelRequest(const ControlMessage& m) {
    return m.is<ControlMessage::ZorvAIProviderInfoRequest>() ||
           m.is<ControlMessage::ZorvAISelectProvider>() || m.is<ControlMessage::ZorvAIHttpRequest>() ||
           m.is<ControlMessage::ZorvAIHttpCancel>() || m.is<ControlMessage::ZorvAIWsOpen>() ||
           m.is<ControlMessage::ZorvAIWsFrame>() || m.is<ControlMessage::ZorvAIWsClose>() ||
           m.is<ControlMessage::ZorvAIFetchFile>() || m.is<ControlMessage::ZorvAIStageFile>() ||
           m.is<ControlMessage::ZorvAILaunchDashboard>();
}

std::optional<ControlMessage> AppState::unavailableServiceReply(const ControlMessage& m) {
    const std::string notReady(control::fsError::hostNotReady);
    if (const auto* list = m.as<ControlMessage::FsList>())
        return ControlMessage(ControlMessage::FsListResponse{list->requestId, list->path, {}, notReady});
    if (const auto* read = m.as<ControlMessage::FsRead>())
        return ControlMessage(ControlMessage::FsReadEnd{read->requestId, 0, notReady, std::nullopt});
    if (const auto* http = m.as<ControlMessage::ZorvAIHttpRequest>())
        return ControlMessage(ControlMessage::ZorvAIHttpError{http->requestId, notReady, std::nullopt});
    if (const auto* open = m.as<ControlMessage::ZorvAIWsOpen>())
        return ControlMessage(ControlMessage::ZorvAIWsError{open->socketId, notReady, std::nullopt});
    if (const auto* fetch = m.as<ControlMessage::ZorvAIFetchFile>())
        return ControlMessage(
            ControlMessage::ZorvAIFileData{fetch->requestId, std::nullopt, std::nullopt, 0, 0, notReady});
    if (const auto* stage = m.as<ControlMessage::ZorvAIStageFile>())
        return ControlMessage(ControlMessage::ZorvAIStagedFile{stage->requestId, std::nullopt, notReady});
    if (m.is<ControlMessage::ZorvAIProviderInfoRequest>() || m.is<ControlMessage::ZorvAISelectProvider>()) {
        ControlMessage::ZorvAIProviderInfo info;
        info.availableProviders = std::vector<ControlMessage::ZorvAIProviderInfo::AvailableProvider>{
            {"claw", "OpenClaw", false, false}, {"hermes", "Atomic Hermes", false, false}};
        return ControlMessage(std::move(info));
    }
    return std::nullopt;
}

void AppState::runSessionTaskIfCurrent(const Executor& executor, std::weak_ptr<AppState> weak,
                                       std::uint64_t generation, std::function<void(AppState&)> body) {
    spawnDetached(
        executor,
        [](std::weak_ptr<AppState> w, std::uint64_t gen, std::function<void(AppState&)> work) -> Task<void> {
            // A message of a session that has ended meanwhile changes nothing: its mode, curtain or
            // audio wish would otherwise carry over to the idle host or to the next session.
            auto self = w.lock();
            if (self && self->isCurrentSession(gen)) work(*self);
            co_return;
        }(std::move(weak), generation, std::move(body)),
        "appstate.control");
}

void AppState::installControlDispatcher(const std::shared_ptr<WebRTCPublisher>& publisher,
                                        std::uint64_t generation) {
    std::weak_ptr<AppState> weakSelf = weak_from_this();
    std::weak_ptr<WebRTCPublisher> weakPublisher = publisher;
    auto gate = sessionModeGate_;
    auto clipboard = session_.clipboard;
    auto fileReceiver = env_.services.fileReceiver;
    auto injector = env_.services.inputInjector;
    auto fsService = env_.services.fsService;
    auto tunnelQueue = openTunnelQueue();
    auto reveal = env_.media.revealInFileViewer;
    const auto executor = env_.executor;
    const Logger controlLog = log_;

    auto onSession = [executor, weakSelf, generation](std::function<void(AppState&)> body) {
        runSessionTaskIfCurrent(executor, weakSelf, generation, std::move(body));
    };

    publisher->onControlMessage = [=](const ControlMessage& message) {
        if (message.isDroppedInObserveMode() && gate->mode() != SessionMode::control) return;

        if (const auto* pencil = message.as<ControlMessage::Pencil>()) {
            if (injector) injector->injectPencil(*pencil);
        } else if (const auto* clip = message.as<ControlMessage::Clipboard>()) {
            if (clipboard) clipboard->applyRemote(*clip);
        } else if (message.is<ControlMessage::FileStart>() || message.is<ControlMessage::FileChunk>()) {
            if (fileReceiver) receiveUpload(*fileReceiver, generation, message, weakPublisher);
        } else if (const auto* end = message.as<ControlMessage::FileEnd>()) {
            if (fileReceiver) finishUpload(*fileReceiver, generation, *end, weakPublisher, reveal, executor);
        } else if (const auto* relay = message.as<ControlMessage::FileRelayRequest>()) {
            startFileRelay(executor, weakSelf, *relay, weakPublisher);
        } else if (const auto* quality = message.as<ControlMessage::QualityMode>()) {
            if (auto p = weakPublisher.lock()) {
                p->setQualityMode(quality->mode);
                p->applyQualityMode(quality->mode);
            }
        } else if (message.is<ControlMessage::FsList>() || message.is<ControlMessage::FsRead>()) {
            // Listings are answered here, reads run on the service's own executor.
            if (weakSelf.expired()) return;
            if (fsService)
                fsService->handle(generation, message);
            else if (auto p = weakPublisher.lock())
                (void)p->sendControl(*unavailableServiceReply(message));
        } else if (const auto* resize = message.as<ControlMessage::ResolutionChange>()) {
            onSession([change = *resize](AppState& s) { s.enqueueResolutionChange(change); });
        } else if (const auto* select = message.as<ControlMessage::SelectDisplay>()) {
            const DisplayId id = select->id;
            onSession([id](AppState& s) { s.pickCaptureTarget(id); });
        } else if (const auto* curtain = message.as<ControlMessage::PrivacyCurtain>()) {
            if (!weakSelf.expired())
                controlLog.info("privacy curtain control received enabled={}", pub(curtain->enabled));
            onSession([enabled = curtain->enabled](AppState& s) {
                s.set(Field::hostPrivacyCurtainEnabled, s.session_.hostPrivacyCurtainEnabled, enabled);
                s.refreshHostPrivacyCurtain(enabled ? "client enabled" : "client disabled");
            });
        } else if (const auto* action = message.as<ControlMessage::HostAction>()) {
            onSession([request = *action, weakPublisher](AppState& s) {
                s.handleHostAction(request, weakPublisher.lock());
            });
        } else if (const auto* mode = message.as<ControlMessage::SessionModeRequest>()) {
            onSession([request = *mode, weakPublisher](AppState& s) {
                s.handleSessionModeRequest(request, weakPublisher.lock());
            });
        } else if (const auto* audio = message.as<ControlMessage::AudioEnable>()) {
            onSession([enabled = audio->enabled](AppState& s) {
                s.setAudioForwardingEnabled(enabled);
                s.installAudioSinkForCurrentPipeline();  // also when unchanged
            });
        } else if (const auto* notifications = message.as<ControlMessage::NotificationsEnable>()) {
            onSession([enabled = notifications->enabled](AppState& s) {
                if (enabled == s.notifications_.sessionNotificationForwardingEnabled) return;
                s.set(Field::sessionNotificationForwardingEnabled,
                      s.notifications_.sessionNotificationForwardingEnabled, enabled);
                s.reconcileNotificationForwarder();
            });
        } else if (isTunnelRequest(message)) {
            if (weakSelf.expired()) return;
            if (tunnelQueue)
                tunnelQueue->push(message);
            else if (auto reply = unavailableServiceReply(message); reply)
                if (auto p = weakPublisher.lock()) (void)p->sendControl(*reply);
        } else if (injector) {
            // Pointer, keys, text and pencil gestures; the injector ignores every other kind (pings,
            // key-frame requests, annotations and the host's own kinds echoed back).
            injector->inject(message);
        }
    };

    publisher->onBinaryFileChunk = [gate, fileReceiver, generation](const std::string& id, std::int64_t seq,
                                                                    const std::string& bytes) {
        if (gate->mode() != SessionMode::control || !fileReceiver) return;
        fileReceiver->chunk(generation, id, seq, bytes);
    };
    // A binary clipboard frame is applied in either mode (only the JSON form is withheld while
    // watching), as clients expect.
    publisher->onBinaryClipboard = [clipboard](const std::string& mime, const std::string& bytes) {
        if (clipboard) clipboard->applyRemote(ControlMessage::Clipboard{mime, base64Encode(bytes)});
    };
}

void AppState::receiveUpload(FileReceiver& receiver, std::uint64_t generation, const ControlMessage& message,
                             const std::weak_ptr<WebRTCPublisher>& publisher) {
    if (auto refused = receiver.handle(generation, message))
        if (auto p = publisher.lock()) (void)p->sendControl(*refused);
}

void AppState::finishUpload(FileReceiver& receiver, std::uint64_t generation, const ControlMessage::FileEnd& end,
                            const std::weak_ptr<WebRTCPublisher>& publisher,
                            const std::function<void(const std::filesystem::path&)>& reveal, const Executor& executor) {
    const auto received = receiver.end(generation, end);
    if (auto p = publisher.lock()) (void)p->sendControl(received);
    if (received.error || !received.savedPath || !reveal) return;
    // Shown whether or not the session is still there: the file is.
    spawnDetached(
        executor,
        [](std::function<void(const std::filesystem::path&)> show, std::string path) -> Task<void> {
            show(path);
            co_return;
        }(reveal, *received.savedPath),
        "appstate.reveal-file");
}

void AppState::startFileRelay(const Executor& executor, std::weak_ptr<AppState> weak,
                              ControlMessage::FileRelayRequest request, std::weak_ptr<WebRTCPublisher> publisher) {
    if (weak.expired()) return;
    // Not tied to the session: a relay goes on after it ends (its answer is then dropped).
    spawnDetached(
        executor,
        [](std::weak_ptr<AppState> w, ControlMessage::FileRelayRequest r, std::weak_ptr<WebRTCPublisher> wp) -> Task<void> {
            if (auto self = w.lock()) self->handleFileRelayRequest(r, wp.lock());
            co_return;
        }(std::move(weak), std::move(request), std::move(publisher)),
        "appstate.file-relay-request");
}

// ---- host actions, session modes and capabilities

ControlMessage::SessionCapabilities AppState::capabilitiesForCurrentSession() const {
    auto caps = ControlMessage::SessionCapabilities::macZorvHost();
    // Only what this desktop can honour.
    caps.canOpenForceQuitApps = env_.media.hostActions.shortcutPoster != nullptr;
    caps.canLockScreen = static_cast<bool>(env_.media.hostActions.lockScreen);
    caps.sessionModes = ControlMessage::SessionModeCapabilities::trustedAutoGrant(
        SessionMode::control, session_.currentSessionMode);
    if (!caps.canLockScreen)
        caps.disconnectActions =
            std::vector<ControlMessage::DisconnectAction>{ControlMessage::DisconnectAction::none};
    const auto wol =
        env_.media.wakeOnLanInterface ? env_.media.wakeOnLanInterface() : WakeOnLan::primaryInterface();
    if (wol) {
        caps.wolMacAddress = wol->mac;
        caps.wolBroadcastAddress = wol->broadcast;
    }
    return caps;
}

Result<void, HostActionError> AppState::postShortcut(std::uint16_t keyCode, std::uint64_t flags) {
    const auto& poster = env_.media.hostActions.shortcutPoster;
    if (!poster)
        return fail(HostActionError{HostActionError::Kind::failed,
                                    "The host could not create the keyboard shortcut event."});
    poster->postKey(keyCode, true, flags);
    poster->postKey(keyCode, false, flags);
    return {};
}

Task<Result<void, HostActionError>> AppState::suspendMacSession() {
    auto self = shared_from_this();
    const auto lock = env_.media.hostActions.lockScreen;
    if (!lock)
        co_return fail(HostActionError{HostActionError::Kind::unsupported, "Not supported by this host"});
    auto locked = co_await lock();
    if (!locked.ok()) {
        log_.error("screen lock failed: {}", pub(locked.error()));
        co_return fail(
            HostActionError{HostActionError::Kind::failed, "The host could not send this command."});
    }
    co_return Result<void, HostActionError>{};
}

void AppState::handleHostAction(const ControlMessage::HostAction& action,
                                const std::shared_ptr<WebRTCPublisher>& publisher) {
    using Kind = ControlMessage::HostAction::Kind;
    if (action.action == Kind::lockScreen) {
        // The answer waits for the lock's own: the result goes out when the desktop has answered.
        spawn(
            [](std::shared_ptr<AppState> self, ControlMessage::HostAction request,
               std::weak_ptr<WebRTCPublisher> weakPublisher) -> Task<void> {
                auto outcome = co_await self->suspendMacSession();
                self->sendHostActionResult(request, outcome, weakPublisher.lock());
            }(shared_from_this(), action, publisher),
            "appstate.lock-screen");
        return;
    }
    Result<void, HostActionError> outcome{};
    switch (action.action) {
        case Kind::openForceQuitApps:
            if (!env_.media.hostActions.shortcutPoster)
                outcome =
                    fail(HostActionError{HostActionError::Kind::unsupported, "Not supported by this host"});
            else
                outcome = postShortcut(kEscapeKeyCode, kForceQuitFlags);
            break;
        case Kind::lockScreen:
            break;  // above
        case Kind::logOutUser:
            outcome = fail(HostActionError{HostActionError::Kind::unsupported, "Not supported by this host"});
            break;
        case Kind::sendSecureAttention:
            outcome = fail(HostActionError{HostActionError::Kind::unsupported, "Windows hosts only"});
            break;
    }
    sendHostActionResult(action, outcome, publisher);
}

void AppState::sendHostActionResult(const ControlMessage::HostAction& action,
                                    const Result<void, HostActionError>& outcome,
                                    const std::shared_ptr<WebRTCPublisher>& publisher) {
    using Status = ControlMessage::HostActionResult::Status;
    ControlMessage::HostActionResult result;
    result.requestId = action.requestId;
    result.action = action.action;
    result.accepted = outcome.ok();
    if (outcome.ok()) {
        result.status = Status::succeeded;
    } else {
        result.status =
            outcome.error().kind == HostActionError::Kind::unsupported ? Status::unsupported : Status::failed;
        result.reason = outcome.error().text;
    }
    result.completedAt = formatISO8601(env_.clock->wall());
    if (publisher) (void)publisher->sendControl(result);
}

void AppState::handleSessionModeRequest(const ControlMessage::SessionModeRequest& request,
                                        const std::shared_ptr<WebRTCPublisher>& publisher) {
    // Both modes are offered and a trusted client may switch at will, so every request is granted
    // (one for the mode in force too). Should a mode be added that this host does not offer, it
    // answers "unsupported" here.
    setSessionMode(request.targetMode);
    if (!publisher) return;
    (void)publisher->sendControl(ControlMessage::SessionModeResult{
        request.requestId, ControlMessage::SessionModeResult::Status::granted, session_.currentSessionMode,
        std::nullopt});
    (void)publisher->sendControl(ControlMessage::SessionModeState{
        session_.currentSessionMode, ControlMessage::ControlPolicy::trustedAutoGrant, std::nullopt});
    (void)publisher->sendControl(capabilitiesForCurrentSession());
}

// ---- the privacy curtain's refresh

void AppState::refreshHostPrivacyCurtain(const std::string& reason) {
    log_.info("privacy curtain refresh enabled={} target={} reason={}",
              pub(session_.hostPrivacyCurtainEnabled), pub(targetText(session_.currentTarget)), pub(reason));
    const auto pipeline = session_.pipeline;
    if (session_.currentTarget.kind == Target::Kind::virtualDisplay && pipeline) {
        // Only the host-side curtain is used: the virtual display's own one goes off.
        spawnDetached(
            env_.executor,
            [](std::shared_ptr<HostCapturePipeline> p) -> Task<void> {
                co_await p->setPrivacyCurtainEnabled(false, "using host-only curtain");
            }(pipeline),
            "appstate.virtual-curtain-off");
    }
    const std::optional<DisplayId> uncovered = pipeline ? pipeline->targetDisplayID() : std::nullopt;
    wishHostPrivacyCurtain(session_.hostPrivacyCurtainEnabled, uncovered, reason);
}

void AppState::wishHostPrivacyCurtain(bool shown, std::optional<DisplayId> uncovered, const std::string& reason) {
    // False when the window system did not answer: the wish is still to be carried out.
    auto attempt = [curtain = hostPrivacyCurtain_, shown, uncovered, reason] {
        if (shown) return curtain->show(uncovered, reason);
        curtain->hide(reason);
        return true;
    };
    const auto& lane = env_.media.curtainLane;
    if (!lane) {
        (void)attempt();
        return;
    }
    // A wish the window system did not answer (it stands still) stays in force until it is carried
    // out or a newer wish (the session's end at the latest) takes its place.
    if (!curtainWish_)
        curtainWish_ = std::make_unique<DesktopWish>(lane, kDesktopWishRetryFirst, kDesktopWishRetryMax);
    curtainWish_->wish(std::move(attempt));
}

void AppState::endDesktopWishes() {
    if (curtainWish_) curtainWish_->end();
    if (displaySwitchWish_) displaySwitchWish_->end();
    if (runtimeReturn_) runtimeReturn_->close();
}

}  // namespace zorv
