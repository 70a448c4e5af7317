// The host program in its tray form, end to end, the way a desktop user meets it: ZorvHost without
// --headless on a private Xvfb, a private session bus with a GNOME Keyring, a StatusNotifier watcher
// that reads the tray item the program exports (status, tool tip, icon, menu) and the program's
// windows read and pressed through the accessibility bus, with the test's own mouse and keyboard
// (XTest) for typing. The dev backend runs in-process, on a database file so it can be stopped and
// started again on the same port.
// - Signed in from the settings window's e-mail sheet, the tray and the Hosting page read Ready once
//   the host's signaling is connected, and again each time the backend has gone and come back.
// - The exported menu starts with the status as text; the tool tip names the status.
// - Signed out from the window, the host signs in again from the sheet; a wrong code first is told in
//   the same words on the sheet, the Account page and the tray, never as the server's answer (which
//   goes to the log).
// - The sheet's controls are named by their visible texts on the accessibility bus, and pressing
//   Continue with the mouse leaves the keyboard in the code field; so does a wrong code, whether it
//   was sent with Return or with a click on Verify: the digits typed next arrive in the field.
// - Each tab of the settings window, activated over the accessibility bus as a screen reader does,
//   shows its page with exactly that tab selected; every switch is named by its row's title.
// - With the backend gone, the Access page shows its devices as last seen, not as Online.
// - A device of the account is blocked from its row's menu over the accessibility bus alone: the
//   menu opened by its button's ShowMenu action, its entry and the dialog's button pressed.
// - A screen reader's Toggle on a switch turns the setting, as Space does; Space then turns it back.
// - The tabs stand in a list of page tabs, and a change of tab is heard as a selection.
// - The sheet's Continue, pressed with the keyboard, is not announced again on the way to the code
//   field.
// - Without a window manager and with one, the keyboard comes back to a device row's "⋯" after its
//   confirmation closes, however it closes; the dialog has one focused element, its button (run on
//   its own: zorv_tray_keyboard_e2e_tests).
// - SIGTERM, SIGINT and SIGHUP end the program whatever sheet is open; a signed-in host closes its
//   signaling on the way out, also while the X server stands still (stopped).

#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Keychain.hpp"
#include "devbackend/TestClient.hpp"
#include "support/e2e/HostEndToEnd.hpp"
#include "support/e2e/StoppedWhileAlive.hpp"
#include "support/PrivateXServer.hpp"
#include "support/e2e/TrayDesktop.hpp"

namespace zorv::testing {
namespace {

using namespace e2e;
using devbackend::testing::authorised;
using devbackend::testing::httpRequest;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kCode = "135790";
// How long the status may take to follow an event it depends on: the product shows it at once; the
// cap only keeps a broken run from hanging.
constexpr auto kStatusCap = 15s;

KeychainQuery tokenItem(const std::string& service) {
    return KeychainQuery{service, "default", false, std::nullopt};
}

// The icon's colour as the watcher read it ("#rrggbb"), or empty.
std::string iconColour(const Json& item) {
    return item.is_object() && item.contains("iconColour") && item["iconColour"].is_string()
               ? item["iconColour"].get<std::string>()
               : std::string();
}

bool toolTipSays(const Json& item, const std::string& label) {
    return trayToolTip(item).rfind("Zorv Host: " + label, 0) == 0;
}

class TrayHostEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "SKIPPED LOUDLY: no X display (Xvfb is not installed)";
        if (const char* why = std::getenv("ZORV_SECRET_SERVICE_UNAVAILABLE"))
            GTEST_SKIP() << "SKIPPED LOUDLY: " << why;
        if (std::system("/usr/bin/python3 -c 'from gi.repository import Gio' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "SKIPPED LOUDLY: python3-gi is not installed (see scripts/deps/ui.txt)";
        keychain_ = makeSecretServiceKeychain();
        for (const char* service : {"com.zorv.remote.auth.hostMac", "com.zorv.remote.refresh.hostMac",
                                    "com.zorv.remote.device-id.hostMac"})
            (void)keychain_->remove(tokenItem(service));
        startBackend(0);
        desktop_.emplace(ZORV_TRAY_DESKTOP_SCRIPT, home_.path / "desktop.log");
        if (auto failed = desktop_->start()) FAIL() << *failed << "\n" << log("desktop.log");
        ASSERT_TRUE(input_.open());
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "last tray item: " << (desktop_ ? desktop_->lastItem.dump() : "") << "\n"
                      << (desktop_ ? desktop_->lastError : "") << "\nhost log:\n"
                      << log("host.log") << "\ndesktop log:\n"
                      << log("desktop.log") << "\n";
        }
        host_.reset();
        desktop_.reset();
    }

    std::string log(const std::string& name) {
        std::ifstream in(home_.path / name);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        return all.size() > 20000 ? all.substr(all.size() - 20000) : all;
    }

    // The backend on `port` (0: a new one), keeping its accounts in the run's database file.
    void startBackend(std::uint16_t port) {
        auto options = quietDevBackendOptions(kCode);
        options.port = port;
        options.databaseFile = (home_.path / "backend.db").string();
        backend_ = std::make_unique<devbackend::DevBackend>(options);
        ASSERT_EQ(backend_->start(), "");
        port_ = backend_->port();
    }

    // On the wrapper's X display, or on `display` when one is named.
    void startTray(const std::string& display = "") {
        auto environment = hostEnvironment(backend_->baseURL(), home_.path);
        if (!display.empty()) environment.emplace_back("DISPLAY", display);
        environment.emplace_back("QT_QPA_PLATFORM", "xcb");
        // Qt's accessibility bridge is on only for assistive technology; the test is one.
        environment.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        host_.emplace(ChildStart{.argv = {ZORV_HOST_PROGRAM, "--stun-url", "stun:127.0.0.1:3478"},
                                 .environment = std::move(environment),
                                 .errorLog = home_.path / "host.log"});
        ASSERT_GT(host_->pid(), 0);
    }

    // Sends the signal: the program does its clean-up (its last line) within its own bounds, then
    // exits with status 0.
    void expectEndsInOrder(int signal) {
        const auto logFrom = fileEnd(home_.path / "host.log");
        ::kill(host_->pid(), signal);
        EXPECT_TRUE(fileGetsText(home_.path / "host.log", kHostProgramEndsLine, 30s, logFrom))
            << "the program did not end in order";
        EXPECT_EQ(host_->waitForExit(kExitAfterLastLine), std::optional<int>(0));
    }

    std::optional<Json> waitForToolTip(const std::string& label, std::chrono::seconds limit = kStatusCap) {
        return desktop_->waitForItem([&](const Json& item) { return toolTipSays(item, label); }, limit);
    }

    // The host's device as the backend lists it to the account (online: its signaling is connected).
    std::optional<Json> listedHost() {
        const auto account =
            httpRequest(port_, "POST", "/admin/accounts", Json{{"email", email_}}.dump()).json();
        if (!account.contains("token")) return std::nullopt;
        const auto list = authorised(port_, account["token"], "GET", "/v1/devices");
        if (list.status != 200) return std::nullopt;
        for (const auto& d : list.json())
            if (d.value("kind", "") == "hostMac") return d;
        return std::nullopt;
    }
    bool waitUntilHostListed(bool online, std::chrono::seconds limit) {
        const auto deadline = TrayClock::now() + limit;
        for (;;) {
            if (const auto d = listedHost(); d && d->value("online", false) == online) return true;
            if (TrayClock::now() >= deadline) return false;
            std::this_thread::sleep_for(100ms);  // polling the backend of a real process
        }
    }

    // How a wrong code is sent before the right one, if one is.
    enum class WrongCode { none, byReturn, byClickOnVerify };

    // Signs in through the settings window's e-mail sheet, typing as a user would: the address, a
    // click on Continue, then the code typed straight away (the code field has the keyboard).
    void signInFromTheWindow(WrongCode wrongCode = WrongCode::none) {
        ASSERT_TRUE(desktop_->press("Continue with Email")) << "no e-mail sign-in button:" << shownTexts();
        ASSERT_TRUE(waitForName("Continue", 20s)) << "the e-mail sheet did not open";
        typeInto("text", email_);
        ASSERT_TRUE(clickOn("Continue"));
        // The code step: its field replaces the address's.
        ASSERT_TRUE(waitForName("Verify", 30s)) << "the sheet did not reach the code step:" << shownTexts();
        if (wrongCode != WrongCode::none) {
            if (wrongCode == WrongCode::byReturn) {
                input_.type("000000\n");
            } else {
                input_.type("000000");
                ASSERT_TRUE(waitForCodeField("000000")) << "the code typed did not arrive";
                ASSERT_TRUE(clickOn("Verify"));
            }
            const std::string wrong = "That code isn't right. Double-check and try again.";
            ASSERT_TRUE(waitForName(wrong, 20s))
                << "the sheet did not say the code is wrong:" << shownTexts();
            // The Account page behind the sheet says it too, under "Sign-in failed".
            const auto deadline = TrayClock::now() + 20s;
            std::size_t saidIt = 0;
            while (TrayClock::now() < deadline) {
                const auto shown = desktop_->texts();
                saidIt = std::count_if(shown.begin(), shown.end(),
                                       [&](const auto& t) { return t.second == wrong; });
                if (saidIt >= 2) break;
                std::this_thread::sleep_for(200ms);  // nothing announces the page's new line
            }
            EXPECT_EQ(saidIt, 2u) << "the sheet and the Account page:" << shownTexts();
            EXPECT_TRUE(desktop_->showsName("Sign-in failed")) << shownTexts();
            // The tray says what the sheet says, not the server's answer.
            const auto told = desktop_->waitForItem(
                [&](const Json& item) { return trayToolTip(item).find(wrong) != std::string::npos; },
                kStatusCap);
            EXPECT_TRUE(told) << "the tray's tool tip: " << trayToolTip(desktop_->lastItem);
            for (const auto& row : trayMenuLabels(desktop_->lastItem)) {
                EXPECT_EQ(row.find("HTTP 400"), std::string::npos) << row;
                EXPECT_EQ(row.find('{'), std::string::npos) << row;
            }
            for (const auto& [role, text] : desktop_->texts()) {
                EXPECT_EQ(text.find("invalid_code"), std::string::npos) << role << ": " << text;
            }
            // The server's own answer is the log's.
            EXPECT_NE(log("host.log").find("\"error\":\"invalid_code\""), std::string::npos);
            // The field was emptied and keeps the keyboard: the digits typed next arrive there.
            EXPECT_TRUE(waitForCodeField("")) << "the wrong code was not cleared";
            input_.type(kCode);
            ASSERT_TRUE(waitForCodeField(kCode))
                << "the digits typed after the wrong code went elsewhere; focused: " << focusedNames();
            input_.type("\n");
            return;
        }
        input_.type(std::string(kCode) + "\n");
    }
    // Waits for the showing text field (the sheet's code field) to hold `digits`.
    bool waitForCodeField(const std::string& digits) {
        const auto deadline = TrayClock::now() + 10s;
        while (TrayClock::now() < deadline) {
            if (desktop_->text("text") == digits) return true;
            std::this_thread::sleep_for(100ms);  // typing through the X server announces nothing here
        }
        return false;
    }
    // The widgets that read as focused, with their roles, for a failure's message.
    std::string focusedNames() {
        std::string out;
        for (const char* role : {"text", "push button", "toggle button"})
            for (const auto& node : desktop_->nodes(role))
                if (node.has("focused")) out += std::string(" [") + role + ": " + node.name + "]";
        return out.empty() ? " nothing" : out;
    }
    // No control or row is named for assistive technology by its test identifier.
    void expectNoIdentifierNames() {
        for (const auto& [role, text] : desktop_->texts()) {
            EXPECT_NE(text.rfind("host.", 0), 0u) << role << " is named by its identifier: " << text;
            EXPECT_NE(text.rfind("email.", 0), 0u) << role << " is named by its identifier: " << text;
        }
    }
    // The account's own laptop, registered before the host: the account's token and the laptop's id.
    struct Laptop {
        std::string token;
        std::string id;
    };
    std::optional<Laptop> registerLaptop() {
        const auto account = httpRequest(port_, "POST", "/admin/accounts", Json{{"email", email_}}.dump()).json();
        if (!account.contains("token")) {
            ADD_FAILURE() << "no account: " << account.dump();
            return std::nullopt;
        }
        const std::string token = account["token"];
        const auto laptop = authorised(port_, token, "POST", "/v1/devices",
                                       Json{{"kind", "clientMac"}, {"name", "Laptop"}, {"publicKey", "LAPTOP-KEY"}}.dump());
        if (laptop.status != 200 && laptop.status != 201) {
            ADD_FAILURE() << "the laptop was not registered: " << laptop.body;
            return std::nullopt;
        }
        return Laptop{token, laptop.json()["id"]};
    }
    // The laptop's trust as the backend lists it ("" while it lists no such device).
    std::string trustOf(const Laptop& laptop) {
        for (const auto& d : authorised(port_, laptop.token, "GET", "/v1/devices").json())
            if (d.value("id", "") == laptop.id) return d.value("trustStatus", "");
        return std::string();
    }
    std::string shownTexts() {
        std::string out;
        for (const auto& [role, text] : desktop_->texts()) out += "\n  " + role + ": " + text;
        return out;
    }
    // The exported menu opens with the status the tool tip names, as rows of text: its label in
    // the first row, its detail in the second; no row of the menu is blank.
    static void expectMenuShowsTheStatus(const Json& item) {
        const std::string tip = trayToolTip(item);
        SCOPED_TRACE(tip);
        const auto lineEnd = tip.find('\n');
        ASSERT_NE(lineEnd, std::string::npos);
        const std::string label =
            tip.substr(std::strlen("Zorv Host: "), lineEnd - std::strlen("Zorv Host: "));
        std::string detail = tip.substr(lineEnd + 1);
        while (!detail.empty() && detail.back() == '\n') detail.pop_back();
        const auto rows = trayMenuLabels(item);
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[0].rfind("Zorv Host", 0), 0u) << rows[0];
        EXPECT_GE(rows[0].size(), label.size());
        EXPECT_EQ(rows[0].substr(rows[0].size() - std::min(rows[0].size(), label.size())), label) << rows[0];
        EXPECT_EQ(rows[1], detail);
        for (const auto& row : item["menu"]) {
            if (row[2] != "separator") {
                EXPECT_FALSE(row[0].get<std::string>().empty()) << row.dump();
            }
        }
    }

    // Clicks the showing widget of that name with the mouse, as a user of the pointer does.
    bool clickOn(const std::string& name) {
        const auto box = desktop_->extentsOfName(name);
        if (!box) return false;
        input_.clickCentre(*box);
        return true;
    }
    void typeInto(const std::string& role, const std::string& text) {
        const auto box = desktop_->extents(role);
        ASSERT_TRUE(box) << "no " << role << " field showing";
        input_.clickCentre(*box);
        input_.type(text);
    }
    bool waitForName(const std::string& name, std::chrono::seconds limit) {
        const auto deadline = TrayClock::now() + limit;
        while (TrayClock::now() < deadline) {
            if (desktop_->showsName(name)) return true;
            std::this_thread::sleep_for(200ms);  // nothing announces a widget being shown
        }
        return false;
    }

    // Waits for the tray to read Ready once the backend lists the host online, and checks the
    // Hosting page says the same; the Ready icon's colour.
    std::string expectReadyOnceOnline(const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(waitUntilHostListed(true, 60s)) << "the host's signaling did not connect";
        const auto online = TrayClock::now();
        const auto ready = waitForToolTip("Ready");
        EXPECT_TRUE(ready) << "the tray did not read Ready after signaling connected";
        if (!ready) return {};
        // The figure (anchor: the backend listing the host online, polled every 100 ms); the
        // product's promise is 2 s, the cap above only ends a broken run.
        std::cout << when << ": the tray read Ready "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(TrayClock::now() - online).count()
                  << " ms after the backend listed the host online\n";
        EXPECT_TRUE(clickOn("Hosting"));
        EXPECT_TRUE(waitForName("Ready", kStatusCap))
            << "the Hosting page does not read Ready:" << shownTexts();
        EXPECT_FALSE(desktop_->showsName("Offline"));
        return iconColour(*ready);
    }

    // A window manager (openbox) on the test's X server, as on a user's desktop: it activates
    // windows, hands the keyboard to a dialog and back. False when it is not there to start.
    bool startWindowManager() {
        windowManager_.emplace(ChildStart{.argv = {"openbox", "--sm-disable"},
                                          .environment = {{"HOME", home_.path.string()},
                                                          {"XDG_CONFIG_HOME", (home_.path / "config").string()},
                                                          {"XDG_CACHE_HOME", (home_.path / "cache").string()}},
                                          .errorLog = home_.path / "openbox.log"});
        if (windowManager_->pid() <= 0) return false;
        // It runs once it names itself on the root window.
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        bool runs = false;
        const auto deadline = TrayClock::now() + 20s;
        while (!runs && TrayClock::now() < deadline) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            runs = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                      &format, &count, &after, &data) == Success &&
                   count == 1;
            if (data) XFree(data);
            if (!runs) std::this_thread::sleep_for(100ms);  // nothing announces the property to us
        }
        XCloseDisplay(display);
        return runs;
    }

    ScratchDir home_;
    std::optional<LineChild> windowManager_;
    std::string email_ = "tray@example.com";
    std::unique_ptr<devbackend::DevBackend> backend_;
    std::uint16_t port_ = 0;
    std::shared_ptr<Keychain> keychain_;
    std::optional<TrayDesktop> desktop_;
    XInput input_;
    std::optional<LineChild> host_;
};

TEST_F(TrayHostEndToEndTest, StatusFollowsTheSignInAndTheBackendGoingAndComing) {
    startTray();
    // First launch: signed out, the settings window open on the account page.
    const auto signedOut = waitForToolTip("Signed out", 60s);
    ASSERT_TRUE(signedOut) << "the tray item never read Signed out";
    expectMenuShowsTheStatus(*signedOut);
    signInFromTheWindow();
    const std::string readyColour = expectReadyOnceOnline("after signing in from the window");
    EXPECT_FALSE(readyColour.empty());
    EXPECT_NE(readyColour, iconColour(*signedOut)) << "the icon does not follow the status";
    expectMenuShowsTheStatus(desktop_->lastItem);

    // The Access page lists this computer online while the backend does.
    ASSERT_TRUE(clickOn("Access"));
    EXPECT_TRUE(waitForName("Online", kStatusCap)) << "the Access page lists nothing online:" << shownTexts();
    // Its own row is this computer's host, whatever the device kind is called on the wire.
    bool ownRow = false;
    for (const auto& [role, text] : desktop_->texts()) {
        ownRow |= text.rfind("Host on this computer", 0) == 0;
        EXPECT_EQ(text.find("Host Mac"), std::string::npos) << role << ": " << text;
    }
    EXPECT_TRUE(ownRow) << shownTexts();
    EXPECT_TRUE(clickOn("Hosting"));

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::uint16_t port = port_;
        backend_.reset();
        const auto offline = waitForToolTip("Offline");
        ASSERT_TRUE(offline) << "the tray did not notice the backend going";
        EXPECT_NE(iconColour(*offline), readyColour);
        if (round == 1) {
            // The Access page cannot refresh its list: it shows its rows as last seen, not a live
            // Online that the tray and the Hosting page contradict.
            ASSERT_TRUE(clickOn("Access"));
            const auto deadline = TrayClock::now() + kStatusCap;
            bool failed = false;
            while (!failed && TrayClock::now() < deadline) {
                for (const auto& [role, text] : desktop_->texts())
                    failed |= text.rfind("Couldn't refresh devices", 0) == 0;
                if (!failed) std::this_thread::sleep_for(200ms);  // nothing announces the line
            }
            EXPECT_TRUE(failed) << "the Access page did not try to refresh:" << shownTexts();
            EXPECT_FALSE(desktop_->showsName("Online")) << shownTexts();
            EXPECT_FALSE(desktop_->showsName("Online 1")) << shownTexts();
            EXPECT_TRUE(clickOn("Hosting"));
        }
        startBackend(port);
        EXPECT_EQ(expectReadyOnceOnline("after the backend came back"), readyColour);
    }
}

TEST_F(TrayHostEndToEndTest, SignedOutFromTheWindowItSignsInAgain) {
    startTray();
    ASSERT_TRUE(waitForToolTip("Signed out", 60s));
    signInFromTheWindow(WrongCode::byClickOnVerify);
    (void)expectReadyOnceOnline("first sign-in");
    const auto first = listedHost();
    ASSERT_TRUE(first);

    ASSERT_TRUE(clickOn("Account"));
    expectNoIdentifierNames();
    ASSERT_TRUE(desktop_->press("Sign out"));
    ASSERT_TRUE(waitForToolTip("Signed out")) << "Sign out did not sign the host out";
    signInFromTheWindow(WrongCode::byReturn);
    (void)expectReadyOnceOnline("signed in again");
    const auto again = listedHost();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value("id", ""), first->value("id", "")) << "the host came back as another device";
    EXPECT_FALSE(desktop_->showsName("Sign-in failed"));
}

// The settings window as a screen reader drives it: each tab activated by its accessibility action
// (what a screen reader's "activate" sends) shows its page with that tab, and only that tab, read as
// selected, also when the selected tab is activated again; the switches on the This computer and
// Hosting pages are named by their rows' titles; the window reads as a window.
TEST_F(TrayHostEndToEndTest, TabsAndSwitchesOverTheAccessibilityBus) {
    startTray();
    ASSERT_TRUE(waitForToolTip("Signed out", 60s));
    ASSERT_TRUE(waitForName("Continue with Email", 20s))
        << "the Account page is not showing:" << shownTexts();
    const std::vector<std::string> tabs = {"Account", "This computer", "Access", "Permissions", "Hosting"};
    const auto isTab = [&](const std::string& name) {
        return std::find(tabs.begin(), tabs.end(), name) != tabs.end();
    };
    // The tab buttons that read as selected (a page tab's own state; checked, were one read as a
    // checkable button), and the page title showing.
    const auto selectedTabs = [&] {
        std::vector<std::string> out;
        for (const char* role : {"check box", "toggle button", "push button", "radio button", "page tab"})
            for (const auto& node : desktop_->nodes(role))
                if (isTab(node.name) && (node.has("checked") || node.has("selected"))) out.push_back(node.name);
        return out;
    };
    const auto pageShown = [&](const std::string& title) {
        for (const auto& [role, text] : desktop_->texts())
            if (role == "label" && text == title) return true;
        return false;
    };
    const auto expectOnly = [&](const std::string& tab) {
        SCOPED_TRACE("activated " + tab);
        const auto deadline = TrayClock::now() + 5s;
        while (TrayClock::now() < deadline &&
               !(pageShown(tab) && selectedTabs() == std::vector<std::string>{tab}))
            std::this_thread::sleep_for(100ms);  // nothing announces the page
        EXPECT_TRUE(pageShown(tab)) << "its page is not shown:" << shownTexts();
        EXPECT_EQ(selectedTabs(), std::vector<std::string>{tab});
    };
    expectOnly("Account");
    // The tabs read as the tabs of pages, not as check boxes.
    std::vector<std::string> pageTabs;
    for (const auto& node : desktop_->nodes("page tab")) pageTabs.push_back(node.name);
    EXPECT_EQ(pageTabs, tabs) << shownTexts();
    for (const auto& node : desktop_->nodes("check box")) EXPECT_FALSE(isTab(node.name)) << node.name;
    // The window itself reads as a window (a frame), named by its title, not as a filler.
    const auto frames = desktop_->nodes("frame");
    EXPECT_TRUE(
        std::any_of(frames.begin(), frames.end(), [](const auto& n) { return n.name == "Zorv Host"; }))
        << "the settings window is no frame:" << shownTexts();
    for (const std::string tab :
         {"Access", "Permissions", "Hosting", "Hosting", "This computer", "Account"}) {
        ASSERT_TRUE(desktop_->press(tab)) << "no tab " << tab << shownTexts();
        expectOnly(tab);
    }

    // The switches (check boxes to assistive technology): named by their rows. The pages are chosen
    // with the mouse here.
    const auto switchNames = [&] {
        std::vector<std::string> out;
        for (const auto& node : desktop_->nodes("check box"))
            if (!isTab(node.name)) out.push_back(node.name);
        return out;
    };
    const std::pair<std::string, std::vector<std::string>> pages[] = {
        {"This computer", {"Launch at login", "Send anonymous crash reports"}},
        {"Hosting", {"Accept sessions", "Display capture"}},
    };
    for (const auto& [page, titles] : pages) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(clickOn(page));
        expectOnly(page);
        const auto names = switchNames();
        EXPECT_GE(names.size(), titles.size()) << shownTexts();
        for (const auto& title : titles)
            EXPECT_TRUE(std::find(names.begin(), names.end(), title) != names.end())
                << "no switch named " << title;
        for (const auto& name : names) EXPECT_FALSE(name.empty()) << "a switch without a name";
    }
}

// A screen-reader user blocks another device of the account from the Access page: the row's
// "Device actions for …" button opens its menu by its ShowMenu action, "Block device" is pressed in
// the menu and then in the dialog, with no mouse and no keyboard; the backend lists the device
// blocked.
// The laptop is the account's first device: the host, registered after it, waits for trust, and
// is trusted from the account (as the user would from the laptop) before it may block anything.
TEST_F(TrayHostEndToEndTest, ADeviceIsBlockedFromItsMenuOverTheAccessibilityBusAlone) {
    const auto laptop = registerLaptop();
    ASSERT_TRUE(laptop);
    const std::string token = laptop->token;
    const auto laptopTrust = [&] { return trustOf(*laptop); };
    ASSERT_NE(laptopTrust(), "blocked");

    startTray();
    ASSERT_TRUE(waitForToolTip("Signed out", 60s));
    signInFromTheWindow();
    ASSERT_TRUE(waitUntilHostListed(true, 60s)) << "the host's signaling did not connect";
    const auto host = listedHost();
    ASSERT_TRUE(host);
    const auto trusted = authorised(port_, token, "PATCH", "/v1/devices/" + host->value("id", "") + "/trust",
                                    Json{{"trustStatus", "trusted"}}.dump());
    ASSERT_EQ(trusted.status, 200) << trusted.body;

    // From here on only the accessibility bus.
    ASSERT_TRUE(desktop_->press("Access")) << shownTexts();
    const auto opened = desktop_->act("Device actions for Laptop", "ShowMenu");
    ASSERT_TRUE(opened.value("ok", false)) << opened.dump() << shownTexts();
    ASSERT_TRUE(waitForName("Block device", 10s)) << "ShowMenu opened no menu that is read:" << shownTexts();
    const auto chosen = desktop_->act("Block device", "Press");
    ASSERT_TRUE(chosen.value("ok", false)) << chosen.dump();
    EXPECT_EQ(chosen.value("role", ""), "menu item");
    // The dialog asks first: the device is not blocked yet.
    ASSERT_TRUE(waitForName("Block Laptop?", 10s)) << "no confirmation:" << shownTexts();
    EXPECT_NE(laptopTrust(), "blocked");
    // One element of the dialog reads as focused: its button with the keyboard (Cancel, the default).
    auto focusedNodes = desktop_->focusedNodes();
    for (const auto shown = TrayClock::now() + 10s; focusedNodes.empty() && TrayClock::now() < shown;
         focusedNodes = desktop_->focusedNodes())
        std::this_thread::sleep_for(100ms);  // the dialog takes the keyboard as it is mapped
    std::string focused;
    for (const auto& [role, name] : focusedNodes) focused += " [" + role + ": " + name + "]";
    EXPECT_EQ(focusedNodes, (std::vector<std::pair<std::string, std::string>>{{"push button", "Cancel"}}))
        << "focused:" << focused;
    const auto confirmed = desktop_->act("Block device", "Press");
    ASSERT_TRUE(confirmed.value("ok", false)) << confirmed.dump();
    EXPECT_EQ(confirmed.value("role", ""), "push button") << "the menu was still open over the dialog";
    const auto deadline = TrayClock::now() + 10s;
    while (laptopTrust() != "blocked" && TrayClock::now() < deadline)
        std::this_thread::sleep_for(100ms);  // polling the backend of a real process
    EXPECT_EQ(laptopTrust(), "blocked");
}

// A screen reader turns a switch by its one action, Toggle: the setting changes (the autostart entry
// is written, the consent stored), the row says so and the switch reads checked, as after Space or
// a click; Space on the switch then turns it back. Before, Toggle turned only the drawing: the
// switch read checked over a setting still off, and the Space after it asked for the value the
// setting already had.
TEST_F(TrayHostEndToEndTest, AScreenReadersToggleTurnsTheSettingAndSpaceTurnsItBack) {
    startTray();
    ASSERT_TRUE(waitForToolTip("Signed out", 60s));
    ASSERT_TRUE(waitForName("Continue with Email", 20s)) << "the Account page is not showing:" << shownTexts();
    ASSERT_TRUE(clickOn("This computer"));
    ASSERT_TRUE(waitForName("Send anonymous crash reports", 20s)) << shownTexts();
    const auto autostartEntry = home_.path / "config" / "autostart" / "zorv-host.desktop";
    const auto consentStored = [&] {
        std::ifstream in(home_.path / "config" / "Zorv" / "defaults.json");
        const auto values = Json::parse(in, nullptr, false);
        return values.is_object() && values.value("zorv.crashReporting.enabled", false);
    };
    struct Switch {
        std::string title;
        std::string offWords;  // the row's state while off, and while on
        std::string onWords;
        std::function<bool()> settingOn;
    };
    const Switch switches[] = {
        {"Launch at login", "Not registered", "Enabled", [&] { return std::filesystem::exists(autostartEntry); }},
        {"Send anonymous crash reports", "Off", "On", consentStored},
    };
    for (const auto& toggle : switches) {
        SCOPED_TRACE(toggle.title);
        const auto readsChecked = [&] {
            for (const auto& node : desktop_->nodes("check box"))
                if (node.name == toggle.title) return node.has("checked");
            return false;
        };
        const auto agrees = [&](bool on) {
            return toggle.settingOn() == on && readsChecked() == on &&
                   desktop_->showsName(on ? toggle.onWords : toggle.offWords);
        };
        const auto expectOn = [&](bool on, const char* when) {
            SCOPED_TRACE(when);
            const auto deadline = TrayClock::now() + 10s;
            while (!agrees(on) && TrayClock::now() < deadline)
                std::this_thread::sleep_for(200ms);  // the setting is a file: nothing announces it
            EXPECT_EQ(toggle.settingOn(), on) << "the setting";
            EXPECT_EQ(readsChecked(), on) << "what the switch reads";
            EXPECT_TRUE(desktop_->showsName(on ? toggle.onWords : toggle.offWords))
                << "the row's words:" << shownTexts();
        };
        expectOn(false, "at first");
        const auto toggled = desktop_->act(toggle.title, "Toggle", 20s, "check box");
        ASSERT_TRUE(toggled.value("ok", false)) << toggled.dump();
        expectOn(true, "after Toggle");
        ASSERT_TRUE(desktop_->focus(toggle.title, "check box"));
        input_.type(" ");
        expectOn(false, "after Space");
    }
}

// The tabs stand in a list of page tabs (so a screen reader can say "tab 3 of 5"), and a change of
// tab is sent as a selection: the new tab selected, the old one not. Before, the tabs stood in an
// unnamed filler and a change was sent as checked events only.
TEST_F(TrayHostEndToEndTest, TheTabsAreAListOfPageTabsAndAChangeIsASelection) {
    ASSERT_TRUE(desktop_->listen());
    startTray();
    ASSERT_TRUE(waitForToolTip("Signed out", 60s));
    ASSERT_TRUE(waitForName("Continue with Email", 20s)) << shownTexts();
    const auto inList = desktop_->childrenOf("page tab list");
    ASSERT_TRUE(inList) << "no list of page tabs:" << shownTexts();
    const std::vector<std::pair<std::string, std::string>> tabs = {
        {"page tab", "Account"}, {"page tab", "This computer"}, {"page tab", "Access"},
        {"page tab", "Permissions"}, {"page tab", "Hosting"}};
    EXPECT_EQ(*inList, tabs);
    const std::pair<std::string, std::string> changes[] = {{"Account", "Access"}, {"Access", "Hosting"}};
    for (const auto& [from, to] : changes) {
        SCOPED_TRACE(from + " to " + to);
        (void)desktop_->heard();
        ASSERT_TRUE(desktop_->press(to));
        bool toSelected = false, fromUnselected = false;
        const auto deadline = TrayClock::now() + 10s;
        std::string heard;
        while (!(toSelected && fromUnselected) && TrayClock::now() < deadline) {
            for (const auto& event : desktop_->heard()) {
                heard += "\n  " + event.kind + " " + event.detail + "=" + std::to_string(event.value) + " " +
                         event.role + ": " + event.name;
                const bool selection = event.kind == "state-changed" && event.detail == "selected";
                toSelected |= selection && event.value == 1 && event.name == to;
                fromUnselected |= selection && event.value == 0 && event.name == from;
            }
            std::this_thread::sleep_for(100ms);  // the events come as the program sends them
        }
        EXPECT_TRUE(toSelected) << heard;
        EXPECT_TRUE(fromUnselected) << heard;
    }
}

// Continue pressed with the keyboard: the code step comes with the keyboard in its field, and
// Continue is not announced a second time on the way there (it was, when it was made to let go of the
// keyboard before its step hid).
TEST_F(TrayHostEndToEndTest, ContinueByKeyboardIsNotAnnouncedAgainOnTheWayToTheCode) {
    ASSERT_TRUE(desktop_->listen());
    startTray();
    ASSERT_TRUE(waitForToolTip("Signed out", 60s));
    ASSERT_TRUE(desktop_->press("Continue with Email")) << shownTexts();
    ASSERT_TRUE(waitForName("Continue", 20s)) << "the e-mail sheet did not open";
    typeInto("text", email_);
    ASSERT_TRUE(desktop_->focus("Continue", "push button"));
    // Continue's own announcement, as it takes the keyboard, comes first.
    bool continueFocused = false;
    const auto deadline = TrayClock::now() + 10s;
    while (!continueFocused && TrayClock::now() < deadline) {
        for (const auto& event : desktop_->heard()) continueFocused |= event.kind == "focus" && event.name == "Continue";
        if (!continueFocused) std::this_thread::sleep_for(100ms);  // the event is on its way
    }
    ASSERT_TRUE(continueFocused) << "Continue taking the keyboard was not heard";
    input_.type(" ");
    ASSERT_TRUE(waitForName("Verify", 30s)) << "the sheet did not reach the code step:" << shownTexts();
    // The field has the keyboard: what is typed arrives there.
    input_.type(kCode);
    EXPECT_TRUE(waitForCodeField(kCode)) << "focused:" << focusedNames();
    std::this_thread::sleep_for(500ms);  // events still on their way
    int continueAnnounced = 0;
    std::string heard;
    for (const auto& event : desktop_->heard()) {
        if (event.kind != "focus") continue;
        heard += "\n  " + event.role + ": " + event.name;
        continueAnnounced += event.name == "Continue" || event.name == "Sending\u2026";
    }
    EXPECT_EQ(continueAnnounced, 0) << "focus events after Space:" << heard;
}

// Without a window manager, then with one (openbox) as on a desktop: a device row's confirmation,
// opened from its "⋯" menu with the keyboard and closed in each way (Escape, Return on the default
// Cancel, Space on Cancel, Block confirmed and the device trusted again from the menu, Sign out
// dismissed), gives the keyboard back to that row's "⋯" every time, in the window that has the keys;
// the dialog reads as one focused element, its button. Before, under openbox the keyboard landed on
// a page tab in about half the rounds (one more Space changed pages). Many rounds: the window
// manager's and the program's timing differ each time.
TEST_F(TrayHostEndToEndTest, TheKeyboardComesBackToTheRowAfterEachConfirmation) {
    if (std::system("command -v openbox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "SKIPPED LOUDLY: openbox is not installed (see scripts/deps/ui.txt)";
    const auto laptop = registerLaptop();
    ASSERT_TRUE(laptop);
    const std::string token = laptop->token;
    const auto laptopTrust = [&] { return trustOf(*laptop); };
    const auto waitForTrust = [&](const std::string& wanted) {
        const auto deadline = TrayClock::now() + 10s;
        while (laptopTrust() != wanted && TrayClock::now() < deadline)
            std::this_thread::sleep_for(100ms);  // polling the backend of a real process
        return laptopTrust() == wanted;
    };

    startTray();
    ASSERT_TRUE(waitForToolTip("Signed out", 60s));
    signInFromTheWindow();
    ASSERT_TRUE(waitUntilHostListed(true, 60s)) << "the host's signaling did not connect";
    const auto host = listedHost();
    ASSERT_TRUE(host);
    ASSERT_EQ(authorised(port_, token, "PATCH", "/v1/devices/" + host->value("id", "") + "/trust",
                         Json{{"trustStatus", "trusted"}}.dump())
                  .status,
              200);

    const std::string menuButton = "Device actions for Laptop";
    ASSERT_TRUE(clickOn("Access"));
    ASSERT_TRUE(waitForName(menuButton, 20s)) << shownTexts();
    ASSERT_TRUE(desktop_->focus(menuButton));
    const auto focused = [&] {
        std::string out;
        for (const auto& [role, name] : desktop_->focusedNodes()) out += " [" + role + ": " + name + "]";
        return out.empty() ? std::string(" nothing") : out;
    };
    // The keyboard is on the row's "⋯", and nowhere else.
    const auto keyboardOnTheRow = [&] {
        const auto nodes = desktop_->focusedNodes();
        return nodes.size() == 1 && nodes.front().second == menuButton;
    };
    const auto waitForKeyboardOnTheRow = [&] {
        const auto deadline = TrayClock::now() + 10s;
        while (!keyboardOnTheRow() && TrayClock::now() < deadline)
            std::this_thread::sleep_for(100ms);  // focus moves as the window manager and the program go
        return keyboardOnTheRow();
    };
    ASSERT_TRUE(waitForKeyboardOnTheRow()) << "focused:" << focused();
    // Opens the row's menu with Space and picks its entry at `place` (1: Block device, or Trust
    // device while blocked; 2: Sign out device) with the arrows and Return.
    const auto pick = [&](int place, const std::string& entry) {
        input_.type(" ");
        if (!waitForName(entry, 10s)) return false;
        for (int i = 0; i < place; ++i) input_.press(XK_Down);
        input_.press(XK_Return);
        return true;
    };

    enum class Close { escape, returnOnCancel, spaceOnCancel, confirmBlock };
    struct Way {
        const char* what;
        int place;
        const char* entry;
        const char* title;
        Close close;
    };
    const Way ways[] = {
        {"Block, closed with Escape", 1, "Block device", "Block Laptop?", Close::escape},
        {"Sign out, closed with Return (Cancel)", 2, "Sign out device", "Sign this device out?",
         Close::returnOnCancel},
        {"Block, confirmed", 1, "Block device", "Block Laptop?", Close::confirmBlock},
        {"Block, Space on Cancel", 1, "Block device", "Block Laptop?", Close::spaceOnCancel},
        {"Sign out, closed with Escape", 2, "Sign out device", "Sign this device out?", Close::escape},
    };
    // First a few rounds with no window manager (nothing gives the window the keys back but the
    // program), then the rounds under openbox.
    const int kRounds =
        std::getenv("ZORV_TRAY_KEYBOARD_ROUNDS") ? std::atoi(std::getenv("ZORV_TRAY_KEYBOARD_ROUNDS")) : 20;
    const std::pair<const char*, int> desktops[] = {{"without a window manager", 5},
                                                    {"under openbox", kRounds}};
    int cameBack = 0, rounds = 0;
    std::string misses;
    for (const auto& [desktop, roundsHere] : desktops) {
        if (rounds > 0) {
            ASSERT_TRUE(startWindowManager()) << "openbox did not take the display\n" << log("openbox.log");
            ASSERT_TRUE(clickOn("Access"));
            ASSERT_TRUE(desktop_->focus(menuButton));
            ASSERT_TRUE(waitForKeyboardOnTheRow()) << "under openbox, focused:" << focused();
        }
        for (int roundHere = 0; roundHere < roundsHere; ++roundHere) {
            const int round = rounds++;
            const Way& way = ways[round % std::size(ways)];
            SCOPED_TRACE(std::to_string(round + 1) + " " + desktop + ": " + way.what);
            ASSERT_TRUE(pick(way.place, way.entry)) << "the menu did not open:" << shownTexts();
            ASSERT_TRUE(waitForName(way.title, 10s)) << "no confirmation:" << shownTexts();
            // One focused element: the button with the keyboard (Cancel, the default).
            const auto deadline = TrayClock::now() + 10s;
            auto nodes = desktop_->focusedNodes();
            while ((nodes.empty() || nodes.front().second != "Cancel") && TrayClock::now() < deadline) {
                std::this_thread::sleep_for(100ms);  // the dialog takes the keyboard as it is mapped
                nodes = desktop_->focusedNodes();
            }
            EXPECT_EQ(nodes, (std::vector<std::pair<std::string, std::string>>{{"push button", "Cancel"}}))
                << "focused in the dialog:" << focused();
            switch (way.close) {
                case Close::escape:
                    input_.press(XK_Escape);
                    break;
                case Close::returnOnCancel:
                    input_.press(XK_Return);
                    break;
                case Close::spaceOnCancel:
                    input_.type(" ");
                    break;
                case Close::confirmBlock:
                    ASSERT_TRUE(desktop_->focus("Block device", "push button"));
                    input_.type(" ");
                    break;
            }
            const auto closedBy = TrayClock::now() + 10s;
            while (desktop_->showsName(way.title) && TrayClock::now() < closedBy)
                std::this_thread::sleep_for(100ms);  // nothing announces the dialog going
            ASSERT_FALSE(desktop_->showsName(way.title)) << "the dialog stayed";
            if (way.close == Close::confirmBlock) {
                ASSERT_TRUE(waitForTrust("blocked"));
            }
            if (waitForKeyboardOnTheRow())
                ++cameBack;
            else
                misses += "\n  round " + std::to_string(round + 1) + " " + desktop + " (" + way.what +
                          "): focused" + focused();
            if (way.close == Close::confirmBlock) {
                // Trusted again from the same menu (no confirmation), for the rounds that follow, once
                // the row shows the block (its menu offers Trust then).
                ASSERT_TRUE(waitForName("Blocked", 10s)) << shownTexts();
                ASSERT_TRUE(desktop_->focus(menuButton));
                ASSERT_TRUE(pick(1, "Trust device")) << shownTexts();
                ASSERT_TRUE(waitForTrust("trusted"));
                const auto shownTrusted = TrayClock::now() + 10s;
                while (desktop_->showsName("Blocked") && TrayClock::now() < shownTrusted)
                    std::this_thread::sleep_for(100ms);  // the list refreshes after the action
                ASSERT_FALSE(desktop_->showsName("Blocked")) << shownTexts();
                ASSERT_TRUE(waitForKeyboardOnTheRow()) << "after trusting again, focused:" << focused();
            }
            ASSERT_NE(laptopTrust(), "blocked") << "a dialog that was not confirmed blocked the device";
            // The next round starts from the row's "⋯", wherever this one left the keyboard.
            if (!keyboardOnTheRow()) {
                ASSERT_TRUE(desktop_->focus(menuButton));
            }
        }
    }
    std::cout << "the keyboard came back to the row's \u22ef in " << cameBack << " of " << rounds
              << " rounds\n";
    EXPECT_EQ(cameBack, rounds) << misses;
}

// The tray form started again and again, each time on a fresh X server of its own that resets
// whenever its last client leaves (no -noreset) and has no other client: the start's display check
// is the server's first client, and its only one until Qt connects. Every start comes up (its tray
// item reads) and ends in order with status 0. Before, the check closed its connection before Qt
// opened its own: the server reset in between, and Qt, refused, aborted the program (status 134) in
// some starts.
TEST_F(TrayHostEndToEndTest, StartsEveryTimeOnAFreshXServerThatResetsWhenItsLastClientLeaves) {
    constexpr int kStarts = 30;
    std::map<int, int> statuses;  // exit status (-1: still running after a minute) -> starts
    for (int start = 0; start < kStarts; ++start) {
        ASSERT_TRUE(desktop_->waitForItem([](const Json& item) { return item["status"].is_null(); }, 20s))
            << "the tray item of the program before stays";
        PrivateXServer server(1280, 800, PrivateXServer::Kind::xvfb, true, nullptr, true);
        ASSERT_TRUE(server.started());
        const auto logFrom = fileEnd(home_.path / "host.log");
        startTray(server.name());
        std::optional<int> status;
        const auto deadline = TrayClock::now() + 60s;
        while (!status && TrayClock::now() < deadline) {
            status = host_->waitForExit(50ms);
            if (status) break;
            if (waitForToolTip("Signed out", 1s)) {
                ::kill(host_->pid(), SIGTERM);
                status = host_->waitForExit(kExitAfterLastLine);
            }
        }
        ++statuses[status.value_or(-1)];
        host_.reset();
        if (status != 0) {
            std::ifstream in(home_.path / "host.log");
            in.seekg(static_cast<std::streamoff>(logFrom));
            std::stringstream text;
            text << in.rdbuf();
            ADD_FAILURE() << "start " << start + 1 << " ended with "
                          << (status ? std::to_string(*status) : std::string("nothing (still running)")) << ":\n"
                          << text.str().substr(0, 4000);
        }
    }
    std::cout << "exit statuses of " << kStarts << " starts:";
    for (const auto& [status, count] : statuses) std::cout << " " << status << " x" << count;
    std::cout << "\n";
    EXPECT_EQ(statuses, (std::map<int, int>{{0, kStarts}}));
}

TEST_F(TrayHostEndToEndTest, EachTerminationSignalEndsTheProgramWhateverIsOpen) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // Signed out, with the e-mail sheet open over the settings window.
        startTray();
        ASSERT_TRUE(waitForToolTip("Signed out", 60s));
        ASSERT_TRUE(desktop_->press("Continue with Email"));
        ASSERT_TRUE(waitForName("Continue", 20s)) << "the e-mail sheet did not open";
        if (signal == SIGTERM) expectNoIdentifierNames();
        expectEndsInOrder(signal);
        host_.reset();
    }
    // Signed in, with signaling connected and the window open: the backend sees signaling close.
    startTray();
    ASSERT_TRUE(waitForToolTip("Signed out", 60s));
    signInFromTheWindow();
    (void)expectReadyOnceOnline("signed in");
    expectEndsInOrder(SIGTERM);
    EXPECT_TRUE(waitUntilHostListed(false, 5s)) << "the backend still lists the host online";
    host_.reset();
    // Signed in, the settings window open, and the X server standing still (stopped): the program
    // still does its own clean-up and ends, and the backend sees signaling close. Before, it waited
    // in the settings window's teardown for the server's answer, until the server ran again.
    startTray();
    ASSERT_TRUE(waitUntilHostListed(true, 60s)) << "the host's signaling did not connect";
    ASSERT_TRUE(waitForToolTip("Ready")) << "the tray did not read Ready once started signed in";
    const auto opened = desktop_->command({{"cmd", "click"}, {"label", "Settings\u2026"}}, "clicked");
    ASSERT_TRUE(opened.is_object() && opened.value("ok", false)) << opened.dump();
    ASSERT_TRUE(waitForName("Hosting", 20s)) << "the settings window did not open:" << shownTexts();
    const auto server = ownXServer();
    ASSERT_TRUE(server) << "the wrapper's X server is not found beside this test";
    {
        StoppedWhileAlive stopped(*server, 120s);
        ASSERT_TRUE(stopped.stopped());
        const auto t0 = TrayClock::now();
        expectEndsInOrder(SIGTERM);
        std::cout << "SIGTERM to exit with the X server stopped: "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(TrayClock::now() - t0).count()
                  << " ms\n";
        EXPECT_TRUE(waitUntilHostListed(false, 5s)) << "the backend still lists the host online";
    }
}

}  // namespace
}  // namespace zorv::testing
