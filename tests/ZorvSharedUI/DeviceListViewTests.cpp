// The registered-device list widget over a scripted backend: what each state draws, the row menu
// with its sections, the busy row, and the block and sign-out dialogs.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <QAbstractButton>
#include <QAccessible>
#include <QMenu>
#include <QPointer>
#include <QMessageBox>
#include <QtTest/QTest>

#include "UiTestSupport.hpp"
#include "ZorvShared/HostServices/Views/DeviceListView.hpp"
#include "support/hosts/TestDevices.hpp"

namespace zorv {
namespace {

using uitest::named;

class DeviceListViewTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    DeviceListModel::Cache cache;
    std::vector<Device> devices;
    bool listFails = false;
    std::vector<std::string> calls;
    // While set, actions wait for the test to let them go.
    std::shared_ptr<boost::asio::steady_timer> actionGate;

    void SetUp() override { uitest::app(); }

    std::shared_ptr<DeviceListModel> makeModel(std::optional<std::string> current) {
        DeviceListModel::Api api;
        api.listDevices = [this]() -> Task<APIResult<std::vector<Device>>> {
            calls.push_back("list");
            if (listFails) co_return fail(ZorvAPIError::unauthorised());
            co_return devices;
        };
        api.updateTrust = [this](std::string id, DeviceTrustStatus s) -> Task<APIResult<Device>> {
            calls.push_back("trust:" + id + ":" + std::string(enumName(s)));
            if (auto gate = actionGate) {
                boost::system::error_code released;
                co_await gate->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, released));
            }
            co_return Device{};
        };
        api.revoke = [this](std::string id) -> Task<APIResult<api::RevokeResponse>> {
            calls.push_back("revoke:" + id);
            co_return api::RevokeResponse{true, 1, true};
        };
        api.kick = [this](std::string id) -> Task<APIResult<api::KickResponse>> {
            calls.push_back("kick:" + id);
            co_return fail(ZorvAPIError::badStatus(500, "down"));
        };
        return DeviceListModel::create(io.get_executor(), api, std::move(current), [] {}, cache);
    }
    void settle() {
        for (int i = 0; i < 4; ++i) {
            io.restart();
            io.poll();
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // The row's menu as the actions button fills it.
    static QStringList menuText(DeviceListView& view, const RegisteredDeviceDisplayGroup& group, QMenu& menu) {
        view.fillMenu(&menu, group);
        QStringList out;
        for (QAction* a : menu.actions()) out << (a->isSeparator() ? "[" + a->text() + "]" : a->text());
        return out;
    }
};

TEST_F(DeviceListViewTest, StatesRowsAndTheErrorLine) {
    auto model = makeModel("me");
    DeviceListView view(model, io.get_executor());
    settle();
    EXPECT_NE(named(&view, "device-list.loading"), nullptr);

    listFails = true;
    view.show();
    settle();
    EXPECT_EQ(named(&view, "device-list.loading"), nullptr);
    EXPECT_NE(named(&view, "device-list.empty"), nullptr);
    ASSERT_NE(named(&view, "device-list.error"), nullptr);
    EXPECT_EQ(named(&view, "device-list.error")->accessibleName(),
              "Couldn't refresh devices. Click Refresh to retry.");

    listFails = false;
    devices = {testDevice("me", DeviceKind::hostMac, DeviceTrustStatus::trusted, true, "machine-me"),
               testDevice("p", DeviceKind::clientIOS, DeviceTrustStatus::pending, false, "machine-p")};
    auto* refresh = named<QAbstractButton>(&view, "device-list.refresh");
    ASSERT_NE(refresh, nullptr);
    QTest::mouseClick(refresh, Qt::LeftButton);
    settle();
    EXPECT_EQ(named(&view, "device-list.error"), nullptr);
    EXPECT_EQ(named(&view, "device-list.empty"), nullptr);
    ASSERT_EQ(view.rows().size(), 2);
    EXPECT_EQ(view.rows()[0]->objectName(), "device-row.machine-me");
    EXPECT_EQ(named(&view, "summary.trusted")->accessibleName(), "Trusted 1");
    EXPECT_EQ(named(&view, "summary.online")->accessibleName(), "Online 1");
    EXPECT_EQ(named(&view, "summary.signedOut"), nullptr);
    EXPECT_NE(named(view.row("machine-p"), "actions"), nullptr);
}

// Assistive technology hears each row's mark as the kind of machine: a host of the account (which
// registers as "hostMac" whatever computer it runs on) as a host, a Mac client as a Mac.
TEST_F(DeviceListViewTest, MarksNameTheKindOfMachine) {
    devices = {testDevice("me", DeviceKind::hostMac, DeviceTrustStatus::trusted, true, "machine-me"),
               testDevice("h", DeviceKind::hostMac, DeviceTrustStatus::trusted, true, "machine-h"),
               testDevice("m", DeviceKind::clientMac, DeviceTrustStatus::trusted, false, "machine-m")};
    auto model = makeModel("me");
    DeviceListView view(model, io.get_executor());
    view.show();
    settle();
    const std::pair<const char*, const char*> marks[] = {
        {"machine-me", "Host"}, {"machine-h", "Host"}, {"machine-m", "Mac"}};
    for (const auto& [row, heard] : marks) {
        SCOPED_TRACE(row);
        ASSERT_NE(view.row(row), nullptr);
        QWidget* mark = named(view.row(row), "mark");
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->accessibleName().toStdString(), heard);
    }
}

TEST_F(DeviceListViewTest, MenuBusyRowAndDialogs) {
    devices = {testDevice("me", DeviceKind::hostMac, DeviceTrustStatus::trusted, false, "machine-me"),
               testDevice("p", DeviceKind::clientIOS, DeviceTrustStatus::pending, true, "machine-p")};
    devices[1].physicalDeviceKey = "machine-me";  // the phone and this host as one machine, for the sections
    auto model = makeModel("me");
    DeviceListView view(model, io.get_executor());
    view.show();
    settle();
    ASSERT_EQ(view.rows().size(), 1);
    const auto group = view.state().deviceGroups.at(0);
    QMenu menu;
    EXPECT_EQ(menuText(view, group, menu), (QStringList{"Sign out this host", "[iPhone]", "Trust device", "Block device",
                                                         "Kick offline", "Sign out device"}));

    // Trusting: the row shows progress instead of its menu until the action and its refresh end.
    actionGate = std::make_shared<boost::asio::steady_timer>(io, boost::asio::steady_timer::time_point::max());
    menu.findChild<QAction*>("action.Trust device.p")->trigger();
    settle();
    EXPECT_EQ(calls.back(), "trust:p:trusted");
    EXPECT_NE(named(view.row("machine-me"), "busy"), nullptr);
    EXPECT_EQ(named(view.row("machine-me"), "actions"), nullptr);
    actionGate->cancel();
    actionGate.reset();
    settle();
    EXPECT_EQ(calls.back(), "list");
    EXPECT_EQ(named(view.row("machine-me"), "busy"), nullptr);

    // Blocking opens its dialog; cancel changes nothing, the destructive button sends "blocked".
    menuText(view, view.state().deviceGroups.at(0), menu);
    menu.findChild<QAction*>("action.Block device.p")->trigger();
    settle();
    ASSERT_NE(view.trustConfirmation(), nullptr);
    ASSERT_TRUE(view.trustConfirmation()->isPresented());
    EXPECT_EQ(view.trustConfirmation()->dialog()->text(), "Block Name p?");
    EXPECT_EQ(view.trustConfirmation()->destructiveButton()->text(), "Block device");
    const auto before = calls.size();
    QTest::mouseClick(view.trustConfirmation()->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(calls.size(), before);
    EXPECT_FALSE(view.state().pendingTrustConfirmation);
    menuText(view, view.state().deviceGroups.at(0), menu);
    menu.findChild<QAction*>("action.Block device.p")->trigger();
    settle();
    ASSERT_NE(view.trustConfirmation(), nullptr);
    QTest::mouseClick(view.trustConfirmation()->destructiveButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(calls.at(before), "trust:p:blocked");
    EXPECT_FALSE(view.state().pendingTrustConfirmation);

    // Signing out, through its own dialog.
    menuText(view, view.state().deviceGroups.at(0), menu);
    menu.findChild<QAction*>("action.Sign out device.p")->trigger();
    settle();
    ASSERT_NE(view.revokeConfirmation(), nullptr);
    EXPECT_EQ(view.revokeConfirmation()->dialog()->text(), "Sign this device out?");
    EXPECT_EQ(view.revokeConfirmation()->dialog()->informativeText(),
              "Name p will be signed out immediately and removed from all active sessions.");
    EXPECT_EQ(view.revokeConfirmation()->destructiveButton()->text(), "Sign out Name p");
    QTest::mouseClick(view.revokeConfirmation()->destructiveButton(), Qt::LeftButton);
    settle();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "revoke:p"), calls.end());

    // A failed kick shows its line under the rows.
    menuText(view, view.state().deviceGroups.at(0), menu);
    menu.findChild<QAction*>("action.Kick offline.p")->trigger();
    settle();
    ASSERT_NE(named(&view, "device-list.error"), nullptr);
    // In words, not the error's internal form nor the server's answer.
    EXPECT_EQ(named(&view, "device-list.error")->accessibleName(),
              "Kick failed: The Zorv server had a problem (HTTP 500). Try again later.");
    EXPECT_EQ(view.rows().size(), 1);
}

// The rows are drawn anew whenever the list changes (a refresh's answer): the row's "⋯" button that
// had the keyboard before has it after, so Space opens that row's menu and Tab goes on from there.
TEST_F(DeviceListViewTest, TheKeyboardStaysOnARowButtonWhenTheListIsRedrawn) {
    devices = {testDevice("me", DeviceKind::hostMac, DeviceTrustStatus::trusted, true, "machine-me"),
               testDevice("p", DeviceKind::clientIOS, DeviceTrustStatus::pending, false, "machine-p")};
    auto model = makeModel("me");
    DeviceListView view(model, io.get_executor());
    view.show();
    settle();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_NE(view.row("machine-p"), nullptr);
    QWidget* button = named(view.row("machine-p"), "actions");
    ASSERT_NE(button, nullptr);
    named(&view, "device-list.refresh")->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < 10 && QApplication::focusWidget() != button; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), button);

    devices[1].online = true;
    const auto lists = std::count(calls.begin(), calls.end(), "list");
    view.withModel([](DeviceListModel& m) { m.startRefresh(); });
    settle();
    ASSERT_GT(std::count(calls.begin(), calls.end(), "list"), lists);
    ASSERT_NE(view.row("machine-p"), nullptr);
    QWidget* now = QApplication::focusWidget();
    EXPECT_EQ(now, named(view.row("machine-p"), "actions"))
        << "the keyboard is on " << (now ? now->objectName().toStdString() : std::string("nothing"));
}

// An action chosen from a row's "⋯" menu runs with a spinner in place of that button: the keyboard
// stays with the row it acted on (never on the next row's "⋯", whose menu may sign this computer
// out), comes back to the row's "⋯" when the action ends, and when the row itself has gone it goes
// where a removed row's keyboard goes, to the Tab stop at its place.
TEST_F(DeviceListViewTest, TheKeyboardStaysWithTheRowItActedOn) {
    devices = {testDevice("me", DeviceKind::hostMac, DeviceTrustStatus::trusted, true, "machine-me"),
               testDevice("p", DeviceKind::clientIOS, DeviceTrustStatus::pending, false, "machine-p"),
               testDevice("q", DeviceKind::clientIOS, DeviceTrustStatus::pending, false, "machine-q")};
    auto model = makeModel("me");
    DeviceListView view(model, io.get_executor());
    view.show();
    settle();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    const auto onRow = [&](const char* row) {
        QWidget* focus = QApplication::focusWidget();
        return focus && view.row(row) && view.row(row)->isAncestorOf(focus);
    };
    const auto focusName = [] {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return std::string("nothing");
        for (QWidget* w = focus; w; w = w->parentWidget())
            if (w->objectName().startsWith("device-row."))
                return w->objectName().toStdString() + "/" + focus->objectName().toStdString();
        return focus->objectName().toStdString();
    };
    for (const char* row : {"machine-p", "machine-q"}) {
        SCOPED_TRACE(row);
        const std::string id = row == std::string("machine-p") ? "p" : "q";
        QWidget* button = named(view.row(row), "actions");
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        actionGate =
            std::make_shared<boost::asio::steady_timer>(io, boost::asio::steady_timer::time_point::max());
        QMenu menu;
        view.fillMenu(&menu, *std::find_if(view.state().deviceGroups.begin(), view.state().deviceGroups.end(),
                                           [&](const auto& g) { return g.id == row; }));
        QAction* trust = menu.findChild<QAction*>(QString::fromStdString("action.Trust device." + id));
        ASSERT_NE(trust, nullptr);
        trust->trigger();
        settle();
        ASSERT_NE(named(view.row(row), "busy"), nullptr);
        EXPECT_TRUE(onRow(row)) << "while the action runs the keyboard is on " << focusName();
        actionGate->cancel();
        actionGate.reset();
        devices[row == std::string("machine-p") ? 1 : 2].trustStatus = DeviceTrustStatus::trusted;
        settle();
        ASSERT_EQ(named(view.row(row), "busy"), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), named(view.row(row), "actions"))
            << "after the action the keyboard is on " << focusName();
    }
    // The row goes away with the action's refresh: the keyboard goes to the Tab stop at its place.
    named(view.row("machine-p"), "actions")->setFocus(Qt::TabFocusReason);
    actionGate =
        std::make_shared<boost::asio::steady_timer>(io, boost::asio::steady_timer::time_point::max());
    QMenu menu;
    const auto& groups = view.state().deviceGroups;
    view.fillMenu(&menu, *std::find_if(groups.begin(), groups.end(),
                                       [](const auto& g) { return g.id == "machine-p"; }));
    ASSERT_NE(menu.findChild<QAction*>("action.Block device.p"), nullptr);
    menu.findChild<QAction*>("action.Block device.p")->trigger();
    settle();
    ASSERT_NE(view.trustConfirmation(), nullptr);
    QTest::mouseClick(view.trustConfirmation()->destructiveButton(), Qt::LeftButton);
    settle();
    QApplication::setActiveWindow(&view);
    EXPECT_TRUE(onRow("machine-p")) << "while the action runs the keyboard is on " << focusName();
    devices.erase(devices.begin() + 1);
    actionGate->cancel();
    actionGate.reset();
    settle();
    ASSERT_EQ(view.row("machine-p"), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), named(view.row("machine-q"), "actions"))
        << "the keyboard is on " << focusName();
}

// A screen reader drives the row menu through the accessibility interfaces alone: the actions
// button opens its menu by its ShowMenu action, the open menu is the button's child in the tree,
// its entries are read by their labels and pressed, and the block dialog's button confirms.
TEST_F(DeviceListViewTest, TheRowMenuIsOpenedReadAndChosenOverAccessibility) {
    devices = {testDevice("me", DeviceKind::hostMac, DeviceTrustStatus::trusted, true, "machine-me"),
               testDevice("p", DeviceKind::clientIOS, DeviceTrustStatus::pending, true, "machine-p")};
    auto model = makeModel("me");
    DeviceListView view(model, io.get_executor());
    view.show();
    settle();
    auto* button = named<QAbstractButton>(view.row("machine-p"), "actions");
    ASSERT_NE(button, nullptr);
    QAccessibleInterface* actions = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->text(QAccessible::Name), "Device actions for Name p");
    EXPECT_TRUE(actions->state().hasPopup);
    ASSERT_NE(actions->actionInterface(), nullptr);
    const QString showMenu = QAccessibleActionInterface::showMenuAction();
    ASSERT_TRUE(actions->actionInterface()->actionNames().contains(showMenu))
        << actions->actionInterface()->actionNames().join(", ").toStdString();
    EXPECT_EQ(actions->childCount(), 0);

    actions->actionInterface()->doAction(showMenu);
    settle();
    // The row's menu may be made anew (and this one deleted) once a choice closes it.
    QPointer<QMenu> menu = button->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible()) << "ShowMenu opened nothing";
    ASSERT_EQ(actions->childCount(), 1);
    QAccessibleInterface* shown = actions->child(0);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->object(), menu.data());
    EXPECT_EQ(actions->indexOfChild(shown), 0);
    QStringList labels;
    QAccessibleInterface* block = nullptr;
    for (int i = 0; i < shown->childCount(); ++i) {
        QAccessibleInterface* item = shown->child(i);
        labels << item->text(QAccessible::Name);
        if (item->text(QAccessible::Name) == "Block device") block = item;
    }
    EXPECT_EQ(labels, (QStringList{"Trust device", "Block device", "Kick offline", "Sign out device"}));
    ASSERT_NE(block, nullptr);
    ASSERT_NE(block->actionInterface(), nullptr);
    ASSERT_TRUE(block->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    block->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    // The rows may be drawn anew once a choice is made: the button read above may be gone.
    EXPECT_TRUE(!menu || !menu->isVisible()) << "the menu stays open over the dialog";
    ASSERT_NE(view.trustConfirmation(), nullptr);
    ASSERT_TRUE(view.trustConfirmation()->isPresented());
    QAccessibleInterface* confirm = QAccessible::queryAccessibleInterface(view.trustConfirmation()->destructiveButton());
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(QAccessible::Name), "Block device");
    // A push button pressed over accessibility clicks as a key press does: after a short animation.
    confirm->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    for (int i = 0; i < 100 && std::find(calls.begin(), calls.end(), "trust:p:blocked") == calls.end(); ++i) {
        QTest::qWait(20);
        settle();
    }
    EXPECT_NE(std::find(calls.begin(), calls.end(), "trust:p:blocked"), calls.end());
}

// The model on a thread of its own keeps publishing while views come and go on the UI thread: a
// change arriving after its view is gone is dropped, never delivered to freed memory.
TEST(DeviceListViewThreads, ViewsDestroyedWhileTheModelPublishesFromItsThread) {
    uitest::app();
    boost::asio::io_context modelIo;
    DeviceListModel::Api api;
    api.listDevices = []() -> Task<APIResult<std::vector<Device>>> {
        co_return std::vector<Device>{testDevice("a")};
    };
    auto model = DeviceListModel::create(
        modelIo.get_executor(), api, std::nullopt, [] {}, std::make_shared<DeviceListModel::Cache>());
    auto work = boost::asio::make_work_guard(modelIo);
    std::thread modelThread([&] { modelIo.run(); });
    // Waits until the model's thread has run everything posted so far, then delivers what it sent.
    auto drain = [&] {
        std::promise<void> reached;
        boost::asio::post(modelIo, [&] { reached.set_value(); });
        reached.get_future().wait();
        QApplication::processEvents();
    };

    for (int round = 0; round < 40; ++round) {
        auto view = std::make_unique<DeviceListView>(model, modelIo.get_executor());
        view->withModel([](DeviceListModel& m) {
            for (int i = 0; i < 20; ++i) m.startRefresh();
        });
        if (round % 2 == 1) QApplication::processEvents();  // some changes drawn, the rest still queued
        view.reset();
    }
    drain();

    // A view that stays gets the model's state.
    auto kept = std::make_unique<DeviceListView>(model, modelIo.get_executor());
    kept->withModel([](DeviceListModel& m) { m.startRefresh(); });
    drain();
    drain();
    EXPECT_EQ(kept->rows().size(), 1);
    kept.reset();
    drain();
    work.reset();
    modelThread.join();
    QApplication::processEvents();
}

}  // namespace
}  // namespace zorv
