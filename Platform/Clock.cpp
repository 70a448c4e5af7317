#include "Platform/Clock.hpp"

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorv {

namespace asio = boost::asio;

Task<Executor> thisExecutor() { co_return co_await asio::this_coro::executor; }

namespace {
Duration readClock(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
}  // namespace

WallTime SystemClock::wall() const { return std::chrono::system_clock::now(); }
Duration SystemClock::monotonic() const { return readClock(CLOCK_MONOTONIC); }
Duration SystemClock::continuous() const { return readClock(CLOCK_BOOTTIME); }

Task<bool> SystemClock::sleep(Duration span, CancelToken token) {
    if (token.cancelled()) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::max(span, Duration::zero()));
    auto reg = token.onCancel([&timer] { timer.cancel(); });
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return !token.cancelled();
}

struct VirtualClock::Sleeper {
    std::uint64_t id;
    Duration deadline;
    asio::steady_timer timer;
    bool due = false;
    Sleeper(std::uint64_t i, Duration d, const Executor& ex)
        : id(i), deadline(d), timer(ex, asio::steady_timer::time_point::max()) {}
};

VirtualClock::VirtualClock(WallTime start) : wallStart_(start) {}
VirtualClock::~VirtualClock() = default;

Task<bool> VirtualClock::sleep(Duration span, CancelToken token) {
    if (token.cancelled()) co_return false;
    auto s = std::make_shared<Sleeper>(nextId_++, monotonic() + std::max(span, Duration::zero()),
                                       co_await asio::this_coro::executor);
    // Deadlines are kept against the virtual "now_" base so that systemSleep() does not wake them.
    s->deadline += sleptOffset_;
    sleepers_.push_back(s);
    auto reg = token.onCancel([s] { s->timer.cancel(); });
    boost::system::error_code ec;
    co_await s->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    sleepers_.erase(std::remove(sleepers_.begin(), sleepers_.end(), s), sleepers_.end());
    co_return s->due && !token.cancelled();
}

std::size_t VirtualClock::sleeperCount() const {
    return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(), [](auto& s) { return !s->due; }));
}

std::optional<Duration> VirtualClock::nextDeadline() const {
    std::optional<Duration> best;
    for (auto& s : sleepers_) {
        if (s->due) continue;
        if (!best || s->deadline < *best) best = s->deadline;
    }
    if (best) return *best - sleptOffset_;
    return std::nullopt;
}

void VirtualClock::advance(Duration span, asio::io_context& io) {
    const Duration target = now_ + span;
    io.restart();  // a context that ran out of work stays stopped until restarted
    io.poll();
    for (;;) {
        std::shared_ptr<Sleeper> next;
        for (auto& s : sleepers_) {
            if (!s->due && s->deadline <= target && (!next || s->deadline < next->deadline)) next = s;
        }
        if (!next) break;
        now_ = std::max(now_, next->deadline);
        for (auto& s : sleepers_) {
            if (!s->due && s->deadline <= now_) {
                s->due = true;
                s->timer.cancel();
            }
        }
        io.restart();
        io.poll();
    }
    now_ = target;
    io.restart();
    io.poll();
}

}  // namespace zorv
