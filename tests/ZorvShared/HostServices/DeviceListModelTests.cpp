// The registered-device list: its refresh states against a scripted backend, its words and counts,
// its row menus, and its actions with their confirmations, busy markers and failures.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ZorvShared/HostServices/DeviceListModel.hpp"
#include "support/hosts/TestDevices.hpp"

namespace zorv {
namespace {

using std::chrono::seconds;
using Entry = DeviceListModel::MenuEntry;
using Section = DeviceListModel::Section;
const wire::Date kListNow = wire::Date(seconds(1'800'000'000));

// One group per device unless a physical key joins them.
RegisteredDeviceDisplayGroup groupOf(std::vector<Device> devices) {
    for (auto& d : devices) d.physicalDeviceKey = "machine";
    auto groups = registeredDeviceDisplayGroups(devices, std::nullopt);
    EXPECT_EQ(groups.size(), 1u);
    return groups.at(0);
}

std::string groupIds(const DeviceListModel::State& state) {
    std::string out;
    for (const auto& g : state.deviceGroups) out += (out.empty() ? "" : ",") + g.representative.id;
    return out;
}

// A backend whose calls wait until the test answers them, unless told to answer at once.
class DeviceListModelTest : public ::testing::Test {
protected:
    using ListAnswer = APIResult<std::vector<Device>>;
    struct Held {
        std::shared_ptr<boost::asio::steady_timer> gate;
        std::optional<ListAnswer> answer;
    };
    boost::asio::io_context io;
    DeviceListModel::Cache cache;
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<Held>> heldLists;
    std::optional<ListAnswer> listAnswer;  // set: list calls answer at once
    std::optional<ZorvAPIError> actionFailure;
    std::vector<std::shared_ptr<Held>> heldActions;
    bool holdActions = false;
    int signOutSelfCalls = 0;

    Task<void> wait(std::shared_ptr<Held> held) {
        boost::system::error_code cancelled;
        co_await held->gate->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
    }
    std::shared_ptr<Held> hold(std::vector<std::shared_ptr<Held>>& into) {
        auto held = std::make_shared<Held>();
        held->gate = std::make_shared<boost::asio::steady_timer>(io, boost::asio::steady_timer::time_point::max());
        into.push_back(held);
        return held;
    }
    template <class T>
    Task<APIResult<T>> action(std::string call, T ok) {
        calls.push_back(std::move(call));
        if (holdActions) co_await wait(hold(heldActions));
        if (actionFailure) co_return fail(*actionFailure);
        co_return ok;
    }

    std::shared_ptr<DeviceListModel> makeModel(std::optional<std::string> current = std::nullopt) {
        DeviceListModel::Api api;
        api.listDevices = [this]() -> Task<ListAnswer> {
            calls.push_back("list");
            if (listAnswer) co_return *listAnswer;
            auto held = hold(heldLists);
            co_await wait(held);
            co_return *held->answer;
        };
        api.updateTrust = [this](std::string id, DeviceTrustStatus s) {
            return action("trust:" + id + ":" + std::string(enumName(s)), Device{});
        };
        api.revoke = [this](std::string id) { return action("revoke:" + id, api::RevokeResponse{true, 1, true}); };
        api.kick = [this](std::string id) { return action("kick:" + id, api::KickResponse{true, true}); };
        return DeviceListModel::create(io.get_executor(), api, std::move(current), [this] { ++signOutSelfCalls; },
                                       cache);
    }
    void answerList(std::size_t index, ListAnswer answer) {
        heldLists.at(index)->answer = std::move(answer);
        heldLists.at(index)->gate->cancel();
        settle();
    }
    void releaseAction(std::size_t index) {
        heldActions.at(index)->gate->cancel();
        settle();
    }
    void settle() {
        io.restart();
        io.poll();
    }
};

TEST_F(DeviceListModelTest, FirstShowingLoadsThenShowsRowsOrTheEmptyState) {
    auto model = makeModel();
    EXPECT_EQ(model->state().section(), Section::loading);
    model->startRefresh();
    settle();
    EXPECT_EQ(model->state().section(), Section::loading);
    answerList(0, ListAnswer(std::vector<Device>{testDevice("a"), testDevice("b")}));
    EXPECT_EQ(model->state().section(), Section::list);
    EXPECT_FALSE(model->state().loading);
    EXPECT_EQ(groupIds(model->state()), "a,b");
    EXPECT_EQ(cache.deviceGroups, model->state().deviceGroups);

    // A failure keeps the rows and the cache and adds the line; the next success removes it.
    listAnswer = ListAnswer(fail(ZorvAPIError::badStatus(500, "down")));
    model->startRefresh();
    settle();
    EXPECT_EQ(model->state().error, "Couldn't refresh devices. Click Refresh to retry.");
    EXPECT_EQ(groupIds(model->state()), "a,b");
    EXPECT_EQ(cache.deviceGroups.size(), 2u);
    listAnswer = ListAnswer(std::vector<Device>{});
    model->startRefresh();
    settle();
    EXPECT_EQ(model->state().error, std::nullopt);
    EXPECT_EQ(model->state().section(), Section::empty);

    // No rows and a failure: the empty state with the line, not the progress row.
    listAnswer = ListAnswer(fail(ZorvAPIError::unauthorised()));
    model->startRefresh();
    settle();
    EXPECT_EQ(model->state().section(), Section::empty);
    EXPECT_TRUE(model->state().error.has_value());
}

TEST_F(DeviceListModelTest, CachedRowsShowAtOnceWithoutTheProgressRow) {
    cache.deviceGroups = registeredDeviceDisplayGroups({testDevice("old")}, std::nullopt);
    auto model = makeModel();
    EXPECT_EQ(model->state().section(), Section::list);
    model->startRefresh();
    settle();
    EXPECT_EQ(model->state().section(), Section::list);
    EXPECT_EQ(groupIds(model->state()), "old");
    answerList(0, ListAnswer(std::vector<Device>{testDevice("new")}));
    EXPECT_EQ(groupIds(model->state()), "new");
    // A new list after the model is gone writes nothing.
    model->startRefresh();
    settle();
    model.reset();
    answerList(1, ListAnswer(std::vector<Device>{}));
    EXPECT_EQ(cache.deviceGroups.size(), 1u);
}

TEST_F(DeviceListModelTest, OverlappingRefreshesNeverShowAnOlderList) {
    auto model = makeModel();
    model->startRefresh();  // shown on screen
    model->startRefresh();  // pulled
    settle();
    ASSERT_EQ(heldLists.size(), 2u);
    // The later request answers first; the earlier answer, a success or a failure, is then stale.
    answerList(1, ListAnswer(std::vector<Device>{testDevice("newer")}));
    answerList(0, ListAnswer(std::vector<Device>{testDevice("older")}));
    EXPECT_EQ(groupIds(model->state()), "newer");
    EXPECT_EQ(cache.deviceGroups.at(0).representative.id, "newer");

    model->startRefresh();
    model->startRefresh();
    settle();
    answerList(3, ListAnswer(std::vector<Device>{testDevice("latest")}));
    answerList(2, ListAnswer(fail(ZorvAPIError::unauthorised())));
    EXPECT_EQ(groupIds(model->state()), "latest");
    EXPECT_EQ(model->state().error, std::nullopt);

    // In order, each answer shows.
    model->startRefresh();
    model->startRefresh();
    settle();
    answerList(4, ListAnswer(std::vector<Device>{testDevice("first")}));
    EXPECT_EQ(groupIds(model->state()), "first");
    answerList(5, ListAnswer(std::vector<Device>{testDevice("second")}));
    EXPECT_EQ(groupIds(model->state()), "second");
}

TEST(DeviceListPresentation, CountsBadgesAndSubtitles) {
    auto revoked = testDevice("c", DeviceKind::clientMac);
    revoked.authRevokedAt = kListNow;
    auto seen = testDevice("s");
    seen.lastSeenAt = kListNow - seconds(300);
    seen.modelIdentifier = "Mac14,2";
    auto emptyModel = testDevice("e");
    emptyModel.modelIdentifier = "";
    const auto trustedPending =
        groupOf({testDevice("h"), testDevice("c", DeviceKind::clientMac, DeviceTrustStatus::pending)});
    const auto partlyOut =
        groupOf({testDevice("h", DeviceKind::hostMac, DeviceTrustStatus::trusted, true), revoked});
    const auto threeKinds = groupOf(
        {testDevice("p", DeviceKind::clientIOS), testDevice("c", DeviceKind::clientMac), testDevice("h")});
    using B = DeviceListPresentation::Badge;
    struct Row {
        const char* name;
        RegisteredDeviceDisplayGroup group;
        bool current;
        std::vector<B> badges;
        std::string subtitle;
    };
    const Row rows[] = {
        {"trusted and pending",
         trustedPending,
         false,
         {{"Mixed trust", ZorvStatusTone::warning, {}}, {"Offline", ZorvStatusTone::offline, {}}},
         "Host computer and Mac client"},
        {"one signed out, one online, this device",
         partlyOut,
         true,
         {{"This device", ZorvStatusTone::accent, SymbolName("checkmark.seal.fill")},
          {"Partly signed out", ZorvStatusTone::warning, SymbolName("rectangle.portrait.and.arrow.right")},
          {"Trusted", ZorvStatusTone::success, {}},
          {"Online", ZorvStatusTone::success, {}}},
         // This machine's own host is this computer's, whatever the device kind says.
         "Host on this computer and Mac client"},
        {"all signed out and blocked",
         groupOf({[&] {
             auto d = testDevice("b", DeviceKind::hostWindows, DeviceTrustStatus::blocked);
             d.authRevokedAt = kListNow;
             return d;
         }()}),
         false,
         {{"Signed out", ZorvStatusTone::offline, SymbolName("rectangle.portrait.and.arrow.right")},
          {"Blocked", ZorvStatusTone::danger, {}},
          {"Offline", ZorvStatusTone::offline, {}}},
         "Host Windows"},
        {"three kinds",
         threeKinds,
         false,
         {{"Trusted", ZorvStatusTone::success, {}}, {"Offline", ZorvStatusTone::offline, {}}},
         "Host computer, Mac client, and iPhone"},
        {"model and last seen",
         groupOf({seen}),
         false,
         {{"Trusted", ZorvStatusTone::success, {}}, {"Offline", ZorvStatusTone::offline, {}}},
         "Host computer \u00B7 Mac14,2 \u00B7 seen 5 min. ago"},
        {"an empty model and no time: the roles alone",
         groupOf({emptyModel}),
         false,
         {{"Trusted", ZorvStatusTone::success, {}}, {"Offline", ZorvStatusTone::offline, {}}},
         "Host computer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DeviceListPresentation::statusBadges(row.group, row.current), row.badges);
        EXPECT_EQ(DeviceListPresentation::subtitle(row.group, kListNow, row.current, "en_US"), row.subtitle);
    }
    const std::tuple<DeviceKind, const char*, const char*> words[] = {
        {DeviceKind::hostMac, "host", "Host computer"},
        {DeviceKind::hostWindows, "Windows host", "Host Windows"},
        {DeviceKind::clientMac, "Mac", "Mac client"},
        {DeviceKind::clientIOS, "iPhone", "iPhone"},
        {DeviceKind::clientIPadOS, "iPad", "iPad"},
        {DeviceKind::clientAndroid, "Android", "Android"},
        {DeviceKind::clientWindows, "Windows", "Windows client"}};
    for (const auto& [kind, word, role] : words) {
        EXPECT_EQ(DeviceListPresentation::kindWord(kind), word);
        EXPECT_EQ(DeviceListPresentation::roleLabel(kind), role);
    }
    auto noKinds = groupOf({testDevice("x", DeviceKind::clientAndroid)});
    noKinds.kinds.clear();
    EXPECT_EQ(DeviceListPresentation::roleSummary(noKinds), "Android");

    DeviceListModel::State state;
    using M = DeviceListPresentation::SummaryMetric;
    state.deviceGroups = {trustedPending, threeKinds};
    EXPECT_EQ(
        DeviceListPresentation::summaryMetrics(state),
        (std::vector<M>{{"trusted", "Trusted", "checkmark.shield.fill", ZorvStatusTone::success, 1},
                        {"pending", "Pending", "hourglass", ZorvStatusTone::warning, 1},
                        {"online", "Online", "dot.radiowaves.left.and.right", ZorvStatusTone::accent, 0}}));
    state.deviceGroups.push_back(partlyOut);
    const auto metrics = DeviceListPresentation::summaryMetrics(state);
    ASSERT_EQ(metrics.size(), 4u);
    EXPECT_EQ(metrics[2].value, 1);
    EXPECT_EQ(metrics[3], (M{"signedOut", "Signed out", "rectangle.portrait.and.arrow.right",
                             ZorvStatusTone::offline, 1}));
}

// A list the backend could not refresh shows its rows as last seen: no row and no count reads a live
// "Online" (the window around it knows the backend is gone); the next refresh that works shows the
// presence again.
TEST_F(DeviceListModelTest, AListThatCouldNotBeRefreshedShowsNoLivePresence) {
    const auto self = testDevice("me", DeviceKind::hostMac, DeviceTrustStatus::trusted, true);
    const auto phone = testDevice("p", DeviceKind::clientIOS, DeviceTrustStatus::trusted, true);
    auto model = makeModel("me");
    // Each row's presence badge (with its tone: "+" success, "-" offline) and the online count.
    const auto presence = [&] {
        std::string out;
        for (const auto& group : model->state().deviceGroups) {
            const auto badges =
                DeviceListPresentation::statusBadges(group, model->isCurrent(group), model->state().stale);
            out += group.representative.id + ":" + badges.back().label +
                   (badges.back().tone == ZorvStatusTone::success ? "+" : "-") + ";";
        }
        const auto metrics = DeviceListPresentation::summaryMetrics(model->state());
        return out + metrics[2].title + "=" + std::to_string(metrics[2].value);
    };
    const struct {
        const char* what;
        ListAnswer answer;
        const char* shown;
    } steps[] = {
        {"listed", ListAnswer(std::vector<Device>{self, phone}), "me:Online+;p:Online+;Online=2"},
        {"backend gone",
         ListAnswer(fail(ZorvAPIError::transport(http::Error{http::ErrorKind::cannotConnect, "refused"}))),
         "me:Last seen online-;p:Last seen online-;Last seen online=2"},
        {"backend back", ListAnswer(std::vector<Device>{self, phone}), "me:Online+;p:Online+;Online=2"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        listAnswer = step.answer;
        model->startRefresh();
        settle();
        EXPECT_EQ(presence(), step.shown);
    }
}

std::string describeMenu(const std::vector<DeviceListModel::MenuSection>& menu) {
    std::string out;
    for (const auto& section : menu) {
        out += "[" + section.title + "]";
        for (const auto& e : section.entries)
            out += " " + e.label + (e.destructive ? "!" : "") + (e.enabled ? "" : "(off)") + "@" + e.device.id;
        out += ";";
    }
    return out;
}

TEST_F(DeviceListModelTest, RowMenus) {
    auto revoked = testDevice("r", DeviceKind::clientIOS, DeviceTrustStatus::blocked, true);
    revoked.authRevokedAt = kListNow;
    const auto self = testDevice("me");
    struct Row {
        const char* name;
        std::optional<std::string> current;
        std::vector<Device> devices;
        const char* menu;
    };
    const Row rows[] = {
        {"this host alone", "me", {self}, "[] Sign out this host!@me;"},
        {"this host and its client app",
         "me",
         {self, testDevice("c", DeviceKind::clientMac)},
         "[] Sign out this host!@me;[Mac client] Block device!@c Sign out device!@c;"},
        {"no current device: a single device without a section",
         std::nullopt,
         {testDevice("p", DeviceKind::hostWindows, DeviceTrustStatus::pending)},
         "[] Trust device@p Block device!@p Sign out device!@p;"},
        {"current id on another machine",
         "elsewhere",
         {revoked},
         "[] Trust device@r Kick offline@r Signed out(off)@r;"},
        {"two devices, no current",
         std::nullopt,
         {testDevice("h", DeviceKind::hostMac, DeviceTrustStatus::trusted, true), revoked},
         "[Host computer] Block device!@h Kick offline@h Sign out device!@h;"
         "[iPhone] Trust device@r Kick offline@r Signed out(off)@r;"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto model = makeModel(row.current);
        EXPECT_EQ(describeMenu(model->actionMenu(groupOf(row.devices))), row.menu);
    }
    auto model = makeModel("me");
    model->choose(model->actionMenu(groupOf({self}))[0].entries[0]);
    settle();
    EXPECT_EQ(signOutSelfCalls, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(model->state().busyDeviceIds.empty());
}

TEST_F(DeviceListModelTest, ActionsConfirmMarkBusyAndRefresh) {
    listAnswer = ListAnswer(
        std::vector<Device>{testDevice("p", DeviceKind::clientIOS, DeviceTrustStatus::pending, true)});
    auto model = makeModel();
    model->startRefresh();
    settle();
    calls.clear();
    const auto group = model->state().deviceGroups.at(0);
    const auto entries = DeviceListModel::deviceActions(group.devices[0]);
    ASSERT_EQ(entries.size(), 4u);  // trust, block, kick, sign out

    // Trusting: at once, the row busy until the refresh after it has ended.
    holdActions = true;
    model->choose(entries[0]);
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"trust:p:trusted"}));
    EXPECT_TRUE(model->state().isBusy(group));
    // A second action on the busy device starts nothing.
    model->choose(entries[2]);
    model->handleTrustAction(DeviceListModel::TrustMenuAction::trust, group.devices[0]);
    settle();
    EXPECT_EQ(calls.size(), 1u);
    releaseAction(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"trust:p:trusted", "list"}));
    EXPECT_FALSE(model->state().isBusy(group));
    holdActions = false;
    calls.clear();

    // Blocking waits for its dialog; cancelling changes nothing.
    model->choose(entries[1]);
    const auto confirmation = model->state().pendingTrustConfirmation;
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->id, "block:p");
    EXPECT_EQ(confirmation->title, "Block Name p?");
    EXPECT_EQ(confirmation->message,
              "Name p will not be able to start or receive Zorv sessions until you trust it again. "
              "The server will revoke its refresh tokens and kick it offline.");
    EXPECT_EQ(confirmation->confirmLabel, "Block device");
    model->dismissTrustConfirmation();
    settle();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(model->state().pendingTrustConfirmation);
    model->choose(entries[1]);
    model->confirmTrustChange(*model->state().pendingTrustConfirmation);
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"trust:p:blocked", "list"}));
    EXPECT_FALSE(model->state().pendingTrustConfirmation);
    calls.clear();

    // Signing out, likewise.
    model->choose(entries[3]);
    ASSERT_TRUE(model->state().pendingRevoke);
    model->dismissRevoke();
    EXPECT_FALSE(model->state().pendingRevoke);
    model->choose(entries[3]);
    model->confirmRevoke(*model->state().pendingRevoke);
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"revoke:p", "list"}));
    EXPECT_FALSE(model->state().pendingRevoke);
    calls.clear();

    // A failed kick: the line, the marker gone, no refresh; a later success clears the line.
    actionFailure = ZorvAPIError::badStatus(503, "busy");
    model->choose(entries[2]);
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"kick:p"}));
    ASSERT_TRUE(model->state().error);
    EXPECT_EQ(model->state().error->rfind("Kick failed: ", 0), 0u) << *model->state().error;
    EXPECT_NE(model->state().error->find("503"), std::string::npos) << *model->state().error;
    EXPECT_FALSE(model->state().isBusy(group));
    actionFailure.reset();
    model->choose(entries[2]);
    settle();
    EXPECT_EQ(model->state().error, std::nullopt);

    for (const auto& [run, prefix] : std::vector<std::pair<std::function<void()>, std::string>>{
             {[&] { model->choose(entries[0]); }, "Trust update failed: "},
             {[&] { model->confirmRevoke(group.devices[0]); }, "Revoke failed: "}}) {
        actionFailure = ZorvAPIError::unauthorised();
        run();
        settle();
        ASSERT_TRUE(model->state().error);
        EXPECT_EQ(model->state().error->rfind(prefix, 0), 0u) << *model->state().error;
    }
}

TEST_F(DeviceListModelTest, BusyMarkersArePerDevice) {
    listAnswer = ListAnswer(
        std::vector<Device>{testDevice("a", DeviceKind::hostMac, DeviceTrustStatus::pending, true),
                            testDevice("b", DeviceKind::hostMac, DeviceTrustStatus::pending, true)});
    auto model = makeModel();
    model->startRefresh();
    settle();
    const auto groups = model->state().deviceGroups;
    ASSERT_EQ(groups.size(), 2u);
    holdActions = true;
    model->handleTrustAction(DeviceListModel::TrustMenuAction::trust, groups[0].devices[0]);
    model->choose(DeviceListModel::deviceActions(groups[1].devices[0])[2]);  // kick b
    settle();
    EXPECT_TRUE(model->state().isBusy(groups[0]));
    EXPECT_TRUE(model->state().isBusy(groups[1]));
    // b ends first; a's row stays busy until its own action ends.
    releaseAction(1);
    EXPECT_TRUE(model->state().isBusy(groups[0]));
    EXPECT_FALSE(model->state().isBusy(groups[1]));
    releaseAction(0);
    EXPECT_FALSE(model->state().isBusy(groups[0]));
}

}  // namespace
}  // namespace zorv
