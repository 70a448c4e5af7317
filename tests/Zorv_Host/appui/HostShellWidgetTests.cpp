// The tray menu, the settings window and the e-mail sign-in sheet under the offscreen platform,
// found by object name and driven by clicks: tabs and page requests, the hosting switch, the
// pending request's answers reaching the runtime, closing the window without quitting, and a real
// sign-in by e-mailed code against the dev backend.
//
// The runtime's executor is the test's io_context, run on the test thread between Qt events.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <map>
#include <mutex>
#include <regex>

#include "HostUiApp.hpp"
#include "KeyboardWalk.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "ZorvShared/API/Url.hpp"
#include "ZorvShared/Account/EmailSignInFlow.hpp"
#include "ZorvSharedUI/ChoiceActivation.hpp"
#include "ZorvSharedUI/SymbolCheck.hpp"
#include "Zorv_Host/App/HostAppModel.hpp"
#include "Zorv_Host/App/Views/EmailSignInDialog.hpp"
#include "Zorv_Host/App/Views/HostShellLink.hpp"
#include "Zorv_Host/App/Views/HostTrayMenu.hpp"
#include "Zorv_Host/App/Views/ZorvHostSettingsParts.hpp"
#include "Zorv_Host/App/Views/ZorvHostSettingsWindow.hpp"
#include "Zorv_Host/Session/AppState.hpp"
#include "support/FakeSignalSocket.hpp"
#include "support/session/FakeHostServices.hpp"
#include "support/session/FakeRuntimeEnvironment.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv::testing {
namespace {

template <class T = QWidget>
T* named(const QWidget* root, const std::string& name) {
    return root->findChild<T*>(QString::fromStdString(name));
}

SignalingMessage::PairRequest uiPairRequest(std::string from) {
    SignalingMessage::PairRequest r;
    r.sessionId = "session-" + from;
    r.fromDeviceId = std::move(from);
    return r;
}

class HostShellWidgetTest : public ::testing::Test {
protected:
    void SetUp() override { uiApp(); }
    void TearDown() override {
        delete tray;
        delete window;
        bridge.reset();
        model.reset();
        pump();
    }

    // The runtime as the program makes it, over the given account and backend.
    virtual AppStateEnvironment runtimeEnvironment() {
        AppStateEnvironment env =
            testRuntimeEnvironment(io.get_executor(), clock, account, backend, defaults);
        useScriptedSignaling(env, sockets);
        return env;
    }
    virtual std::shared_ptr<EmailSignInAuth> emailSignIn(AppState&) { return nullptr; }
    // The runtime's account controller, watched as the program watches it; none: a fake account.
    virtual std::shared_ptr<AuthController> accountController(AppState&) { return nullptr; }

    void launch() {
        HostAppModelEnvironment env;
        env.controller.executor = io.get_executor();
        env.controller.defaults = defaults;
        env.controller.makeRuntime = [this] { return AppState::create(runtimeEnvironment()); };
        env.controller.runtimeStatus = [](const AppState& runtime) {
            if (runtime.pendingPairRequest())
                return HostStatus::approvalPending(runtime.deviceName(*runtime.pendingPairRequest()));
            return runtime.auth().state().signedIn() ? HostStatus::ready() : HostStatus::signedOut();
        };
        env.clock = clock;
        model = HostAppModel::create(std::move(env));
        pump();

        tray = new HostTrayMenu(
            [this](HostUiAction action, bool value) {
                if (auto command = shellCommandFor(action, value)) link.send(*command);
            },
            [this] { return clock->wall(); });
        // The bridge publishes to the tray and, once it exists, the window.
        bridge = HostShellBridge::create(model, bridgeEnvironment(),
                                         HostShellLink::publishTo(tray, [this](HostShellState s) {
                                             tray->setState(s);
                                             if (window) window->setState(std::move(s));
                                         }));
        link = HostShellLink(io.get_executor(), bridge);
        window = new ZorvHostSettingsWindow(link, services());
        bridge->publishNow();
        window->show();
        pump();
    }
    HostShellBridgeEnvironment bridgeEnvironment() {
        HostShellBridgeEnvironment e;
        e.executor = io.get_executor();
        e.clock = clock;
        e.emailSignIn = [this](AppState& runtime) { return emailSignIn(runtime); };
        e.observeAccount = [this](AppState& runtime, std::function<void()> changed) {
            return observeAccountController(accountController(runtime), std::move(changed));
        };
        return e;
    }
    ZorvHostSettingsServices services() {
        ZorvHostSettingsServices s;
        s.now = [this] { return clock->wall(); };
        s.reachableAddresses = [] {
            return std::vector<LoginWindowAccessProbe::Address>{{"10.0.0.5", false}};
        };
        s.screenSharingListening = [] { return false; };
        s.readPermissions = [] { return HostPermissionsLocal{}; };
        return s;
    }

    // Runs the executor and Qt until both are idle.
    void pump() {
        for (int i = 0; i < 50; ++i) {
            io.restart();
            const std::size_t ran = io.poll();
            QApplication::processEvents();
            QApplication::sendPostedEvents();
            if (ran == 0 && i > 3) break;
        }
    }
    // Pumps, waiting for outside work (the dev backend, the pool) until done() or 20 s.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            io.restart();
            io.run_one_for(std::chrono::milliseconds(10));
            pump();
        }
        return true;
    }
    void click(const std::string& name) {
        auto* w = named<QAbstractButton>(window, name);
        ASSERT_NE(w, nullptr) << name;
        w->click();
        pump();
    }
    AppState* runtime() { return model->hostController().hostState().get(); }

    boost::asio::io_context io;
    std::shared_ptr<VirtualClock> clock =
        std::make_shared<VirtualClock>(WallTime(std::chrono::system_clock::now()));
    std::shared_ptr<FakeHostAccount> account = std::make_shared<FakeHostAccount>(io.get_executor());
    std::shared_ptr<FakeHostBackend> backend = std::make_shared<FakeHostBackend>();
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::vector<std::shared_ptr<FakeSignalSocket>> sockets;
    std::shared_ptr<HostAppModel> model;
    std::shared_ptr<HostShellBridge> bridge;
    HostShellLink link;
    ZorvHostSettingsWindow* window = nullptr;
    HostTrayMenu* tray = nullptr;
};

TEST_F(HostShellWidgetTest, TabsAndPageRequests) {
    launch();
    EXPECT_NE(named(window, "host.settings.header"), nullptr);
    EXPECT_NE(named(window, "host.settings.tabs"), nullptr);
    EXPECT_EQ(window->selection(), ZorvHostSettingsTab::account);
    for (const auto& tab : settingsTabs()) {
        auto* button = named<QAbstractButton>(window, tab.identifier);
        ASSERT_NE(button, nullptr) << tab.identifier;
        EXPECT_EQ(button->accessibleDescription(), tab.tab == ZorvHostSettingsTab::account ? "Selected" : "");
    }
    click("host.settings.tabs.thisMac");
    EXPECT_EQ(window->selection(), ZorvHostSettingsTab::thisMac);
    EXPECT_NE(named(window, "host.thisMac.name"), nullptr);

    // A request while the window shows switches at once and is cleared. The keyboard in the page
    // that goes moves to the new page's tab.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    named(window, "host.settings.crashReporting")->setFocus(Qt::TabFocusReason);
    model->requestSettingsWindow(ZorvHostSettingsTab::hosting);
    pump();
    EXPECT_EQ(window->selection(), ZorvHostSettingsTab::hosting);
    EXPECT_FALSE(model->requestedSettingsTab().has_value());
    EXPECT_EQ(QApplication::focusWidget(), named(window, "host.settings.tabs.hosting"));
    click("host.settings.tabs.permissions");
    pump();
    EXPECT_EQ(window->selection(), ZorvHostSettingsTab::permissions) << "a manual choice is kept";

    // A request while the window is closed applies when it shows again.
    window->hide();
    model->requestSettingsWindow(ZorvHostSettingsTab::access);
    pump();
    EXPECT_EQ(window->selection(), ZorvHostSettingsTab::permissions);
    EXPECT_TRUE(model->requestedSettingsTab().has_value());
    window->showAndActivate();
    pump();
    EXPECT_EQ(window->selection(), ZorvHostSettingsTab::access);
    EXPECT_FALSE(model->requestedSettingsTab().has_value());
}

// A tab activated by any means (a click, the Space key, the Toggle action a screen reader sends)
// shows its page, and it alone reads as selected.
TEST_F(HostShellWidgetTest, EveryTabShowsItsPageHoweverItIsActivated) {
    launch();
    const auto pageTitle = [this] {
        auto* scroll = named<QScrollArea>(window, "host.settings.scroll");
        auto* title = scroll && scroll->widget() ? named<QLabel>(scroll->widget(), "sectionTitle") : nullptr;
        return title ? title->text() : QString();
    };
    std::vector<QString> titles;
    QList<QAbstractButton*> tabs;
    for (const auto& tab : settingsTabs()) {
        window->select(tab.tab);
        pump();
        titles.push_back(pageTitle());
        tabs << named<QAbstractButton>(window, tab.identifier);
        ASSERT_NE(tabs.back(), nullptr) << tab.identifier;
    }
    window->select(ZorvHostSettingsTab::account);
    pump();
    uitest::expectEachActivationSelects(
        {tabs,
         [&] {
             pump();
             const auto all = settingsTabs();
             for (std::size_t i = 0; i < all.size(); ++i)
                 if (all[i].tab == window->selection())
                     return pageTitle() == titles[i] ? static_cast<int>(i) : -1;
             return -1;
         },
         [&](int i) {
             const bool checked = tabs[i]->isChecked();
             EXPECT_EQ(tabs[i]->accessibleDescription().toStdString(), checked ? "Selected" : "") << i;
             return checked;
         }});
}

TEST_F(HostShellWidgetTest, HostingSwitchChangesTheController) {
    launch();
    click("host.settings.tabs.hosting");
    ASSERT_TRUE(pumpUntil([&] { return window->loginWindowStatus().probed; }));
    EXPECT_NE(named(window, "host.hosting.loginWindow.addresses"), nullptr);
    auto* hosting = named<QAbstractButton>(window, "host.hosting.enabled");
    ASSERT_NE(hosting, nullptr);
    EXPECT_TRUE(hosting->isChecked());
    // Its state is read as checked; no digit stands in its description.
    QAccessibleInterface* readAs = QAccessible::queryAccessibleInterface(hosting);
    EXPECT_EQ(readAs->text(QAccessible::Name), "Accept sessions");
    EXPECT_EQ(readAs->text(QAccessible::Description), "");
    EXPECT_TRUE(readAs->state().checked);
    EXPECT_NE(named(window, "host.hosting.displayCapture"), nullptr);
    hosting->click();
    pump();
    EXPECT_FALSE(model->hostController().hostEnabled());
    EXPECT_EQ(runtime(), nullptr);
    hosting = named<QAbstractButton>(window, "host.hosting.enabled");
    ASSERT_NE(hosting, nullptr);
    EXPECT_FALSE(hosting->isChecked());
    readAs = QAccessible::queryAccessibleInterface(hosting);
    EXPECT_EQ(readAs->text(QAccessible::Description), "");
    EXPECT_FALSE(readAs->state().checked);
    EXPECT_EQ(named(window, "host.hosting.displayCapture"), nullptr) << "no capture rows without a runtime";
    hosting->click();
    pump();
    EXPECT_TRUE(model->hostController().hostEnabled());
    EXPECT_NE(runtime(), nullptr);
}

// A person who does not use the mouse: from a page's tab, Tab to a switch, then Space, Space. Each
// Space turns the switch and its page is drawn anew; the keyboard stays on the switch, so the second
// Space turns it back and the next Tab goes on from there, not from the top of the window.
TEST_F(HostShellWidgetTest, SpaceOnASwitchTurnsItAndKeepsTheKeyboardOnIt) {
    launch();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const auto focused = [] { return QApplication::focusWidget(); };
    // The key goes where the keyboard is; with the keyboard nowhere, to the window.
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(focused() ? focused() : window, key);
        pump();
    };
    const auto switchOfRow = [this](const char* row) -> QAbstractButton* {
        QWidget* w = named(window, row);
        return w ? w->findChild<QAbstractButton*>() : nullptr;
    };
    const struct {
        const char* name;
        const char* tab;
        std::function<QAbstractButton*()> find;
        // What the window was told the setting now is.
        std::function<bool()> value;
    } cases[] = {
        {"Display capture", "host.settings.tabs.hosting",
         [&] { return switchOfRow("host.hosting.displayCapture"); },
         [&] { return window->state().captureExistingDisplay; }},
        // Off, the capture rows go and the runtime with them; on, both come back.
        {"Accept sessions", "host.settings.tabs.hosting",
         [&] { return named<QAbstractButton>(window, "host.hosting.enabled"); },
         [&] { return window->state().hostEnabled; }},
        {"Send anonymous crash reports", "host.settings.tabs.thisMac",
         [&] { return named<QAbstractButton>(window, "host.settings.crashReporting"); },
         [&] {
             auto* s = named<QAbstractButton>(window, "host.settings.crashReporting");
             return s && s->isChecked();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.tab);
        ASSERT_TRUE(pumpUntil([&] { return window->loginWindowStatus().probed; }));
        named(window, c.tab)->setFocus(Qt::OtherFocusReason);
        for (int tabs = 0; tabs < 40 && c.find() && focused() != c.find(); ++tabs) press(Qt::Key_Tab);
        ASSERT_NE(c.find(), nullptr);
        ASSERT_EQ(focused(), c.find())
            << "Tab never reached the switch; the keyboard is on " << describeFocus(focused());
        // Where Tab goes from the switch (found and left again before the switch is turned).
        press(Qt::Key_Tab);
        const std::string next = describeFocus(focused());
        press(Qt::Key_Backtab);
        ASSERT_EQ(focused(), c.find());
        const bool before = c.value();
        for (int space = 1; space <= 2; ++space) {
            SCOPED_TRACE("Space " + std::to_string(space));
            press(Qt::Key_Space);
            const bool expected = space == 1 ? !before : before;
            EXPECT_EQ(c.value(), expected);
            QAbstractButton* now = c.find();
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(now->isChecked(), expected);
            EXPECT_EQ(focused(), now) << "the keyboard is on " << describeFocus(focused());
        }
        press(Qt::Key_Tab);
        EXPECT_EQ(describeFocus(focused()), next) << "Tab did not go on from the switch";
    }
}

// What a screen reader hears of the control with the keyboard: each time a switch takes the
// keyboard, and each change of the value of the switch that had it when watching began.
class HeardChanges : public QObject {
public:
    explicit HeardChanges(QAbstractButton* held) {
        QApplication::instance()->installEventFilter(this);
        QObject::connect(held, &QAbstractButton::toggled, this, [this] { ++count; });
    }
    ~HeardChanges() override { QApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && dynamic_cast<ZorvHostSwitch*>(watched)) ++count;
        return false;
    }
};

// One Space on a switch is one change a screen reader hears: the switch turns once, and the page
// drawn anew for the new state does not hand the keyboard to a new switch again and again.
TEST_F(HostShellWidgetTest, OneSpaceOnASwitchIsHeardOnce) {
    launch();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const struct {
        const char* tab;
        const char* control;
    } cases[] = {{"host.settings.tabs.hosting", "host.hosting.enabled"},
                 {"host.settings.tabs.thisMac", "host.settings.crashReporting"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        click(c.tab);
        ASSERT_TRUE(pumpUntil([&] { return window->loginWindowStatus().probed; }));
        named(window, c.tab)->setFocus(Qt::OtherFocusReason);
        for (int tabs = 0; tabs < 40 && describeFocus(QApplication::focusWidget()) != c.control; ++tabs) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            pump();
        }
        ASSERT_EQ(describeFocus(QApplication::focusWidget()), c.control);
        for (int space = 1; space <= 2; ++space) {
            SCOPED_TRACE("Space " + std::to_string(space));
            auto* held = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            ASSERT_NE(held, nullptr);
            HeardChanges heard(held);
            QTest::keyClick(held, Qt::Key_Space);
            pump();
            // The window's clock redraws what depends on the time; a second passes.
            clock->advance(std::chrono::seconds(1), io);
            window->tick();
            pump();
            EXPECT_EQ(heard.count, 1);
            EXPECT_EQ(describeFocus(QApplication::focusWidget()), c.control);
        }
    }
}

TEST_F(HostShellWidgetTest, PendingRequestAnswersReachTheRuntime) {
    account->signIn(makeTestDevice("mac-1", "Studio"));
    launch();
    // The device list stands for one with an open confirmation: the page's redraws must keep it.
    int listsMade = 0;
    window->setDeviceListFactory([&] {
        ++listsMade;
        auto* list = new QLineEdit(QStringLiteral("confirmation open"));
        list->setObjectName(QStringLiteral("test.deviceList"));
        return list;
    });
    click("host.settings.tabs.access");
    EXPECT_EQ(named(window, "host.access.pendingPair"), nullptr);
    QWidget* list = window->deviceList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(listsMade, 1);

    // The keyboard in the list stays there as the page is redrawn around it.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->hasFocus());

    runtime()->setPendingPairRequest(uiPairRequest("phone-1"));
    pump();
    ASSERT_NE(named(window, "host.access.pendingPair"), nullptr);
    EXPECT_EQ(named(window, "test.deviceList"), list)
        << "a pair request redraws the page around the same list";
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(list->hasFocus()) << "the keyboard is on " << describeFocus(QApplication::focusWidget());
    EXPECT_EQ(listsMade, 1);
    click("host.access.pendingPair.trust");
    EXPECT_FALSE(runtime()->pendingPairRequest().has_value());
    EXPECT_EQ(named(window, "host.access.pendingPair"), nullptr) << "the card goes on the same tap";
    EXPECT_EQ(named(window, "test.deviceList"), list);
    EXPECT_EQ(listsMade, 1);
    ASSERT_EQ(backend->trustUpdates.size(), 1u);
    EXPECT_EQ(backend->trustUpdates[0], std::make_pair(std::string("phone-1"), DeviceTrustStatus::trusted));

    runtime()->setPendingPairRequest(uiPairRequest("phone-2"));
    pump();
    click("host.access.pendingPair.reject");
    EXPECT_FALSE(runtime()->pendingPairRequest().has_value());
    EXPECT_EQ(backend->trustUpdates.size(), 1u) << "a rejection changes no trust";

    runtime()->setPendingPairRequest(uiPairRequest("phone-3"));
    pump();
    click("host.access.pendingPair.block");
    EXPECT_FALSE(runtime()->pendingPairRequest().has_value());
    EXPECT_EQ(backend->trustUpdates.back(),
              std::make_pair(std::string("phone-3"), DeviceTrustStatus::blocked));

    // The tray's menu answers the same request.
    runtime()->setPendingPairRequest(uiPairRequest("phone-4"));
    pump();
    QAction* trust = nullptr;
    for (QAction* a : tray->menu()->actions())
        if (a->text() == "Trust and connect") trust = a;
    ASSERT_NE(trust, nullptr);
    trust->trigger();
    pump();
    EXPECT_FALSE(runtime()->pendingPairRequest().has_value());
    EXPECT_EQ(backend->trustUpdates.back(),
              std::make_pair(std::string("phone-4"), DeviceTrustStatus::trusted));
}

// The tray menu as a desktop panel meets it: Qt's D-Bus export numbers a menu's rows by their
// QActions, and a panel clicks the number it read. The rows stay the same QActions over the session
// clock's ticks, each tick rewriting the Session row alone; a request that comes shows its rows and
// touches no other; a row whose entry went does nothing when a late click reaches it.
TEST(HostTrayMenuRows, RowsKeepTheirActionsOverTicksAndChangesOfState) {
    uiApp();
    WallTime now{std::chrono::seconds(1'700'000'000)};
    std::vector<std::pair<HostUiAction, bool>> picked;
    HostTrayMenu tray([&](HostUiAction action, bool value) { picked.emplace_back(action, value); },
                      [&] { return now; });
    HostShellState state;
    state.status = {"dot.circle", ZorvStatusTone::success, "Streaming", "Streaming to iPad."};
    state.hostEnabled = true;
    state.hasRuntime = true;
    state.mirroredUser = User{"u1", std::nullopt, std::nullopt, {}};
    state.streamingPeer = "ipad-1";
    state.streamingPeerName = "iPad";
    state.sessionStartedAt = now - std::chrono::seconds(21);
    tray.setState(state);
    const auto shown = [&] {
        std::vector<std::string> out;
        for (QAction* a : tray.menu()->actions())
            if (a->isVisible()) out.push_back(a->isSeparator() ? "--" : a->text().toStdString());
        return out;
    };
    std::vector<std::string> streaming = {"Zorv Host \u2014 Streaming",
                                          "Streaming to iPad.",
                                          "--",
                                          "Signed in as user",
                                          "--",
                                          "Streaming to iPad",
                                          "Session: 21s",
                                          "Disconnect client",
                                          "--",
                                          "Disable host",
                                          "--",
                                          "Settings\u2026",
                                          "Quit Zorv Host"};
    EXPECT_EQ(shown(), streaming);
    const QList<QAction*> rows = tray.menu()->actions();
    std::map<QAction*, int> changes;
    for (QAction* a : rows) QObject::connect(a, &QAction::changed, [&changes, a] { ++changes[a]; });

    QAction* session = tray.row(HostMenuSlot::sessionDuration);
    for (int tick = 1; tick <= 3; ++tick) {
        now += std::chrono::seconds(1);
        tray.rebuild();
    }
    EXPECT_EQ(tray.menu()->actions(), rows);
    EXPECT_EQ(session->text(), "Session: 24s");
    streaming[6] = "Session: 24s";
    EXPECT_EQ(shown(), streaming);
    EXPECT_EQ(changes, (std::map<QAction*, int>{{session, 3}})) << "a tick rewrites the Session row alone";
    tray.setState(state);
    EXPECT_EQ(changes, (std::map<QAction*, int>{{session, 3}})) << "the same state again changes nothing";

    // A request comes during the session: its rows show, above the session's, and no other changes.
    changes.clear();
    state.pendingPairRequest = uiPairRequest("phone-1");
    state.pendingRequesterName = "Ada's iPhone";
    tray.setState(state);
    EXPECT_EQ(tray.menu()->actions(), rows);
    const std::vector<QAction*> requestRows = {
        tray.row(HostMenuSlot::requestSeparator), tray.row(HostMenuSlot::requestBadge),
        tray.row(HostMenuSlot::requestText),      tray.row(HostMenuSlot::trust),
        tray.row(HostMenuSlot::reject),           tray.row(HostMenuSlot::block)};
    for (const auto& [row, count] : changes)
        EXPECT_NE(std::find(requestRows.begin(), requestRows.end(), row), requestRows.end())
            << row->text().toStdString() << " changed";
    auto withRequest = streaming;
    withRequest.insert(withRequest.begin() + 4,
                       {"--", "Approval needed", "Ada's iPhone wants to connect to this computer.",
                        "Trust and connect", "Reject", "Block device"});
    EXPECT_EQ(shown(), withRequest);

    // It goes: a click on its Trust row arriving late does nothing; Disconnect client acts.
    QAction* trust = tray.row(HostMenuSlot::trust);
    state.pendingPairRequest.reset();
    tray.setState(state);
    EXPECT_EQ(shown(), streaming);
    trust->trigger();
    EXPECT_TRUE(picked.empty());
    tray.row(HostMenuSlot::disconnect)->trigger();
    EXPECT_EQ(picked, (std::vector<std::pair<HostUiAction, bool>>{{HostUiAction::disconnectSession, false}}));

    // The session ends: its rows hide, the others stay the rows they were.
    state.streamingPeer.reset();
    state.sessionStartedAt.reset();
    state.status = {"dot.circle", ZorvStatusTone::success, "Ready", "Ready for trusted devices."};
    tray.setState(state);
    EXPECT_EQ(tray.menu()->actions(), rows);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Zorv Host \u2014 Ready", "Ready for trusted devices.", "--",
                                                 "Signed in as user", "--", "Disable host", "--",
                                                 "Settings\u2026", "Quit Zorv Host"}));
}

TEST_F(HostShellWidgetTest, ClosingTheWindowDoesNotQuit) {
    launch();
    QApplication& app = uiApp();
    // Closes the window in a running event loop; the result of exec() tells whether the loop
    // ended by itself (0) or by the deadline (7).
    auto closeAndRun = [&] {
        window->show();
        pump();
        QTimer::singleShot(0, window, [this] { window->close(); });
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        deadline.start(300);
        return app.exec();
    };
    // Control: an application that quits with its last window does quit here.
    app.setQuitOnLastWindowClosed(true);
    EXPECT_EQ(closeAndRun(), 0);
    configureHostApplication(app);
    EXPECT_EQ(closeAndRun(), 7) << "closing the settings window ended the program";
    EXPECT_FALSE(window->isVisible());
    window->showAndActivate();
    EXPECT_TRUE(window->isVisible());
}

// ---- a real sign-in by e-mailed code

class EmailSignInWidgetTest : public HostShellWidgetTest {
protected:
    void SetUp() override {
        HostShellWidgetTest::SetUp();
        devbackend::DevBackendOptions options;
        options.port = 0;
        options.printLine = [this](std::string_view line) {
            std::lock_guard lock(printedMutex);
            printed.emplace_back(line);
        };
        server = std::make_unique<devbackend::DevBackend>(options);
        ASSERT_TRUE(server->start().empty());
        api = std::make_shared<ZorvAPIClient>(io.get_executor(), *http::Url::parse(server->baseURL()));
        AuthControllerEnvironment env;
        env.keychain = keychain;
        env.shadow = std::make_shared<TokenShadow>();
        env.clock = clock;
        env.keychainGuardClock = std::make_shared<SystemClock>();
        env.identityStore = std::make_shared<DeviceIdentityStore>(keychain, std::nullopt);
        env.describeDevice = [](DeviceKind k) {
            DeviceDescriptor d;
            d.kind = k;
            d.name = "Test host";
            return d;
        };
        controller = std::make_shared<AuthController>(io.get_executor(), api, DeviceKind::hostMac, env);
    }
    void TearDown() override {
        HostShellWidgetTest::TearDown();
        controller.reset();
        server.reset();
    }
    AppStateEnvironment runtimeEnvironment() override {
        auto env = HostShellWidgetTest::runtimeEnvironment();
        env.baseURL = server->baseURL();
        env.account = std::make_shared<AuthControllerHostAccount>(controller);
        env.backend = std::make_shared<ZorvAPIHostBackend>(api);
        // Signaling goes to the dev backend on loopback.
        env.signalOptions.makeSocket = {};
        env.signalOptions.clock = std::make_shared<SystemClock>();
        return env;
    }
    std::shared_ptr<EmailSignInAuth> emailSignIn(AppState&) override {
        return std::make_shared<AuthControllerEmailSignIn>(controller);
    }
    std::shared_ptr<AuthController> accountController(AppState&) override { return controller; }
    std::optional<std::string> mailedCode() {
        std::lock_guard lock(printedMutex);
        static const std::regex code("sign-in code for ada@example\\.com: ([0-9]{6})");
        std::smatch m;
        for (const auto& line : printed)
            if (std::regex_search(line, m, code)) return m[1].str();
        return std::nullopt;
    }

    std::unique_ptr<devbackend::DevBackend> server;
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<ZorvAPIClient> api;
    std::shared_ptr<AuthController> controller;
    std::mutex printedMutex;
    std::vector<std::string> printed;
};

TEST_F(EmailSignInWidgetTest, SignsInThroughTheSheetAndStartsTheHost) {
    launch();
    ASSERT_NE(named(window, "host.signin.email"), nullptr);
    // Assistive technology reads the button's visible text, not its test identifier.
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(named(window, "host.signin.email"))->text(QAccessible::Name),
        "Continue with Email");
    click("host.signin.email");
    ASSERT_TRUE(pumpUntil([&] { return window->emailSheet() != nullptr; }));
    EmailSignInDialog* sheet = window->emailSheet();
    auto* field = named<QLineEdit>(sheet, "email.field");
    ASSERT_NE(field, nullptr);
    // Both fields are named by what they take; the placeholder is only an example.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name), "Email address");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(named<QLineEdit>(sheet, "email.code"))->text(QAccessible::Name),
              "6-digit code");
    QTest::keyClicks(field, " Ada@Example.com ");
    pump();
    auto* next = named<QAbstractButton>(sheet, "email.continue");
    ASSERT_TRUE(next->isEnabled());
    next->click();
    ASSERT_TRUE(pumpUntil([&] { return sheet->shownState().step == EmailSignInFlow::Step::enterCode; }));
    EXPECT_EQ(field->text(), "ada@example.com");
    EXPECT_EQ(named<QAbstractButton>(sheet, "email.otp.resend")->text(), "Resend code in 30s");
    EXPECT_FALSE(named<QAbstractButton>(sheet, "email.otp.resend")->isEnabled());
    const auto code = mailedCode();
    ASSERT_TRUE(code.has_value());

    // A wrong code first: the sheet stays open with its error and an empty field.
    auto* codeField = named<QLineEdit>(sheet, "email.code");
    const std::string wrongCode = *code == "000000" ? "111111" : "000000";
    QTest::keyClicks(codeField, QString::fromStdString(wrongCode));
    pump();
    named<QAbstractButton>(sheet, "email.verify")->click();
    ASSERT_TRUE(pumpUntil(
        [&] { return sheet->shownState().errorMessage.has_value() && !sheet->shownState().inFlight; }));
    const std::string wrong = "That code isn't right. Double-check and try again.";
    EXPECT_EQ(*sheet->shownState().errorMessage, wrong);
    EXPECT_EQ(codeField->text(), "");
    EXPECT_EQ(window->emailSheet(), sheet);
    // The Account page behind the sheet and the host's status (the tray's tool tip and menu) say
    // the same, not the server's answer.
    ASSERT_TRUE(pumpUntil([&] { return named(window, "host.signin.status") != nullptr; }));
    const auto* line = named<QWidget>(window, "host.signin.status")->findChild<QLabel*>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(), wrong);
    EXPECT_EQ(runtime()->status().menuDetail(), wrong);

    QTest::keyClicks(codeField, QString::fromStdString(code->substr(0, 3) + "-" + code->substr(3)));
    pump();
    EXPECT_EQ(codeField->text().toStdString(), *code);
    named<QAbstractButton>(sheet, "email.verify")->click();
    ASSERT_TRUE(pumpUntil([&] { return window->emailSheet() == nullptr; }));
    ASSERT_NE(controller->state().signedIn(), nullptr);
    // The host started: the runtime mirrored the account and the account page shows it.
    ASSERT_TRUE(pumpUntil([&] { return runtime()->registeredDevice().has_value(); }));
    ASSERT_TRUE(pumpUntil([&] { return named(window, "host.account.signedIn") != nullptr; }));
    EXPECT_TRUE(runtime()->hasMessagesTask()) << "signaling started after the sign-in";
}

}  // namespace
// Signing in by the keyboard alone: once the sheet has closed, the keyboard is on the account's
// tab, not on "Sign out", which one more Enter would press.
TEST_F(EmailSignInWidgetTest, SigningInByKeyboardLeavesTheKeyboardOnTheTab) {
    launch();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* tab = named(window, "host.settings.tabs.account");
    tab->setFocus(Qt::OtherFocusReason);
    for (int tabs = 0; tabs < 10 && describeFocus(QApplication::focusWidget()) != "host.signin.email"; ++tabs)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(describeFocus(QApplication::focusWidget()), "host.signin.email");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(pumpUntil([&] { return window->emailSheet() != nullptr; }));
    EmailSignInDialog* sheet = window->emailSheet();
    QApplication::setActiveWindow(sheet);
    auto* field = named<QLineEdit>(sheet, "email.field");
    QTest::keyClicks(field, "ada@example.com");
    pump();
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return sheet->shownState().step == EmailSignInFlow::Step::enterCode; }));
    ASSERT_TRUE(pumpUntil([&] { return mailedCode().has_value(); }));
    auto* codeField = named<QLineEdit>(sheet, "email.code");
    QTest::keyClicks(codeField, QString::fromStdString(*mailedCode()));
    pump();
    QTest::keyClick(codeField, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return window->emailSheet() == nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return named(window, "host.account.signedIn") != nullptr; }));
    QApplication::setActiveWindow(window);
    pump();
    EXPECT_EQ(describeFocus(window->focusWidget()), "host.settings.tabs.account");
}

}  // namespace zorv::testing
