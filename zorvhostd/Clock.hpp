#pragma once
// The daemon's time source: one-shot timers on the io thread. `SteadyClock` uses the io_context's
// steady timers; `VirtualClock` moves only when a test advances it.
//
// A Timer belongs to whoever scheduled it: destroying or cancelling it guarantees that its callback
// never runs afterwards. Callbacks run on the io thread (for VirtualClock: inside `advance`).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace boost::asio {
class io_context;
}

namespace zorv::hostd {

using Millis = std::chrono::milliseconds;

class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::unique_ptr<Timer> schedule(Millis delay, std::function<void()> fn) = 0;
    // The time on this clock, from an arbitrary fixed origin (for fixed schedules).
    virtual Millis now() const = 0;
};

class SteadyClock final : public Clock {
public:
    explicit SteadyClock(boost::asio::io_context& io) : io_(io) {}
    std::unique_ptr<Timer> schedule(Millis delay, std::function<void()> fn) override;
    Millis now() const override {
        return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
    }

private:
    boost::asio::io_context& io_;
};

class VirtualClock final : public Clock {
public:
    // `settle` runs between due callbacks (tests pass a poll of their io_context) so that work a
    // callback starts can finish before the next one fires.
    explicit VirtualClock(std::function<void()> settle = {}) : settle_(std::move(settle)) {}
    ~VirtualClock() override;

    std::unique_ptr<Timer> schedule(Millis delay, std::function<void()> fn) override;

    // Moves time forward, firing due timers in deadline order (ties in scheduling order).
    void advance(Millis span);
    Millis now() const override { return now_; }
    std::size_t pendingCount() const { return entries_.size(); }
    // Delay from now to the earliest pending timer, if any.
    std::optional<Millis> nextDelay() const;

private:
    class VirtualTimer;
    struct Key {
        Millis due;
        std::uint64_t seq;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
    };
    void remove(const Key& key) { entries_.erase(key); }

    std::function<void()> settle_;
    Millis now_{0};
    std::uint64_t nextSeq_ = 0;
    std::map<Key, std::function<void()>> entries_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorv::hostd
