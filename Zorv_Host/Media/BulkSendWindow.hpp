#pragma once
// BulkSendWindow: how much bulk data (file downloads, fetched files) may wait in the data channel.
//
// A control message sent while bulk data waits queues behind all of it, so the bytes let in ahead
// of it decide how long a reply takes; too few, and the channel runs dry between two refills. The
// window therefore follows how fast the channel drains: it is about `target` worth of data at the
// measured drain rate, never below `minBytes` nor above `maxBytes`. On a fast path it grows until
// the path is the limit; on a slow one it stays small, and a reply still waits about `target`.
//
// What the channel reports as buffered is not all a reply waits behind: the transport beneath it
// (the SCTP stack) keeps what it was handed in a send buffer of its own until the peer has it, and
// that buffer is full whenever bulk data waits in the channel. Its size (`transportBytes`) counts
// against the same target, so the window is what is left of `target` worth of data once the
// transport's share is taken. That buffer alone keeps the path busy while the window is refilled,
// so a small window costs no pace.
//
// The drain rate is measured from what the owner reports: every byte it hands to the channel
// (sent()) and what the channel says it still holds (observe()). Only the time during which the
// channel had something to drain counts; an interval at whose end the channel ran empty gives a
// lower bound (the channel could have sent more), which raises the estimate but never lowers it.
//
// Not thread-safe: the owner serialises the calls (the publisher under its lock).

#include <cstdint>

#include "Platform/Clock.hpp"

namespace zorv {

class BulkSendWindow {
public:
    struct Limits {
        std::uint64_t minBytes = 64 * 1024;
        std::uint64_t maxBytes = 8u << 20;
        Duration target = std::chrono::milliseconds(100);
        // What the transport beneath the channel holds of what it was handed (the SCTP stack's
        // send buffer, 256 KiB by default).
        std::uint64_t transportBytes = 256 * 1024;
        // Drained bytes are gathered over at least this long before they make one rate sample.
        Duration sampleSpan = std::chrono::milliseconds(10);
    };

    BulkSendWindow();
    explicit BulkSendWindow(Limits limits);

    // The channel was handed `bytes` more (bulk or not).
    void sent(std::uint64_t bytes) { sentSince_ += bytes; }
    // The channel holds `buffered` bytes at `now`; the window follows the drain measured since the
    // last observation.
    void observe(std::uint64_t buffered, Duration now);

    // Bulk data may be added while the channel holds less than the window.
    bool admits(std::uint64_t buffered) const { return buffered < bytes_; }
    std::uint64_t bytes() const { return bytes_; }
    // The measured drain rate in bytes per second (0 until measured).
    double drainRate() const { return rate_; }
    const Limits& limits() const { return limits_; }

private:
    Limits limits_;
    std::uint64_t bytes_;
    double rate_ = 0;
    bool started_ = false;
    std::uint64_t lastBuffered_ = 0;
    Duration lastAt_{0};
    std::uint64_t sentSince_ = 0;
    // The current sample: bytes drained and busy time so far, and whether the channel ran dry in it.
    double sampleBytes_ = 0;
    Duration sampleTime_{0};
    bool sampleRanDry_ = false;
};

}  // namespace zorv
