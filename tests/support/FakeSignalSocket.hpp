#pragma once
// FakeSignalSocket: a scripted signaling socket for the tests of the channel and its owners. The test
// delivers frames, fails the socket (with a close reason), answers or withholds pongs, and can hold
// sends to see how writes queue. It records what the channel did to it.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Signaling/AsyncEvent.hpp"
#include "ZorvShared/Signaling/SignalSocket.hpp"
#include "ZorvShared/Wire/SignalingMessage.hpp"

namespace zorv::testing {

class FakeSignalSocket final : public SignalSocket {
public:
    using Event = signaling_detail::AsyncEvent<bool>;
    FakeSignalSocket(Executor executor, SignalSocketRequest r) : request(std::move(r)), executor_(std::move(executor)) {}

    // -- what the channel did
    SignalSocketRequest request;
    bool resumed = false;
    std::optional<int> cancelCode;
    std::vector<SignalSocketMessage> sent;
    int sendsInFlight = 0;
    int maxSendsInFlight = 0;
    std::vector<std::function<void(std::optional<SignalSocketError>)>> pings;

    // -- what the test does
    bool holdSends = false;
    // Sends fail with this error while the socket itself stays up (receives go on).
    std::optional<SignalSocketError> failSends;
    void deliver(SignalSocketMessage message) {
        incoming_.push_back(std::move(message));
        wakeReceiver();
    }
    void failWith(SignalSocketError error, std::optional<std::string> reason = std::nullopt) {
        if (failure_) return;
        failure_ = std::move(error);
        closeReason_ = std::move(reason);
        wakeReceiver();
        releaseSends();
        for (auto& p : std::exchange(pings, {})) p(failure_);
    }
    void answerPings() {
        for (auto& p : std::exchange(pings, {})) p(std::nullopt);
    }
    void releaseSends() {
        for (auto& gate : std::exchange(sendGates_, {})) gate->set(true);
    }
    // The "type" of each message sent, in order.
    std::vector<std::string> sentTypes() const {
        std::vector<std::string> types;
        for (const auto& m : sent) {
            auto decoded = decodeSignalingMessage(std::string_view(m.bytes));
            types.push_back(decoded ? std::string(decoded->typeName()) : "<undecodable>");
        }
        return types;
    }

    // -- SignalSocket
    void resume() override { resumed = true; }
    void cancel(int closeCode, std::optional<std::string>) override {
        if (!cancelCode) cancelCode = closeCode;
        failWith(SignalSocketError{SignalSocketError::Kind::closed, "closed by this device"});
    }
    Task<Result<void, SignalSocketError>> send(SignalSocketMessage message) override {
        if (failure_) co_return fail(*failure_);
        if (failSends) co_return fail(*failSends);
        ++sendsInFlight;
        maxSendsInFlight = std::max(maxSendsInFlight, sendsInFlight);
        if (holdSends) {
            auto gate = std::make_shared<Event>(executor_);
            sendGates_.push_back(gate);
            co_await gate->wait();
        }
        --sendsInFlight;
        if (failure_) co_return fail(*failure_);
        sent.push_back(std::move(message));
        co_return Result<void, SignalSocketError>{};
    }
    Task<Result<SignalSocketMessage, SignalSocketError>> receive() override {
        for (;;) {
            if (!incoming_.empty()) {
                auto message = std::move(incoming_.front());
                incoming_.pop_front();
                co_return message;
            }
            if (failure_) co_return fail(*failure_);
            receiver_ = std::make_shared<Event>(executor_);
            auto waiting = receiver_;
            co_await waiting->wait();
        }
    }
    void sendPing(std::function<void(std::optional<SignalSocketError>)> handler) override {
        if (failure_) return handler(failure_);
        pings.push_back(std::move(handler));
    }
    std::optional<std::string> closeReason() const override { return closeReason_; }

private:
    void wakeReceiver() {
        if (auto r = std::move(receiver_)) r->set(true);
    }
    Executor executor_;
    std::deque<SignalSocketMessage> incoming_;
    std::shared_ptr<Event> receiver_;
    std::vector<std::shared_ptr<Event>> sendGates_;
    std::optional<SignalSocketError> failure_;
    std::optional<std::string> closeReason_;
};

}  // namespace zorv::testing
