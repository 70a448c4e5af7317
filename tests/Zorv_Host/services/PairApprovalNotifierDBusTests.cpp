// The pair-approval notice over a real D-Bus session bus (private, from with-session-bus.sh), against
// a small notification daemon that owns org.freedesktop.Notifications in this process.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Zorv_Host/Services/PairApprovalNotifier.hpp"
#include "support/session/TestNotificationDaemon.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

using testing::TestNotificationDaemon;
constexpr const char* kPath = TestNotificationDaemon::kPath;
constexpr const char* kInterface = TestNotificationDaemon::kInterface;

class PairApprovalNotifierDBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("ZORV_SESSION_BUS_UNAVAILABLE")) GTEST_SKIP() << why;
        ASSERT_TRUE(daemon_.start()) << "no session bus (run under tests/support/with-session-bus.sh)";
        center_ = connectFreedesktopNotifications();
        ASSERT_TRUE(center_);
        notifier_ = PairApprovalNotifier::create(io_.get_executor(), center_);
        notifier_->install([this] { ++opened_; });
    }
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline) io_.run_one_for(20ms);
        return done();
    }

    TestNotificationDaemon daemon_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<UserNotificationCenter> center_;
    std::shared_ptr<PairApprovalNotifier> notifier_;
    int opened_ = 0;
};

TEST_F(PairApprovalNotifierDBusTest, PostsRemovesAndOpensApprovalsOnClick) {
    notifier_->pairRequestPending("iPad", "s1");
    notifier_->pairRequestPending("Phone", "s2");
    io_.poll();
    auto notices = daemon_.notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].appName, "Zorv Host");
    EXPECT_EQ(notices[0].summary, "Connection request from iPad");
    EXPECT_EQ(notices[0].body, "Open Zorv Host to approve this device.");
    EXPECT_EQ(notices[0].actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_FALSE(notices[0].soundName.empty());
    EXPECT_EQ(notices[1].summary, "Connection request from Phone");

    // Another client on the bus cannot fake a click: only the daemon's signals count.
    sd_bus* impostor = nullptr;
    ASSERT_GE(sd_bus_open_user(&impostor), 0);
    sd_bus_emit_signal(impostor, kPath, kInterface, "ActionInvoked", "us", notices[0].id, "default");
    sd_bus_flush(impostor);
    daemon_.click(notices[0].id);
    ASSERT_TRUE(runUntil([&] { return opened_ >= 1; }));
    sd_bus_flush_close_unref(impostor);
    io_.poll();
    EXPECT_EQ(opened_, 1);

    notifier_->pairRequestCleared();
    io_.poll();
    EXPECT_EQ(daemon_.closed(), (std::vector<std::uint32_t>{notices[0].id, notices[1].id}));
}

}  // namespace
}  // namespace zorv
