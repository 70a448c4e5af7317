#pragma once
// ScriptedRFBTransport: an in-memory RFBTransport over a fixed byte script, for decoder tests and
// benchmarks. Reads hand out the script's next bytes; with a piece size the bytes of one read
// "arrive" in pieces of that size, the read suspending (a post to the executor) between pieces.
// Running out of bytes fails like an ended stream (`transportClosed`, nothing handed out), or with
// the failure the test sets. It records every read's size and everything sent.

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Viewers/RFBTransport.hpp"

namespace zorv::testing {

class ScriptedRFBTransport final : public RFBTransport {
public:
    explicit ScriptedRFBTransport(std::string script = {}, std::size_t pieceSize = 0)
        : script_(std::move(script)), pieceSize_(pieceSize) {}

    std::vector<std::size_t> reads;
    std::string sent;
    // What a read past the end fails with.
    RFBFailure endOfScript = RFBError::transportClosed();
    bool started = false;
    bool closed = false;

    std::size_t consumed() const { return at_; }
    std::size_t remaining() const { return script_.size() - at_; }
    void append(const std::string& bytes) { script_ += bytes; }
    void rewind() {
        at_ = 0;
        reads.clear();
    }

    RFBTask<void> start() override {
        started = true;
        co_return Result<void, RFBFailure>{};
    }
    RFBTask<std::string> recv(std::size_t count) override {
        if (closed) co_return fail(RFBError::transportClosed());
        reads.push_back(count);
        if (count > remaining()) {
            at_ = script_.size();
            co_return fail(endOfScript);
        }
        if (pieceSize_ > 0) {
            for (std::size_t given = pieceSize_; given < count; given += pieceSize_)
                co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                           boost::asio::use_awaitable);
        }
        std::string out = script_.substr(at_, count);
        at_ += count;
        co_return out;
    }
    RFBTask<void> send(std::string data) override {
        if (closed) co_return fail(RFBError::transportClosed());
        sent += data;
        co_return Result<void, RFBFailure>{};
    }
    Task<void> close() override {
        closed = true;
        co_return;
    }

private:
    std::string script_;
    std::size_t pieceSize_ = 0;
    std::size_t at_ = 0;
};

}  // namespace zorv::testing
