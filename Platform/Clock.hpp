#pragma once
// Clock: the one source of time for the runtime, injectable so that tests run on virtual time.
//
// wall()        calendar time (system_clock): token expiry, ISO-8601 dates.
// monotonic()   never jumps, pauses while the machine sleeps (CLOCK_MONOTONIC).
// continuous()  never jumps, keeps counting through sleep (CLOCK_BOOTTIME).
// sleep()       suspends the calling coroutine for a span of monotonic time on its own executor.
//
// SystemClock is thread-safe. VirtualClock belongs to the test's thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/CancelToken.hpp"
#include "Platform/Executor.hpp"

namespace boost::asio {
class io_context;
}

namespace zorv {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime wall() const = 0;
    virtual Duration monotonic() const = 0;
    virtual Duration continuous() const = 0;
    // Returns true when the span elapsed, false when the token was cancelled first.
    virtual Task<bool> sleep(Duration span, CancelToken token = {}) = 0;
};

class SystemClock final : public Clock {
public:
    WallTime wall() const override;
    Duration monotonic() const override;
    Duration continuous() const override;
    Task<bool> sleep(Duration span, CancelToken token = {}) override;
};

// A clock that moves only when a test says so. Sleepers wake in deadline order; advance() runs the
// io_context between wake-ups so that a woken coroutine can schedule its next sleep inside the span.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));
    ~VirtualClock() override;

    WallTime wall() const override { return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_); }
    Duration monotonic() const override { return now_ - sleptOffset_; }
    Duration continuous() const override { return now_; }
    Task<bool> sleep(Duration span, CancelToken token = {}) override;

    // Moves time forward by span, waking sleepers in order and running io (poll) after each.
    void advance(Duration span, boost::asio::io_context& io);
    // Moves the wall clock only (a user changing the date): monotonic time is untouched.
    void jumpWall(Duration delta) { wallStart_ += std::chrono::duration_cast<WallTime::duration>(delta); }
    // Simulates a system sleep: continuous time advances, monotonic time does not.
    void systemSleep(Duration span) { now_ += span; sleptOffset_ += span; }

    std::size_t sleeperCount() const;
    // The monotonic deadline of the earliest sleeper, if any.
    std::optional<Duration> nextDeadline() const;

private:
    struct Sleeper;
    WallTime wallStart_;
    Duration now_{0};
    Duration sleptOffset_{0};
    std::uint64_t nextId_ = 1;
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace zorv
