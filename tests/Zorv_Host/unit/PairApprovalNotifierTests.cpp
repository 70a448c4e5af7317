#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Zorv_Host/Services/PairApprovalNotifier.hpp"

namespace zorv {
namespace {

class PairApprovalNotifierTest : public ::testing::Test {
protected:
    void drain() {
        io_.restart();
        io_.poll();
    }
    std::shared_ptr<FakeUserNotificationCenter> center_ = std::make_shared<FakeUserNotificationCenter>();
    boost::asio::io_context io_;
    std::shared_ptr<PairApprovalNotifier> notifier_ = PairApprovalNotifier::create(io_.get_executor(), center_);
};

TEST_F(PairApprovalNotifierTest, FirstRequestAsksForPermissionAndPostsOnlyWhenGranted) {
    center_->grantOnRequest = false;
    notifier_->pairRequestPending("iPad", "s0");
    drain();
    EXPECT_EQ(center_->authorizationRequests, 1);
    EXPECT_TRUE(center_->shown.empty());
    EXPECT_TRUE(notifier_->postedIdentifiers().empty());

    // Denied now: nothing is asked or shown again.
    notifier_->pairRequestPending("iPad", "s0");
    drain();
    EXPECT_EQ(center_->authorizationRequests, 1);
    EXPECT_TRUE(center_->shown.empty());

    center_->status = NotificationAuthorization::notDetermined;
    center_->grantOnRequest = true;
    notifier_->pairRequestPending("iPad", "s1");
    drain();
    ASSERT_EQ(center_->shown.size(), 1u);
    EXPECT_EQ(center_->shown[0], (NotificationRequest{"zorv.host.pair-approval.s1", "Connection request from iPad",
                                                      "Open Zorv Host to approve this device.", true}));
}

TEST_F(PairApprovalNotifierTest, ClearingRemovesEveryPostedNoticeAndOnlyThose) {
    center_->status = NotificationAuthorization::provisional;
    center_->add({"other.app.notice", "t", "b", false});
    notifier_->pairRequestPending("iPad", "s1");
    notifier_->pairRequestPending("Phone", "s2");
    // Cleared before the postings ran: they still go first, and are removed.
    notifier_->pairRequestCleared();
    drain();
    ASSERT_EQ(center_->removals.size(), 1u);
    EXPECT_EQ(center_->removals[0], (std::vector<std::string>{"zorv.host.pair-approval.s1", "zorv.host.pair-approval.s2"}));
    ASSERT_EQ(center_->shown.size(), 1u);
    EXPECT_EQ(center_->shown[0].identifier, "other.app.notice");

    notifier_->pairRequestCleared();  // nothing posted since
    drain();
    EXPECT_EQ(center_->removals.size(), 1u);

    // A notice whose adding failed is still removed by the next clear.
    center_->failAdd = true;
    notifier_->pairRequestPending("iPad", "s3");
    notifier_->pairRequestCleared();
    drain();
    ASSERT_EQ(center_->removals.size(), 2u);
    EXPECT_EQ(center_->removals[1], (std::vector<std::string>{"zorv.host.pair-approval.s3"}));
}

TEST_F(PairApprovalNotifierTest, ClicksOnOurNoticesOpenTheApprovals) {
    int opened = 0, replaced = 0;
    center_->click("zorv.host.pair-approval.s1");  // not installed yet
    notifier_->install([&] { ++opened; });
    notifier_->install([&] { ++replaced; });
    EXPECT_TRUE(notifier_->installed());
    center_->click("zorv.host.pair-approval.s1");
    center_->click("com.example.other");
    drain();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(replaced, 1);
}

}  // namespace
}  // namespace zorv
