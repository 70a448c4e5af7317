#pragma once
// SignalChannel: the device's one authenticated WebSocket to the signaling service.
//
// start(token, deviceId) opens "/v1/signal" on the backend, announces the device with "hello", and
// keeps the connection alive: a ping every keep-alive interval (a pong that does not come within
// one interval counts as a failure, so a half-open connection is noticed), and "hello" again after
// every sixth pong. It keeps the sets of devices online on signaling and reachable only through the
// relay, hands every incoming message to every subscriber, and sends messages for its owner while
// connected. A failure of the current socket tears it down and reconnects after 1, 2, 4 … 30 s
// (back to 1 s on each "helloAck" and each start()); a server close whose reason contains
// "revoked" ends in authRevoked with no reconnect. Errors of sockets that have been replaced are
// ignored.
//
// Everything the channel sends (hello, periodic hello, send()) goes through one write queue per
// socket, so writes never overlap. Timers run on the injected Clock.
//
// Owned by one object (the host runtime) and used on one executor; callbacks (onStateChange,
// onPresenceChange) run on it, synchronously inside the change, and may call back into the channel.
// stop() closes the socket (code 1001) and cancels every task; destruction does the same and also
// ends the subscriber streams, and no task, timer or socket callback touches the channel afterwards.
// The access token never appears in a log line or a failure text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "Platform/CancelToken.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/Signaling/SignalSocket.hpp"
#include "ZorvShared/Wire/Coding.hpp"
#include "ZorvShared/Wire/SignalingMessage.hpp"

namespace zorv {

// Why send() did not send.
struct SignalError {
    enum class Kind {
        notConnected,  // the channel is not connected (or has no socket)
        encoding,      // the message cannot be written as JSON; nothing was sent
        transport,     // the socket failed while sending; the channel's loops report the failure
    };
    Kind kind = Kind::notConnected;
    std::string description;

    static SignalError notConnected() { return {Kind::notConnected, "not connected"}; }
    bool operator==(const SignalError&) const = default;
};
std::ostream& operator<<(std::ostream& os, const SignalError& e);

// A subscriber's stream of incoming messages, from the moment it subscribed. The buffer is
// unbounded: a slow reader never makes the channel drop or wait. Destroying the stream unsubscribes.
// One reader at a time, on the channel's executor.
class SignalMessageStream {
public:
    struct State;
    explicit SignalMessageStream(std::shared_ptr<State> state);
    ~SignalMessageStream();
    SignalMessageStream(SignalMessageStream&&) noexcept;
    SignalMessageStream& operator=(SignalMessageStream&&) noexcept;

    // The next message; nothing once the channel is gone or when the token fires.
    Task<std::optional<SignalingMessage>> next(CancelToken token = {});
    // A message already buffered, without waiting.
    std::optional<SignalingMessage> poll();
    std::size_t bufferedCount() const;

private:
    std::shared_ptr<State> state_;
};

struct SignalChannelOptions {
    Duration keepAliveInterval = std::chrono::seconds(25);
    // Opens a socket for each connection; Beast sockets with the system's trust store when empty.
    SignalSocketFactory makeSocket;
    std::shared_ptr<Clock> clock;  // a SystemClock when empty
};

class SignalChannel {
public:
    struct State {
        enum class Kind { disconnected, connecting, connected, authRevoked, failed };
        Kind kind = Kind::disconnected;
        std::string failureText;  // failed: why the socket failed

        static State disconnected() { return {Kind::disconnected, {}}; }
        static State connecting() { return {Kind::connecting, {}}; }
        static State connected() { return {Kind::connected, {}}; }
        static State authRevoked() { return {Kind::authRevoked, {}}; }
        static State failed(std::string text) { return {Kind::failed, std::move(text)}; }
        bool operator==(const State&) const = default;
    };

    SignalChannel(Executor executor, std::string baseURL, SignalChannelOptions options = {});
    ~SignalChannel();
    SignalChannel(const SignalChannel&) = delete;
    SignalChannel& operator=(const SignalChannel&) = delete;

    // Stores the token and device id and connects. While connecting or connected it only replaces
    // them (and resets the back-off): the next connection uses them.
    void start(std::string accessToken, std::string deviceId);
    void stop();

    // Sends one message as a binary frame; only while connected.
    Task<Result<void, SignalError>> send(SignalingMessage message);

    // A new subscriber: it receives every message that arrives from now on. Subscribers survive
    // stop() and start().
    SignalMessageStream messages();

    const State& state() const;
    const std::set<std::string>& onlineDeviceIds() const;
    const std::set<std::string>& relayReachableDeviceIds() const;
    const std::string& baseURL() const;
    // The wait before the next reconnect (for status displays and tests).
    Duration currentBackoff() const;

    // Called after each change of state (never for a change to the same state).
    void setOnStateChange(std::function<void(const State&)> callback);
    // Called after onlineDeviceIds or relayReachableDeviceIds changed.
    void setOnPresenceChange(std::function<void()> callback);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

std::string_view kindName(SignalChannel::State::Kind kind);
std::ostream& operator<<(std::ostream& os, const SignalChannel::State& state);

}  // namespace zorv
