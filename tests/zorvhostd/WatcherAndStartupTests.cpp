// Reachability watcher, heartbeat and start-up, with a scripted reachability source.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <deque>

#include "zorvhostd/Daemon.hpp"
#include "zorvhostd/Heartbeat.hpp"
#include "zorvhostd/NetlinkReachability.hpp"
#include "zorvhostd/ReachabilityWatcher.hpp"
#include "zorvhostd/RelayClient.hpp"
#include "zorvhostd/support/FakeRelay.hpp"
#include "zorvhostd/support/TestSupport.hpp"

namespace zorv::hostd {
namespace {

using namespace std::chrono_literals;

struct ScriptedSource {
    std::deque<ReachabilityMonitor::SetupFailure> failures;
    std::optional<std::uint32_t> flags;
    std::function<void(std::uint32_t)> onFlags;
    int starts = 0;
    int stops = 0;
};

class ScriptedMonitor final : public ReachabilityMonitor {
public:
    explicit ScriptedMonitor(std::shared_ptr<ScriptedSource> source) : source_(std::move(source)) {}
    std::optional<SetupFailure> start(std::function<void(std::uint32_t)> onFlags) override {
        ++source_->starts;
        if (!source_->failures.empty()) {
            auto failure = source_->failures.front();
            source_->failures.pop_front();
            return failure;
        }
        source_->onFlags = std::move(onFlags);
        return std::nullopt;
    }
    std::optional<std::uint32_t> currentFlags() override { return source_->flags; }
    void stop() override { ++source_->stops; }

private:
    std::shared_ptr<ScriptedSource> source_;
};

class WatcherTest : public ::testing::Test {
protected:
    std::shared_ptr<ReachabilityWatcher> makeWatcher() {
        auto watcher = std::make_shared<ReachabilityWatcher>(clock, std::make_unique<ScriptedMonitor>(source),
                                                             "relay.example");
        watcher->setOnBecameReachable([this] { ++callbacks; });
        return watcher;
    }
    VirtualClock clock;
    test::LogCapture log;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    int callbacks = 0;
};

TEST_F(WatcherTest, FlagsDecideReachabilityAndOnlyChangesAreReported) {
    auto watcher = makeWatcher();
    struct Case {
        std::uint32_t flags;
        bool reachable;
        std::string line;  // empty: no line expected (no change)
        int callbacks;
    };
    const std::vector<Case> cases = {
        {0x2, true, "network UP — relay.example reachable (flags=0x2)", 1},         {0x40002, true, "", 1},
        {0x6, false, "network DOWN — relay.example unreachable (flags=0x6)", 1},    {0x0, false, "", 1},
        {0x40002, true, "network UP — relay.example reachable (flags=0x40002)", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        auto before = log.lines().size();
        watcher->handle(c.flags);
        EXPECT_EQ(watcher->lastReachable(), c.reachable);
        EXPECT_EQ(callbacks, c.callbacks);
        auto lines = log.lines();
        if (c.line.empty()) {
            EXPECT_EQ(lines.size(), before);
        } else {
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back().text, c.line);
            EXPECT_TRUE(lines.back().toStderr);
        }
    }
}

TEST_F(WatcherTest, SetupFailuresBackOffAndASuccessResetsTheWait) {
    using F = ReachabilityMonitor::SetupFailure;
    source->failures = {F::create, F::create, F::callback, F::schedule,
                        F::create, F::create, F::create,   F::create};
    source->flags = 0x2;
    auto watcher = makeWatcher();
    watcher->start();
    const std::vector<int> waits = {1, 2, 4, 8, 16, 32, 60, 60};
    for (std::size_t k = 0; k < waits.size(); ++k) {
        SCOPED_TRACE(k);
        auto last = log.lines().back();
        EXPECT_FALSE(last.toStderr);
        EXPECT_EQ(last.level, LogLevel::error);
        EXPECT_NE(last.text.find("— retrying in " + std::to_string(waits[k]) + "s"), std::string::npos)
            << last.text;
        ASSERT_EQ(clock.nextDelay(), Millis(waits[k] * 1000));
        clock.advance(Millis(waits[k] * 1000));
    }
    EXPECT_TRUE(log.contains(
        "reachability create failed for relay.example (network stack not ready?) — retrying in 1s"));
    EXPECT_TRUE(log.contains("reachability SetCallback failed — retrying in 4s"));
    EXPECT_TRUE(log.contains("reachability SetDispatchQueue failed — retrying in 8s"));
    EXPECT_TRUE(log.contains("reachability watcher started for relay.example"));
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(source->starts, 9);

    // Flags reported later by the source reach the watcher; a later failure waits 1 s again.
    source->onFlags(0x0);
    EXPECT_EQ(watcher->lastReachable(), false);
    source->failures = {F::create};
    source->flags.reset();
    watcher->start();
    EXPECT_EQ(clock.nextDelay(), 1000ms);
    clock.advance(1s);
    EXPECT_TRUE(log.contains(
        "reachability initial flags unavailable for relay.example (will report on first callback)"));
}

TEST(Heartbeat, LogsOnlyToTheSystemLogEveryInterval) {
    VirtualClock clock;
    test::LogCapture log;
    auto heartbeat = std::make_shared<Heartbeat>(clock, 300s);
    heartbeat->start();
    clock.advance(299s);
    EXPECT_TRUE(log.lines().empty());
    clock.advance(1s);
    clock.advance(300s);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(lines[0].text, "heartbeat #1 — zorvhostd alive (pid " + pid + ")");
    EXPECT_EQ(lines[1].text, "heartbeat #2 — zorvhostd alive (pid " + pid + ")");
    EXPECT_FALSE(lines[0].toStderr);
    EXPECT_EQ(lines[0].level, LogLevel::info);
}

// A busy io thread: every timer fires a fixed time after it was due.
class LateClock final : public Clock {
public:
    LateClock(VirtualClock& base, Millis lateness) : base_(base), lateness_(lateness) {}
    std::unique_ptr<Timer> schedule(Millis delay, std::function<void()> fn) override {
        return base_.schedule(delay + lateness_, std::move(fn));
    }
    Millis now() const override { return base_.now(); }

private:
    VirtualClock& base_;
    Millis lateness_;
};

// Late beats do not push the schedule back: the n-th stays due at n intervals (each one 40 s late
// here), where re-arming a full interval after each beat would fall behind by 40 s a beat.
TEST(Heartbeat, KeepsItsScheduleWhenBeatsRunLate) {
    VirtualClock base;
    LateClock clock(base, 40s);
    test::LogCapture log;
    auto heartbeat = std::make_shared<Heartbeat>(clock, 300s);
    heartbeat->start();
    base.advance(340s);
    EXPECT_EQ(heartbeat->beats(), 1u);
    base.advance(300s);
    EXPECT_EQ(heartbeat->beats(), 2u);
    base.advance(1200s);
    EXPECT_EQ(heartbeat->beats(), 6u);
    EXPECT_EQ(base.nextDelay(), 300s);
}

class StartupTest : public ::testing::Test {
protected:
    RelayConfig config() {
        RelayConfig c;
        c.relay = *RelayEndpoint::parse(relay.url());
        c.caFile = test::certPath("ca.pem");
        c.credentialPath = dir.file("zorvhostd-token.json");
        return c;
    }
    boost::asio::io_context io;
    VirtualClock clock{[this] {
        io.restart();
        io.poll();
    }};
    test::LogCapture log;
    test::TempDir dir;
    test::FakeRelay relay{true};
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
};

TEST_F(StartupTest, LaunchLineComesFirstAndTheNetworkReportMakesNoSecondAttempt) {
    source->flags = 0x2;
    test::writeFile(dir.file("zorvhostd-token.json"), R"({"deviceId":"dev-1","token":"t"})");
    Daemon daemon(io, clock, config(), std::make_unique<ScriptedMonitor>(source));
    daemon.start("");
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, "launch — pid " + std::to_string(::getpid()) + ", uid " +
                                 std::to_string(::getuid()) + ", path <unknown>, backend localhost");
    EXPECT_TRUE(log.contains("network UP — localhost reachable (flags=0x2)"));
    EXPECT_EQ(log.count("ws-connecting"), 1u);
    EXPECT_FALSE(log.contains("reachability reconnect requested"));
    EXPECT_TRUE(
        test::waitFor(io, [&] { return daemon.relayClient().phase() == RelayClient::Phase::connected; }));
    EXPECT_EQ(relay.connectionCount(), 1u);
}

TEST_F(StartupTest, NetworkDownAtStartStillTriesAndReconnectsWhenItReturns) {
    source->flags = 0x0;
    Daemon daemon(io, clock, config(), std::make_unique<ScriptedMonitor>(source));
    daemon.start("/usr/sbin/zorvhostd");
    EXPECT_TRUE(log.lines()[0].text.ends_with(", path /usr/sbin/zorvhostd, backend localhost"));
    EXPECT_TRUE(log.contains("network DOWN — localhost unreachable (flags=0x0)"));
    EXPECT_EQ(log.count("no-credential-idle"), 1u);
    test::writeFile(dir.file("zorvhostd-token.json"), R"({"deviceId":"dev-1","token":"t"})");
    source->onFlags(0x2);
    EXPECT_TRUE(log.contains("reachability up — reconnecting relay immediately (cancelling backoff wait)"));
    EXPECT_TRUE(
        test::waitFor(io, [&] { return daemon.relayClient().phase() == RelayClient::Phase::connected; }));
}

TEST(NetlinkReachability, ReportsTheCurrentState) {
    boost::asio::io_context io;
    auto loopback = makeNetlinkReachabilityMonitor(io, "localhost");
    EXPECT_FALSE(loopback->start([](std::uint32_t) {}));
    EXPECT_EQ(loopback->currentFlags().value_or(0) & 0x6, 0x2u);
    loopback->stop();
    // A real host's state depends on the machine's routes; reading it must work either way.
    auto remote = makeNetlinkReachabilityMonitor(io, "relay.example");
    EXPECT_FALSE(remote->start([](std::uint32_t) {}));
    EXPECT_TRUE(remote->currentFlags().has_value());
}

}  // namespace
}  // namespace zorv::hostd
