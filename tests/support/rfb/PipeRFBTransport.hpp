#pragma once
// PipeRFBTransport: an in-memory RFBTransport that a test drives as the server. feed() makes bytes
// arrive, a read waits until enough have arrived (or the stream ends), endStream() ends it like a
// server that hung up, and every send is kept whole in `writes`. Starting can be made to fail or to
// wait for release(); a read can be made to throw, as code beneath a reader may (out of memory).
// A read of bytes already fed completes without suspending. Used on one executor.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <new>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Viewers/RFBTransport.hpp"

namespace zorv::testing {

class PipeRFBTransport final : public RFBTransport {
public:
    explicit PipeRFBTransport(const Executor& executor)
        : wake_(executor, boost::asio::steady_timer::time_point::max()) {}

    std::vector<std::string> writes;
    std::optional<RFBFailure> startFailure;
    std::optional<RFBFailure> sendFailure;
    bool holdStart = false;
    bool throwOnRecv = false;  // the next read that has its bytes throws std::bad_alloc
    int starts = 0;
    int closes = 0;

    void feed(const std::string& bytes) {
        inbound_ += bytes;
        wake_.cancel();
    }
    void endStream() {
        ended_ = true;
        wake_.cancel();
    }
    void release() {
        holdStart = false;
        wake_.cancel();
    }
    bool isClosed() const { return closed_; }
    std::string sent() const {
        std::string all;
        for (const auto& w : writes) all += w;
        return all;
    }

    RFBTask<void> start() override {
        ++starts;
        while (holdStart && !closed_) co_await park();
        if (closed_) co_return fail(RFBError::transportClosed());
        if (startFailure) co_return fail(*startFailure);
        co_return Result<void, RFBFailure>{};
    }
    RFBTask<std::string> recv(std::size_t count) override {
        while (inbound_.size() < count && !ended_ && !closed_) co_await park();
        if (closed_ || inbound_.size() < count) co_return fail(RFBError::transportClosed());
        if (std::exchange(throwOnRecv, false)) throw std::bad_alloc();
        std::string out = inbound_.substr(0, count);
        inbound_.erase(0, count);
        co_return out;
    }
    RFBTask<void> send(std::string data) override {
        if (closed_) co_return fail(RFBError::transportClosed());
        if (sendFailure) co_return fail(*sendFailure);
        writes.push_back(std::move(data));
        co_return Result<void, RFBFailure>{};
    }
    Task<void> close() override {
        ++closes;
        closed_ = true;
        wake_.cancel();
        co_return;
    }

private:
    Task<void> park() {
        boost::system::error_code ec;
        wake_.expires_at(boost::asio::steady_timer::time_point::max());
        co_await wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }

    boost::asio::steady_timer wake_;
    std::string inbound_;
    bool ended_ = false;
    bool closed_ = false;
};

}  // namespace zorv::testing
