#include "zorvhostd/Clock.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zorv::hostd {
namespace {

class SteadyTimer final : public Timer {
public:
    SteadyTimer(boost::asio::io_context& io, Millis delay, std::function<void()> fn)
        : timer_(io, delay), cancelled_(std::make_shared<bool>(false)) {
        timer_.async_wait([cancelled = cancelled_, fn = std::move(fn)](const boost::system::error_code& ec) {
            if (ec || *cancelled) return;
            fn();
        });
    }
    ~SteadyTimer() override { cancel(); }
    void cancel() override {
        *cancelled_ = true;
        timer_.cancel();
    }

private:
    boost::asio::steady_timer timer_;
    std::shared_ptr<bool> cancelled_;
};

}  // namespace

std::unique_ptr<Timer> SteadyClock::schedule(Millis delay, std::function<void()> fn) {
    return std::make_unique<SteadyTimer>(io_, delay, std::move(fn));
}

class VirtualClock::VirtualTimer final : public Timer {
public:
    VirtualTimer(VirtualClock& clock, Key key) : clock_(&clock), alive_(clock.alive_), key_(key) {}
    ~VirtualTimer() override { cancel(); }
    void cancel() override {
        if (auto alive = alive_.lock(); alive && *alive) clock_->remove(key_);
    }

private:
    VirtualClock* clock_;
    std::weak_ptr<bool> alive_;
    Key key_;
};

VirtualClock::~VirtualClock() { *alive_ = false; }

std::unique_ptr<Timer> VirtualClock::schedule(Millis delay, std::function<void()> fn) {
    Key key{now_ + std::max(delay, Millis(0)), nextSeq_++};
    entries_.emplace(key, std::move(fn));
    return std::make_unique<VirtualTimer>(*this, key);
}

void VirtualClock::advance(Millis span) {
    const Millis end = now_ + span;
    while (!entries_.empty() && entries_.begin()->first.due <= end) {
        auto it = entries_.begin();
        now_ = it->first.due;
        auto fn = std::move(it->second);
        entries_.erase(it);
        fn();
        if (settle_) settle_();
    }
    now_ = end;
    if (settle_) settle_();
}

std::optional<Millis> VirtualClock::nextDelay() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.begin()->first.due - now_;
}

}  // namespace zorv::hostd
