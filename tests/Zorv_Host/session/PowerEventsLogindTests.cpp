// The logind backend of the power events against a stand-in logind on a private bus (the test runs
// under with-session-bus.sh and points the system bus address at that bus): PrepareForSleep(true)
// reaches the will-sleep observers and the delay lock taken at start is handed back after them;
// PrepareForSleep(false) reaches the did-wake observers and a new lock is taken; after a burst of
// sleep and wake announcements the host is awake holding exactly one lock. logind's answer on
// whether this process has a session to lock.

#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Logger.hpp"
#include "Platform/LoginSession.hpp"
#include "Platform/PowerEvents.hpp"

namespace zorv::testing {
namespace {

// Owns "org.freedesktop.login1" on the bus, answers Inhibit with the write end of a pipe (so the
// test sees when the caller lets go of its lock) and emits PrepareForSleep on request.
class FakeLogind {
public:
    bool start() {
        if (sd_bus_open_user(&bus_) < 0) return false;
        if (sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kVtable,
                                     this) < 0)
            return false;
        if (sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    ~FakeLogind() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
        std::lock_guard lock(mutex_);
        for (int fd : lockReadEnds_) close(fd);
    }

    void prepareForSleep(bool sleeping) { pending_ = sleeping ? 1 : 0; }
    // Whether GetSessionByPID finds a session for the caller.
    void knowCallerSession(bool known) { knowsSession_ = known; }
    // Announces `count` sleeps, each followed at once by its wake.
    void sleepAndWake(int count) { pairs_ = count; }
    int inhibitCalls() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(lockReadEnds_.size());
    }
    // Waits (without a deadline of its own beyond 10 s) until `count` locks were asked for.
    bool waitForInhibitCalls(int count) {
        std::unique_lock lock(mutex_);
        return inhibited_.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return static_cast<int>(lockReadEnds_.size()) >= count; });
    }
    // Waits (up to 10 s) until the caller has let go of lock number i.
    bool waitForRelease(std::size_t i) {
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            fd = lockReadEnds_.at(i);
        }
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 10'000) == 1 && (p.revents & POLLHUP);
    }
    // Locks the caller still holds.
    int heldLocks() {
        int held = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(inhibitCalls()); ++i) held += !lockReleased(i);
        return held;
    }
    // True when the caller has closed every copy of lock number i.
    bool lockReleased(std::size_t i) {
        std::lock_guard lock(mutex_);
        pollfd p{lockReadEnds_.at(i), POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

private:
    static int onInhibit(sd_bus_message* m, void* user, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(user);
        const char *what, *who, *why, *mode;
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
        int fds[2];
        if (pipe(fds) != 0) return -errno;
        {
            std::lock_guard lock(self->mutex_);
            self->lockReadEnds_.push_back(fds[0]);
        }
        self->inhibited_.notify_all();
        const int r = sd_bus_reply_method_return(m, "h", fds[1]);
        close(fds[1]);  // the reply carries a duplicate
        return r;
    }
    static int onGetSessionByPID(sd_bus_message* m, void* user, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(user);
        std::uint32_t pid = 0;
        if (sd_bus_message_read(m, "u", &pid) < 0) return -EINVAL;
        if (!self->knowsSession_)
            return sd_bus_reply_method_errorf(m, "org.freedesktop.login1.NoSessionForPID",
                                              "PID %u does not belong to any known session", pid);
        return sd_bus_reply_method_return(m, "o", "/org/freedesktop/login1/session/_32");
    }
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetSessionByPID", "u", "o", &FakeLogind::onGetSessionByPID, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_VTABLE_END,
    };

    void run() {
        while (!stop_) {
            while (sd_bus_process(bus_, nullptr) > 0) {}
            const int pending = pending_.exchange(-1);
            if (pending >= 0)
                sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                                   pending);
            for (int n = pairs_.exchange(0); n > 0; --n)
                for (int sleeping : {1, 0})
                    sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       "PrepareForSleep", "b", sleeping);
            sd_bus_wait(bus_, 20'000);
        }
    }

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> pending_{-1};
    std::atomic<int> pairs_{0};
    std::atomic<bool> knowsSession_{false};
    std::mutex mutex_;
    std::condition_variable inhibited_;
    std::vector<int> lockReadEnds_;
};

// Runs the io_context (the backend's bus thread posts to it) until the condition holds.
template <class P>
bool runUntil(boost::asio::io_context& io, P condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        // A context that ran out of work stops; the other threads post to it again.
        if (io.stopped()) io.restart();
        io.run_one_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class PowerEventsLogind : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("ZORV_SESSION_BUS_UNAVAILABLE") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a private session bus (with-session-bus.sh)";
        // The backend asks the system bus for logind: here that is the private bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
    }
    FakeLogind logind;
};

// Without a system bus (a container, a server without one) there is no sleep to follow: said at
// info level, not as an error, and the host goes on.
TEST(PowerEventsWithoutSystemBus, SayItAtInfoLevel) {
    std::vector<LogRecord> records;
    std::mutex m;
    Logger::setSinkForTesting([&](const LogRecord& r) {
        std::lock_guard l(m);
        records.push_back(r);
    });
    const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zorv-no-system-bus", 1);
    {
        boost::asio::io_context io;
        auto events = makeLogindPowerEvents(io.get_executor());
    }
    if (saved)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    Logger::setSinkForTesting({});
    std::optional<LogLevel> level;
    for (const auto& r : records)
        if (r.message == "sleep and wake events unavailable: no system bus") level = r.level;
    EXPECT_EQ(level, LogLevel::info);
}

TEST_F(PowerEventsLogind, SleepAndWakeWithTheDelayLock) {
    ASSERT_TRUE(logind.start());

    boost::asio::io_context io;
    auto events = makeLogindPowerEvents(io.get_executor());
    EXPECT_EQ(logind.inhibitCalls(), 1);
    std::vector<std::string> heard;
    bool lockHeldDuringSleep = false;
    events->addObserver(PowerEvents::Kind::willSleep, [&] {
        heard.push_back("willSleep");
        lockHeldDuringSleep = !logind.lockReleased(0);
    });
    const auto wake = events->addObserver(PowerEvents::Kind::didWake, [&] { heard.push_back("didWake"); });

    logind.prepareForSleep(true);
    ASSERT_TRUE(runUntil(io, [&] { return heard.size() == 1; }));
    EXPECT_TRUE(lockHeldDuringSleep);
    EXPECT_TRUE(runUntil(io, [&] { return logind.lockReleased(0); }));

    logind.prepareForSleep(false);
    ASSERT_TRUE(runUntil(io, [&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"willSleep", "didWake"}));
    EXPECT_EQ(logind.inhibitCalls(), 2);

    // A removed observer hears nothing more; one added later does.
    events->removeObserver(wake);
    int laterWakes = 0;
    events->addObserver(PowerEvents::Kind::didWake, [&] { ++laterWakes; });
    logind.prepareForSleep(true);
    ASSERT_TRUE(runUntil(io, [&] { return heard.size() == 3; }));
    logind.prepareForSleep(false);
    ASSERT_TRUE(runUntil(io, [&] { return laterWakes == 1; }));
    EXPECT_EQ(heard.size(), 3u);
    events.reset();
}

// Sleep and wake announced faster than the host's executor runs: every hand-back of a lock that
// belongs to a sleep already followed by its wake must not let go of the lock the host holds awake.
TEST_F(PowerEventsLogind, AQuickBurstOfSleepsAndWakesLeavesTheHostAwakeWithItsLock) {
    ASSERT_TRUE(logind.start());

    boost::asio::io_context io;
    auto events = makeLogindPowerEvents(io.get_executor());
    int sleeps = 0, wakes = 0;
    events->addObserver(PowerEvents::Kind::willSleep, [&] { ++sleeps; });
    events->addObserver(PowerEvents::Kind::didWake, [&] { ++wakes; });

    constexpr int kPairs = 200;
    logind.sleepAndWake(kPairs);
    // Every wake takes its lock on the bus thread before the executor has run one announcement:
    // the last wake's lock was handed back at once, the host holding its first one.
    ASSERT_TRUE(logind.waitForInhibitCalls(1 + kPairs));
    ASSERT_TRUE(logind.waitForRelease(kPairs));
    ASSERT_TRUE(runUntil(io, [&] { return sleeps == kPairs && wakes == kPairs; }));
    io.restart();
    io.poll();
    EXPECT_EQ(logind.heldLocks(), 1);
    events.reset();
}

// The screen lock is offered only where `loginctl lock-session` has a session to lock: logind must
// know one for this process.
TEST_F(PowerEventsLogind, ASessionToLockIsOneLogindKnows) {
    EXPECT_FALSE(logindKnowsSessionOfThisProcess()) << "no logind on the bus";
    ASSERT_TRUE(logind.start());
    EXPECT_FALSE(logindKnowsSessionOfThisProcess()) << "this process in no session";
    logind.knowCallerSession(true);
    EXPECT_TRUE(logindKnowsSessionOfThisProcess());
}

}  // namespace
}  // namespace zorv::testing
