// AppState: creation, the change test and the observers of its fields, display names, and the
// small session hooks the lifecycle calls.

#include "Zorv_Host/Session/AppState.hpp"

#include <algorithm>
#include <sstream>

#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Services/NotificationForwarder.hpp"
#include "Zorv_Host/Services/PairApprovalNotifier.hpp"
#include "Zorv_Host/Media/WebRTCPublisher.hpp"
#include "Zorv_Host/Services/TrustedDeviceStore.hpp"

namespace zorv {

std::shared_ptr<AppState> AppState::create(AppStateEnvironment environment) {
    std::shared_ptr<AppState> state(new AppState(std::move(environment)));
    // The start-up task holds the runtime weakly: a runtime dropped before it runs is not kept.
    std::weak_ptr<AppState> weak = state;
    spawnDetached(
        state->env_.executor,
        [](std::weak_ptr<AppState> w) -> Task<void> {
            auto self = w.lock();
            if (!self) {
                Logger("com.zorv.remote.host", "appstate").error("AppState deallocated before bootstrap Task ran");
                co_return;
            }
            co_await self->bootstrap();
        }(weak),
        "appstate.bootstrap");
    return state;
}

AppState::AppState(AppStateEnvironment environment) : env_(std::move(environment)) {
    if (!env_.clock) env_.clock = std::make_shared<SystemClock>();
    if (!env_.defaults) env_.defaults = UserDefaults::inMemory();
    trustedDeviceStore_ = std::make_shared<TrustedDeviceStore>(env_.defaults, env_.clock);
    settings_.mirrorBuiltInDisplay = env_.defaults->boolValue(kMirrorBuiltInDisplayKey).value_or(false);
    settings_.captureExistingDisplay = env_.defaults->boolValue(kCaptureExistingDisplayKey).value_or(false);
    recordingsDirectory_ = recordingsDirectory(env_.applicationSupportDirectory);
    hostPrivacyCurtain_ = std::make_shared<HostPrivacyCurtain>(env_.media.curtainSystem);
    auto options = env_.signalOptions;
    if (!options.clock) options.clock = env_.clock;
    signal_ = std::make_unique<SignalChannel>(env_.executor, env_.baseURL, std::move(options));
    log_.info("AppState init baseURL={}", pub(env_.baseURL));
}

AppState::~AppState() {
    // Held tasks are cancelled by their handles; the channel's callback must not reach a runtime
    // that is going away.
    if (signal_) signal_->setOnStateChange({});
    endDesktopWishes();
}

std::filesystem::path AppState::recordingsDirectory(const std::optional<std::filesystem::path>& applicationSupport) {
    const std::filesystem::path base = applicationSupport ? *applicationSupport : std::filesystem::temp_directory_path();
    return base / "Zorv" / "sessions";
}

// ---- observation

std::uint64_t AppState::addObserver(Observer observer) {
    const auto id = nextObserverId_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void AppState::removeObserver(std::uint64_t id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void AppState::notify(Field field) {
    // A copy: an observer may add or remove observers.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) observer(field);
}

void AppState::arm(Field field, HeldTask& slot, TaskHandle::Body body, std::string name) {
    if (slot) slot->cancel();
    TaskHandle handle;
    handle.start(env_.executor, std::move(body), std::move(name));
    slot.emplace(std::move(handle));
    notify(field);
}

void AppState::armTimed(Field field, HeldTask& slot, TimedBody body, std::string name) {
    std::weak_ptr<AppState> weak = weak_from_this();
    auto clock = env_.clock;
    arm(field, slot, [weak, clock, body](CancelToken cancel) { return body(weak, clock, std::move(cancel)); },
        std::move(name));
}

void AppState::clear(Field field, HeldTask& slot) {
    if (!slot) return;
    slot->cancel();
    slot.reset();
    notify(field);
}

// ---- fields with observers

void AppState::setMirrorBuiltInDisplay(bool value) {
    set(Field::mirrorBuiltInDisplay, settings_.mirrorBuiltInDisplay, value);
    env_.defaults->set(kMirrorBuiltInDisplayKey, settings_.mirrorBuiltInDisplay);
}

void AppState::setCaptureExistingDisplay(bool value) {
    set(Field::captureExistingDisplay, settings_.captureExistingDisplay, value);
    env_.defaults->set(kCaptureExistingDisplayKey, settings_.captureExistingDisplay);
}

void AppState::setPendingPairRequest(std::optional<SignalingMessage::PairRequest> request) {
    auto sessionIdOf = [](const std::optional<SignalingMessage::PairRequest>& r) {
        return r ? std::optional<std::string>(r->sessionId) : std::nullopt;
    };
    const auto oldSessionId = sessionIdOf(session_.pendingPairRequest);
    set(Field::pendingPairRequest, session_.pendingPairRequest, std::move(request));
    const auto newSessionId = sessionIdOf(session_.pendingPairRequest);
    if (oldSessionId == newSessionId || !env_.pairApprovalNotifier) return;
    // A new request posts its own notice; the older ones go together when the field empties.
    if (!newSessionId) {
        env_.pairApprovalNotifier->pairRequestCleared();
    } else {
        env_.pairApprovalNotifier->pairRequestPending(deviceName(*session_.pendingPairRequest), *newSessionId);
    }
}

void AppState::setSessionMode(SessionMode mode) {
    set(Field::currentSessionMode, session_.currentSessionMode, mode);
    sessionModeGate_->setMode(session_.currentSessionMode);
}

// ---- names and the own device

namespace {
std::string shortenedDeviceId(const std::string& id) {
    // Counted in characters: ids are ASCII in practice, but a multi-byte name is never cut apart.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < id.size(); ++i)
        if ((static_cast<unsigned char>(id[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() < 15) return id;
    return id.substr(0, starts[8]) + "\xE2\x80\xA6" + id.substr(starts[starts.size() - 4]);
}
}  // namespace

std::string AppState::deviceName(const std::string& deviceId) const {
    for (const auto& d : account_.knownDevices)
        if (d.id == deviceId) return d.name;
    return shortenedDeviceId(deviceId);
}

std::string AppState::deviceName(const SignalingMessage::PairRequest& request) const {
    for (const auto& d : account_.knownDevices)
        if (d.id == request.fromDeviceId) return d.name;
    if (request.fromDeviceName) return *request.fromDeviceName;
    return shortenedDeviceId(request.fromDeviceId);
}

std::optional<Device> AppState::currentHostDevice() const {
    if (const auto* signedIn = auth().state().signedIn()) return signedIn->device;
    return account_.registeredDevice;
}

std::string AppState::hostDeviceIdForLog() const {
    const auto device = currentHostDevice();
    return device ? device->id : "unknown";
}

// ---- session hooks

void AppState::reconcileNotificationForwarder() {
    // The forwarder runs while a session's client or a push subscriber wants the notifications; a
    // forwarder already running is not restarted when the second wish comes on.
    const bool wanted = notifications_.sessionNotificationForwardingEnabled || notifications_.pushNotificationForwardingEnabled;
    const auto& forwarder = env_.services.notificationForwarder;
    if (wanted && !notifications_.notificationForwarderRunning) {
        set(Field::notificationForwarderRunning, notifications_.notificationForwarderRunning, true);
        if (!forwarder) return;
        // The sink does no work itself: each notification gets a task of its own on the runtime's
        // executor, started in the order the forwarder hands them over.
        forwarder->start([weak = weak_from_this(), executor = env_.executor](const ControlMessage::HostNotification& n) {
            spawnDetached(executor, [](std::weak_ptr<AppState> w, ControlMessage::HostNotification notification) -> Task<void> {
                auto self = w.lock();
                if (!self) co_return;
                co_await self->forwardHostNotification(std::move(notification));
            }(weak, n), "appstate.forward-notification");
        });
    } else if (!wanted && notifications_.notificationForwarderRunning) {
        set(Field::notificationForwarderRunning, notifications_.notificationForwarderRunning, false);
        if (forwarder) forwarder->stop();
    }
}

ControlMessage AppState::liveNotification(ControlMessage::HostNotification n) {
    static constexpr std::string_view kEllipsis = "\u2026";
    auto encodedSize = [&n] {
        const auto json = ControlWireCodec::encodeControl(ControlMessage(n));
        return json ? json->size() : 0;
    };
    // What the message's JSON spends on one byte of text.
    auto jsonBytes = [](char c) -> std::size_t {
        const auto b = static_cast<unsigned char>(c);
        if (b == '"' || b == '\\' || b == '\b' || b == '\f' || b == '\n' || b == '\r' || b == '\t') return 2;
        return b < 0x20 ? 6 : 1;
    };
    // The body goes first, then the subtitle and the title: each keeps its start, cut on a
    // character and marked with an ellipsis. One cut by the estimate above is enough; the size is
    // measured again in case the encoder wrote the text longer (invalid UTF-8 it replaced).
    for (std::optional<std::string>* field : {&n.body, &n.subtitle, &n.title}) {
        for (std::size_t size = encodedSize(); size > kMaxLiveNotificationBytes && *field && !(*field)->empty();
             size = encodedSize()) {
            std::string& text = **field;
            const std::size_t excess = size - kMaxLiveNotificationBytes + kEllipsis.size();
            std::size_t keep = text.size();
            for (std::size_t freed = 0; keep > 0 && freed < excess; --keep) freed += jsonBytes(text[keep - 1]);
            while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
            text.resize(keep);
            if (keep > 0) text += kEllipsis;
        }
    }
    return ControlMessage(std::move(n));
}

Task<void> AppState::forwardHostNotification(ControlMessage::HostNotification notification) {
    auto self = shared_from_this();
    // A message larger than the data channel carries would be refused whole: the client gets the
    // notification cut to fit instead. The push fan-out keeps it as it is.
    if (notifications_.sessionNotificationForwardingEnabled && session_.publisher)
        (void)session_.publisher->sendControl(liveNotification(notification));
    if (!notifications_.pushNotificationForwardingEnabled) co_return;
    const auto device = currentHostDevice();
    if (!device || !env_.backend) co_return;
    ZorvAPIClient::PushNotifyBody body{device->id,        notification.id,   notification.title,
                                       notification.subtitle, notification.body, notification.appName,
                                       notification.appBundleId, notification.deliveredAt};
    auto backend = env_.backend;
    auto pushed = co_await backend->pushNotify(std::move(body));
    if (!pushed.ok()) {
        std::ostringstream text;
        text << pushed.error();
        log_.error("push notification fan-out failed: {}", pub(text.str()));
    }
}

}  // namespace zorv
