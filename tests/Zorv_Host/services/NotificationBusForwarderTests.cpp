// The session-bus notification forwarder: over a real (private) session bus with a test notification
// daemon, Notify calls made by another client become HostNotifications while the daemon still gets
// and answers every call; on virtual time with a fed monitor, the pace and the waiting line.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "Platform/Logger.hpp"
#include "Zorv_Host/Services/NotificationBusForwarder.hpp"
#include "support/session/TestNotificationDaemon.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using testing::NotifyingClient;
using testing::TestNotificationDaemon;
using Notification = ControlMessage::HostNotification;

class NotificationBusForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("ZORV_SESSION_BUS_UNAVAILABLE")) GTEST_SKIP() << why;
        ASSERT_TRUE(daemon_.start()) << "no session bus (run under tests/support/with-session-bus.sh)";
        ASSERT_TRUE(client_.connected());
        // A desktop entry that names an application whose calls carry no name of their own.
        data_ = std::filesystem::temp_directory_path() / ("zorv-notify-data-" + std::to_string(::getpid()));
        std::filesystem::create_directories(data_ / "applications");
        std::ofstream(data_ / "applications" / "org.example.Mail.desktop")
            << "[Desktop Entry]\nType=Application\nName=Example Mail\nExec=true\n";
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        forwarder_ =
            std::shared_ptr<NotificationForwarder>(makeNotificationForwarder(io_.get_executor(), clock_));
    }
    void TearDown() override {
        forwarder_.reset();
        std::error_code ec;
        std::filesystem::remove_all(data_, ec);
    }
    void start() {
        forwarder_->start([this](const Notification& n) { got_.push_back(n); });
    }
    // Runs the executor until `count` notifications arrived (10 s at most).
    bool receive(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (got_.size() < count && std::chrono::steady_clock::now() < deadline) io_.run_one_for(20ms);
        return got_.size() >= count;
    }

    TestNotificationDaemon daemon_;
    NotifyingClient client_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::filesystem::path data_;
    std::shared_ptr<NotificationForwarder> forwarder_;
    std::vector<Notification> got_;
};

TEST_F(NotificationBusForwarderTest, NotifyCallsBecomeNotificationsAndStillReachTheDaemon) {
    // Shown before the start: the backlog is never forwarded.
    ASSERT_TRUE(client_.notify("Mail", "Before", "not forwarded"));
    start();
    ASSERT_TRUE(forwarder_->isRunning());

    const auto first = client_.notify("Mail", "New mail", "From Ada", "org.example.Mail");
    const auto second = client_.notify("", "Meeting", "", "org.example.Mail");
    // Texts larger than the monitor takes: cut to fit, the body first, and the calls after it still arrive.
    ASSERT_TRUE(client_.notify("Flood", std::string(NotificationCallMonitor::kMaxTextBytes + 1, 'x'), "big"));
    ASSERT_TRUE(client_.notify("Empty", "", ""));  // nothing to show
    const auto third = client_.notify("Terminal", "Build done", "all tests passed");
    ASSERT_TRUE(first && second && third) << "the daemon did not answer";
    ASSERT_TRUE(receive(4)) << got_.size();
    EXPECT_EQ(got_[2].appName, "Flood");
    EXPECT_EQ(got_[2].title, std::string(NotificationCallMonitor::kMaxTextBytes - 5, 'x'));
    EXPECT_EQ(got_[2].body, std::nullopt);
    got_.erase(got_.begin() + 2);

    const double now = std::chrono::duration<double>(clock_->wall().time_since_epoch()).count();
    EXPECT_EQ(got_[0].appName, "Mail");
    EXPECT_EQ(got_[0].appBundleId, "org.example.Mail");
    EXPECT_EQ(got_[0].title, "New mail");
    EXPECT_EQ(got_[0].body, "From Ada");
    EXPECT_EQ(got_[0].subtitle, std::nullopt);
    EXPECT_DOUBLE_EQ(got_[0].deliveredAt, now);
    // No name in the call: the desktop entry's.
    EXPECT_EQ(got_[1].appName, "Example Mail");
    EXPECT_EQ(got_[1].title, "Meeting");
    EXPECT_EQ(got_[1].body, std::nullopt);
    EXPECT_EQ(got_[2].appName, "Terminal");
    EXPECT_EQ(got_[2].appBundleId, std::nullopt);
    std::set<std::string> ids;
    for (const auto& n : got_) ids.insert(n.id);
    EXPECT_EQ(ids.size(), 3u);
    for (const auto& id : ids) EXPECT_EQ(id.rfind("n_", 0), 0u) << id;

    // The monitor only watched: the daemon answered every call, the skipped ones included.
    EXPECT_EQ(daemon_.notices().size(), 6u);

    // Shown while stopped: never forwarded, also not after the next start.
    forwarder_->stop();
    EXPECT_FALSE(forwarder_->isRunning());
    ASSERT_TRUE(client_.notify("Mail", "While stopped", ""));
    got_.clear();
    start();
    ASSERT_TRUE(client_.notify("Mail", "After restart", ""));
    ASSERT_TRUE(receive(1));
    io_.poll();
    ASSERT_EQ(got_.size(), 1u);
    EXPECT_EQ(got_[0].title, "After restart");
}

// However long the texts, the notification arrives: whole up to the monitor's limit, beyond it cut
// to the limit (the body first, never inside a character) with a log line that says so.
TEST_F(NotificationBusForwarderTest, EveryTextSizeArrivesCutOnlyBeyondTheLimit) {
    std::vector<std::string> logs;
    Logger::setSinkForTesting([&](const LogRecord& r) { logs.push_back(r.message); });
    start();
    constexpr std::size_t kMax = NotificationCallMonitor::kMaxTextBytes;
    const std::string app = "Mail", title = "Big";
    const std::size_t room = kMax - app.size() - title.size();  // for the body
    for (const std::size_t size : {70'000ul, 450'000ul, 1'040'000ul, room, room + 1, 2'000'000ul}) {
        SCOPED_TRACE(size);
        got_.clear();
        logs.clear();
        std::string body(size, 'b');
        // A two-byte letter across the limit: the cut goes before it.
        if (size > room) body.replace(room - 1, 2, "\u00e9");
        ASSERT_TRUE(client_.notify(app, title, body));
        ASSERT_TRUE(receive(1)) << "the notification vanished";
        EXPECT_EQ(got_[0].title, title);
        if (size <= room) {
            EXPECT_EQ(got_[0].body, body);
            EXPECT_TRUE(logs.empty()) << logs.front();
        } else {
            EXPECT_EQ(got_[0].body, body.substr(0, room - 1));
            EXPECT_EQ(logs, (std::vector<std::string>{
                                "a notification of " + std::to_string(kMax - room + size) +
                                " bytes of text is cut to " + std::to_string(kMax - 1) + " bytes"}));
        }
    }
    Logger::setSinkForTesting({});
}

// A monitor the test feeds by hand.
class FedMonitor final : public NotificationCallMonitor {
public:
    explicit FedMonitor(Observer* slot, bool works) : slot_(slot), works_(works) {}
    bool start(Observer observer) override {
        if (works_) *slot_ = std::move(observer);
        return works_;
    }
    void stop() override { *slot_ = nullptr; }

private:
    Observer* slot_;
    bool works_;
};

class NotificationBusForwarderPaceTest : public ::testing::Test {
protected:
    void make(bool monitorWorks = true) {
        forwarder_ = std::make_unique<NotificationBusForwarder>(
            io_.get_executor(), clock_,
            [this, monitorWorks] { return std::make_unique<FedMonitor>(&observer_, monitorWorks); },
            [](const std::string&) { return std::nullopt; });
        forwarder_->start([this](const Notification& n) { got_.push_back(n); });
    }
    void show(int count) {
        for (int i = 0; i < count; ++i)
            observer_(ObservedNotification{"App", 0, "note " + std::to_string(shown_++), "", {}});
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (const auto& n : got_) t.push_back(*n.title);
        return t;
    }

    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    NotificationCallMonitor::Observer observer_;
    std::unique_ptr<NotificationBusForwarder> forwarder_;
    std::vector<Notification> got_;
    int shown_ = 0;
};

TEST_F(NotificationBusForwarderPaceTest, AtMostFiftyPerIntervalTheRestFollowInOrder) {
    make();
    show(120);
    EXPECT_EQ(got_.size(), 50u);
    clock_->advance(NotificationBusForwarder::kInterval, io_);
    EXPECT_EQ(got_.size(), 100u);
    clock_->advance(NotificationBusForwarder::kInterval, io_);
    ASSERT_EQ(got_.size(), 120u);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(titles()[static_cast<std::size_t>(i)], "note " + std::to_string(i));

    // A quiet interval later a new one goes out at once.
    clock_->advance(NotificationBusForwarder::kInterval, io_);
    show(1);
    EXPECT_EQ(got_.size(), 121u);

    // Stopping drops what waits.
    show(60);
    forwarder_->stop();
    clock_->advance(NotificationBusForwarder::kInterval, io_);
    EXPECT_EQ(got_.size(), 121u + 49u);
}

TEST_F(NotificationBusForwarderPaceTest, TheWaitingLineIsBoundedAndAFailedMonitorLeavesForwardingOff) {
    make();
    show(
        static_cast<int>(NotificationBusForwarder::kPerInterval + NotificationBusForwarder::kMaxWaiting + 5));
    for (int i = 0; i < 30; ++i) clock_->advance(NotificationBusForwarder::kInterval, io_);
    EXPECT_EQ(got_.size(), NotificationBusForwarder::kPerInterval + NotificationBusForwarder::kMaxWaiting);
    EXPECT_EQ(*got_.back().title, "note " + std::to_string(NotificationBusForwarder::kPerInterval +
                                                           NotificationBusForwarder::kMaxWaiting - 1));

    std::vector<std::string> logs;
    Logger::setSinkForTesting([&](const LogRecord& r) { logs.push_back(r.message); });
    make(false);
    Logger::setSinkForTesting({});
    EXPECT_FALSE(forwarder_->isRunning());
    EXPECT_EQ(logs, (std::vector<std::string>{"notification monitor unavailable — forwarding disabled"}));
}

}  // namespace
}  // namespace zorv
