#include "ZorvShared/Signaling/SignalChannel.hpp"

#include <algorithm>
#include <deque>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"
#include "Platform/PlatformError.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/API/LocalNetworkPrivacyRecovery.hpp"
#include "ZorvShared/Signaling/AsyncEvent.hpp"

namespace zorv {

namespace {

using signaling_detail::AsyncEvent;
using Case = SignalingMessage::Case;
using StateKind = SignalChannel::State::Kind;

constexpr Duration kFirstBackoff = std::chrono::seconds(1);
constexpr Duration kMaxBackoff = std::chrono::seconds(30);
constexpr int kPongsPerHello = 6;

const Logger& signalLog() {
    static const Logger log("com.zorv.remote.host", "signaling");
    return log;
}

// One socket and the queue in front of it: hello, periodic hello and the owner's messages take
// turns, so that two writes never overlap on the socket.
struct Link {
    explicit Link(std::shared_ptr<SignalSocket> s) : socket(std::move(s)) {}
    std::shared_ptr<SignalSocket> socket;
    bool writing = false;
    std::deque<std::shared_ptr<AsyncEvent<bool>>> waitingWriters;
};

Task<Result<void, SignalSocketError>> writeOn(std::shared_ptr<Link> link, std::string bytes) {
    if (link->writing) {
        auto turn = std::make_shared<AsyncEvent<bool>>(co_await boost::asio::this_coro::executor);
        link->waitingWriters.push_back(turn);
        co_await turn->wait();  // the writer before us hands the turn over with writing still set
    } else {
        link->writing = true;
    }
    auto sent = co_await link->socket->send(SignalSocketMessage::data(std::move(bytes)));
    if (!link->waitingWriters.empty()) {
        auto next = std::move(link->waitingWriters.front());
        link->waitingWriters.pop_front();
        next->set(true);
    } else {
        link->writing = false;
    }
    co_return sent;
}

// Sends a ping and waits for its pong, at most `limit`: a connection whose peer has gone away
// without a word (a half-open TCP connection) otherwise looks alive forever.
Task<Result<void, SignalSocketError>> pingOnce(std::shared_ptr<Link> link, std::shared_ptr<Clock> clock,
                                               Duration limit, CancelToken token) {
    const Executor executor = co_await boost::asio::this_coro::executor;
    auto answer = std::make_shared<AsyncEvent<std::optional<SignalSocketError>>>(executor);
    link->socket->sendPing([answer](std::optional<SignalSocketError> error) { answer->set(std::move(error)); });
    CancelSource timeoutCancel;
    spawnDetached(
        executor,
        [](std::shared_ptr<Clock> onClock, Duration wait, std::shared_ptr<AsyncEvent<std::optional<SignalSocketError>>> pong,
           CancelToken stop) -> Task<void> {
            if (co_await onClock->sleep(wait, stop)) {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
                pong->set(SignalSocketError{SignalSocketError::Kind::timedOut,
                                            "no pong within " + std::to_string(seconds) + " s"});
            }
        }(clock, limit, answer, timeoutCancel.token()),
        "signal pong limit");
    auto cancelled = token.onCancel(
        [answer] { answer->set(SignalSocketError{SignalSocketError::Kind::closed, "keep-alive cancelled"}); });
    auto result = co_await answer->wait();
    timeoutCancel.cancel();
    if (result) co_return fail(std::move(*result));
    co_return Result<void, SignalSocketError>{};
}

std::int64_t wholeSeconds(Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

}  // namespace

std::ostream& operator<<(std::ostream& os, const SignalError& e) {
    return os << "SignalError{" << e.description << "}";
}

std::string_view kindName(SignalChannel::State::Kind kind) {
    switch (kind) {
        case StateKind::disconnected: return "disconnected";
        case StateKind::connecting: return "connecting";
        case StateKind::connected: return "connected";
        case StateKind::authRevoked: return "authRevoked";
        case StateKind::failed: return "failed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const SignalChannel::State& state) {
    os << kindName(state.kind);
    if (state.kind == StateKind::failed) os << "(" << state.failureText << ")";
    return os;
}

// ---- subscriber streams ----------------------------------------------------------------------

struct SignalMessageStream::State {
    explicit State(Executor e) : executor(std::move(e)) {}
    Executor executor;
    std::deque<SignalingMessage> buffer;
    bool finished = false;
    std::shared_ptr<AsyncEvent<bool>> waiter;

    void wake() {
        if (auto w = std::move(waiter)) {
            waiter = nullptr;
            w->set(true);
        }
    }
    void push(const SignalingMessage& message) {
        buffer.push_back(message);
        wake();
    }
    void finish() {
        finished = true;
        wake();
    }
};

SignalMessageStream::SignalMessageStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
SignalMessageStream::~SignalMessageStream() = default;
SignalMessageStream::SignalMessageStream(SignalMessageStream&&) noexcept = default;
SignalMessageStream& SignalMessageStream::operator=(SignalMessageStream&&) noexcept = default;

Task<std::optional<SignalingMessage>> SignalMessageStream::next(CancelToken token) {
    auto state = state_;
    for (;;) {
        if (!state) co_return std::nullopt;
        if (!state->buffer.empty()) {
            SignalingMessage message = std::move(state->buffer.front());
            state->buffer.pop_front();
            co_return message;
        }
        if (state->finished || token.cancelled()) co_return std::nullopt;
        auto waiter = std::make_shared<AsyncEvent<bool>>(state->executor);
        state->waiter = waiter;
        auto registration = token.onCancel([waiter] { waiter->set(false); });
        co_await waiter->wait();
        if (token.cancelled()) co_return std::nullopt;
    }
}

std::optional<SignalingMessage> SignalMessageStream::poll() {
    if (!state_ || state_->buffer.empty()) return std::nullopt;
    SignalingMessage message = std::move(state_->buffer.front());
    state_->buffer.pop_front();
    return message;
}

std::size_t SignalMessageStream::bufferedCount() const { return state_ ? state_->buffer.size() : 0; }

// ---- the channel -----------------------------------------------------------------------------

struct SignalChannel::Impl : std::enable_shared_from_this<SignalChannel::Impl> {
    Impl(Executor e, std::string url, SignalChannelOptions o)
        : executor(std::move(e)), baseURL(std::move(url)), options(std::move(o)) {
        if (!options.clock) options.clock = std::make_shared<SystemClock>();
        if (!options.makeSocket) options.makeSocket = makeBeastSignalSocketFactory(executor);
    }

    Executor executor;
    std::string baseURL;
    SignalChannelOptions options;

    State state;
    std::set<std::string> online;
    std::set<std::string> relayReachable;
    std::function<void(const State&)> onStateChange;
    std::function<void()> onPresenceChange;

    std::optional<std::string> accessToken;
    std::optional<std::string> deviceId;
    std::shared_ptr<Link> link;
    TaskHandle receiveLoop;
    TaskHandle keepAliveLoop;
    TaskHandle reconnectTask;
    Duration backoff = kFirstBackoff;
    bool shouldRun = false;
    bool destroyed = false;
    std::vector<std::weak_ptr<SignalMessageStream::State>> subscribers;

    // -- state and presence

    void updateState(State next) {
        if (next == state) return;
        state = std::move(next);
        signalLog().info("state {}", pub(kindName(state.kind)));
        if (auto callback = onStateChange) callback(state);  // a copy: the callback may replace itself
    }

    void notifyPresence() {
        if (auto callback = onPresenceChange) callback();
    }

    bool clearPresence() {
        const bool changed = !online.empty() || !relayReachable.empty();
        online.clear();
        relayReachable.clear();
        return changed;
    }

    // -- connecting

    void start(std::string token, std::string device) {
        accessToken = std::move(token);
        deviceId = std::move(device);
        shouldRun = true;
        backoff = kFirstBackoff;
        connectIfNeeded();
    }

    void connectIfNeeded() {
        if (!shouldRun || destroyed) return;
        if (state.kind == StateKind::connecting || state.kind == StateKind::connected) return;
        if (!accessToken || !deviceId) return;
        auto request = makeSignalSocketRequest(baseURL, *accessToken);
        if (!request) {
            // Only http(s) and ws(s) addresses are used: any other scheme could send the token in clear.
            signalLog().error("the signaling address {} is not an http, https, ws or wss URL", baseURL);
            return;
        }
        auto socket = options.makeSocket(*request);
        if (!socket) return;
        auto self = shared_from_this();
        auto newLink = std::make_shared<Link>(std::move(socket));
        link = newLink;
        const std::string helloDevice = *deviceId;
        signalLog().info("connecting to {}", pub(request->redactedText()));
        updateState(State::connecting());
        if (link != newLink || destroyed) return;  // the owner stopped or restarted from its callback
        newLink->socket->resume();
        spawnHello(newLink, helloDevice);
        startReceiveLoop();
        startKeepAliveLoop(newLink);
    }

    void spawnHello(const std::shared_ptr<Link>& on, const std::string& device) {
        spawnDetached(
            executor,
            [](std::weak_ptr<Impl> weak, std::shared_ptr<Link> target, std::string helloDevice) -> Task<void> {
                auto text = encodeSignalingMessage(SignalingMessage::hello(SignalingMessage::Hello::current(helloDevice)));
                std::string failure;
                if (!text) {
                    failure = text.error().message();
                } else {
                    auto sent = co_await writeOn(target, std::move(*text));
                    if (sent) co_return;
                    failure = sent.error().description;
                }
                if (auto self = weak.lock()) self->failOwn("hello failed: " + failure, target);
            }(weak_from_this(), on, device),
            "signal hello");
    }

    void startReceiveLoop() {
        receiveLoop.cancel();
        if (!link) return;
        receiveLoop.start(
            executor,
            [weak = weak_from_this(), on = link](CancelToken token) -> Task<void> {
                for (;;) {
                    auto received = co_await on->socket->receive();
                    if (token.cancelled()) co_return;
                    auto self = weak.lock();
                    if (!self) co_return;
                    if (!received) {
                        self->handleSocketError(received.error(), on);
                        co_return;
                    }
                    self->handleWireMessage(*received);
                }
            },
            "signal receive loop");
    }

    void startKeepAliveLoop(const std::shared_ptr<Link>& on) {
        keepAliveLoop.start(
            executor,
            [weak = weak_from_this(), on, clock = options.clock, interval = options.keepAliveInterval](
                CancelToken token) -> Task<void> {
                std::int64_t pongs = 0;
                for (;;) {
                    if (token.cancelled() || weak.expired()) co_return;
                    if (!co_await clock->sleep(interval, token)) co_return;
                    auto pinged = co_await pingOnce(on, clock, interval, token);
                    if (token.cancelled()) co_return;
                    auto self = weak.lock();
                    if (!self) co_return;
                    if (!pinged) {
                        self->handleSocketError(pinged.error(), on);
                        co_return;
                    }
                    // The service forgets a device that has not said hello for a while.
                    if (++pongs % kPongsPerHello == 0 && self->deviceId) self->spawnHello(on, *self->deviceId);
                }
            },
            "signal keep-alive");
    }

    // -- incoming messages

    void handleWireMessage(const SignalSocketMessage& frame) {
        auto decoded = decodeSignalingMessage(std::string_view(frame.bytes));
        if (!decoded) {
            // A message this build does not know (or a broken one) is skipped; the socket stays up.
            signalLog().debug("skipped a signaling message: {}", decoded.error().message());
            return;
        }
        auto self = shared_from_this();
        applyPresenceUpdate(*decoded);
        if (destroyed) return;
        std::vector<std::shared_ptr<SignalMessageStream::State>> live;
        std::erase_if(subscribers, [&](const auto& weak) {
            auto s = weak.lock();
            if (!s) return true;  // the stream was dropped: unsubscribed
            live.push_back(std::move(s));
            return false;
        });
        for (auto& s : live) s->push(*decoded);
    }

    void applyPresenceUpdate(const SignalingMessage& message) {
        if (auto* ack = message.get<Case::helloAck>()) {
            std::set<std::string> newOnline(ack->onlineDeviceIds.begin(), ack->onlineDeviceIds.end());
            std::set<std::string> newRelay;
            if (ack->relayReachableDeviceIds)
                newRelay.insert(ack->relayReachableDeviceIds->begin(), ack->relayReachableDeviceIds->end());
            const bool changed = newOnline != online || newRelay != relayReachable;
            online = std::move(newOnline);
            relayReachable = std::move(newRelay);
            updateState(State::connected());
            if (destroyed) return;
            if (changed) notifyPresence();
            backoff = kFirstBackoff;
        } else if (auto* presence = message.get<Case::presence>()) {
            const auto before = std::make_pair(online, relayReachable);
            if (presence->online) {
                online.insert(presence->deviceId);
                relayReachable.erase(presence->deviceId);
            } else {
                online.erase(presence->deviceId);
            }
            if (presence->relayReachable) {
                if (*presence->relayReachable) {
                    if (!online.count(presence->deviceId)) relayReachable.insert(presence->deviceId);
                } else {
                    relayReachable.erase(presence->deviceId);
                }
            }
            if (before != std::make_pair(online, relayReachable)) notifyPresence();
        }
    }

    // -- failures

    static bool isAuthRevokedClose(const std::optional<std::string>& reason) {
        return reason && isValidUtf8(*reason) && reason->find("revoked") != std::string::npos;
    }

    void failOwn(const std::string& text, const std::shared_ptr<Link>& on) {
        PlatformError error;
        error.domain = "SignalChannel";
        error.code = -1;
        error.localizedDescription = text;
        handleFailure(error, on);
    }

    void handleSocketError(const SignalSocketError& socketError, const std::shared_ptr<Link>& on) {
        PlatformError error;
        error.domain = "SignalSocket";
        error.code = static_cast<std::int64_t>(socketError.kind) + 1;
        error.localizedDescription = socketError.description;
        handleFailure(error, on);
    }

    // The token rides in the socket URL's query: whatever a lower layer put in an error text, the
    // failure text that the owner shows and logs never carries it.
    std::string withoutToken(std::string text) const {
        if (!accessToken || accessToken->size() < 8) return text;
        for (auto at = text.find(*accessToken); at != std::string::npos; at = text.find(*accessToken, at))
            text.replace(at, accessToken->size(), "<token>");
        return text;
    }

    std::string failureText(const PlatformError& error) const {
        if (LocalNetworkPrivacyRecovery::isDenied(error, baseURL))
            return LocalNetworkPrivacyRecovery::recoveryMessage("Zorv", baseURL, LocalNetworkPrivacyRecoveryPlatform::macOS);
        return withoutToken(error.description());
    }

    void handleFailure(const PlatformError& error, const std::shared_ptr<Link>& failed) {
        // Errors of a socket that has been replaced or closed are old news.
        if (!link || link != failed) return;
        auto self = shared_from_this();
        const bool revoked = isAuthRevokedClose(failed->socket->closeReason());
        const bool presenceChanged = clearPresence();
        receiveLoop.cancel();
        keepAliveLoop.cancel();
        link.reset();
        failed->socket->cancel(1006, std::nullopt);

        if (!shouldRun) {
            updateState(State::disconnected());
        } else if (revoked) {
            signalLog().notice("the service revoked this device's access; not reconnecting");
            updateState(State::authRevoked());
        } else {
            const std::string text = failureText(error);
            signalLog().error("signaling failed, reconnecting in {} s: {}", pub(wholeSeconds(backoff)), text);
            updateState(State::failed(text));
            scheduleReconnect();
        }
        if (presenceChanged && !destroyed) notifyPresence();
    }

    void scheduleReconnect() {
        if (!shouldRun || destroyed) return;
        reconnectTask.start(
            executor,
            [weak = weak_from_this(), clock = options.clock, delay = backoff](CancelToken token) -> Task<void> {
                const bool slept = co_await clock->sleep(delay, token);
                if (!slept || token.cancelled()) co_return;
                auto self = weak.lock();
                if (!self) co_return;
                self->backoff = std::min(self->backoff * 2, kMaxBackoff);
                self->connectIfNeeded();
            },
            "signal reconnect");
    }

    // -- stopping

    // Cancels the three tasks and says goodbye on the socket (1001: going away).
    void closeEverything() {
        shouldRun = false;
        reconnectTask.cancel();
        receiveLoop.cancel();
        keepAliveLoop.cancel();
        if (auto closing = std::move(link)) {
            link = nullptr;
            closing->socket->cancel(1001, std::nullopt);
        }
    }

    void stop() {
        closeEverything();
        auto self = shared_from_this();
        updateState(State::disconnected());
        if (destroyed) return;
        if (clearPresence()) notifyPresence();
    }

    void shutdown() {
        destroyed = true;
        onStateChange = nullptr;
        onPresenceChange = nullptr;
        closeEverything();
        for (auto& weak : subscribers)
            if (auto s = weak.lock()) s->finish();
        subscribers.clear();
    }
};

SignalChannel::SignalChannel(Executor executor, std::string baseURL, SignalChannelOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(baseURL), std::move(options))) {}

SignalChannel::~SignalChannel() { impl_->shutdown(); }

void SignalChannel::start(std::string accessToken, std::string deviceId) {
    impl_->start(std::move(accessToken), std::move(deviceId));
}

void SignalChannel::stop() { impl_->stop(); }

namespace {
Task<Result<void, SignalError>> sendPrepared(std::optional<SignalError> refusal, std::shared_ptr<Link> link,
                                             std::string text) {
    if (refusal) co_return fail(std::move(*refusal));
    auto sent = co_await writeOn(std::move(link), std::move(text));
    if (!sent) co_return fail(SignalError{SignalError::Kind::transport, sent.error().description});
    co_return Result<void, SignalError>{};
}
}  // namespace

Task<Result<void, SignalError>> SignalChannel::send(SignalingMessage message) {
    // Checked when called, not when awaited: the caller learns about the state it saw.
    if (impl_->state.kind != StateKind::connected || !impl_->link)
        return sendPrepared(SignalError::notConnected(), nullptr, {});
    auto text = encodeSignalingMessage(message);
    if (!text) return sendPrepared(SignalError{SignalError::Kind::encoding, text.error().message()}, nullptr, {});
    return sendPrepared(std::nullopt, impl_->link, std::move(*text));
}

SignalMessageStream SignalChannel::messages() {
    auto state = std::make_shared<SignalMessageStream::State>(impl_->executor);
    impl_->subscribers.push_back(state);
    return SignalMessageStream(std::move(state));
}

const SignalChannel::State& SignalChannel::state() const { return impl_->state; }
const std::set<std::string>& SignalChannel::onlineDeviceIds() const { return impl_->online; }
const std::set<std::string>& SignalChannel::relayReachableDeviceIds() const { return impl_->relayReachable; }
const std::string& SignalChannel::baseURL() const { return impl_->baseURL; }
Duration SignalChannel::currentBackoff() const { return impl_->backoff; }
void SignalChannel::setOnStateChange(std::function<void(const State&)> callback) {
    impl_->onStateChange = std::move(callback);
}
void SignalChannel::setOnPresenceChange(std::function<void()> callback) {
    impl_->onPresenceChange = std::move(callback);
}

}  // namespace zorv
