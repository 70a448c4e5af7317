// The host program in its tray form (ZorvHost without --headless, Qt on its xcb platform) taking
// real sessions from headless Chromium on the web client, at the browser's default settings, in a
// network namespace with an ordinary interface (a veth pair), so that ICE connects as on a user's
// machine; the tray item read by the test desktop's StatusNotifier watcher
// (tests/support/tray/tray_desktop.py). One program, one host and, where it can, one browser, and
// one table of the ways a session ends:
// - a session on the desktop's own display and one on a virtual display (a private X server: the
//   wrapper's screen has no room beside its monitor), each ended by the client, by a browser that
//   was killed (the next device asks, and gets the host once the dead one is taken for gone) and by
//   the host's set-up time-out (the page drops every ICE candidate, so no path is ever found);
// - the private X server killed under its session; the tray menu's "Disable host" during a session
//   (then "Enable host"); the tray menu's "Disconnect client" as a panel clicks it, by the menu id it
//   read a second and a half before, once the rows have kept their ids over three ticks of the
//   session's clock; a file session;
// after each the program still runs, the tray reads Ready, the next session shows a picture, and
// the program holds no more descriptors and threads than after its first sessions.
// Then SIGTERM, and "Quit Zorv Host" from the tray menu, each during a session: the program exits
// with 0 and the browser hears that the host ended its session.
// The host is signed in first by its headless form, which stores the account the tray form starts
// with.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/Keychain.hpp"
#include "support/e2e/HostEndToEnd.hpp"
#include "support/e2e/TrayDesktop.hpp"

namespace zorv::testing {
namespace {

using namespace e2e;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kEmail = "tray-sessions@example.com";
constexpr const char* kCode = "246801";
constexpr int kSetupLimitSeconds = 8;

enum class Where { desktop, virtualDisplay, files };
enum class Ending {
    clientEnd,           // the client's End
    browserKilled,       // the whole browser at once; the next one asks until it gets the host
    setupTimeout,        // no network path is ever found: the host's set-up time-out ends it
    serverKilled,        // the session's private X server killed under it
    disableHost,         // "Disable host" from the tray menu, then "Enable host"
    disconnectByIdRead,  // "Disconnect client" clicked by the menu id read 1.5 s before
    terminate,           // SIGTERM: the program ends
    quitFromTheMenu,     // "Quit Zorv Host": the program ends
};

struct Row {
    const char* name;
    Where where;
    Ending ending;
};

class TraySessionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;
        if (std::system("/usr/bin/python3 -c 'from gi.repository import Gio' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "SKIPPED LOUDLY: python3-gi is not installed (see scripts/deps/ui.txt)";
        auto keychain = makeSecretServiceKeychain();
        for (const char* service : {"com.zorv.remote.auth.hostMac", "com.zorv.remote.refresh.hostMac",
                                    "com.zorv.remote.device-id.hostMac"})
            (void)keychain->remove(KeychainQuery{service, "default", false, std::nullopt});
        run_.page.onError = [](const std::string& error) { ADD_FAILURE() << error; };
        ASSERT_EQ(run_.backend.start(), "");
        // Signed in by the headless form, which keeps the account for the tray form.
        ASSERT_EQ(run_.startHost(ZORV_HOST_PROGRAM, kEmail, {"--no-recording"}), std::nullopt);
        ASSERT_EQ(run_.host->terminate(), std::optional<int>(0));
        run_.host.reset();
        desktop_.emplace(ZORV_TRAY_DESKTOP_SCRIPT, run_.home.path / "desktop.log");
        if (auto failed = desktop_->start()) FAIL() << *failed;
        startTray();
        ASSERT_TRUE(trayReads("Ready", 60s)) << "the tray form did not come up Ready" << hostLog();
        // A user's browser: its candidates carry ".local" names.
        ASSERT_EQ(run_.openBrowser(kEmail, 30s, true), std::nullopt);
    }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "last tray item: " << (desktop_ ? desktop_->lastItem.dump() : "") << "\npage:\n"
                      << (run_.chromium ? run_.pageLog(30) : "") << hostLog() << "\n";
        tray_.reset();
        desktop_.reset();
    }

    void startTray() {
        // ZORV_E2E_HOST_PROGRAM runs another build of the host against the same table.
        const char* program = std::getenv("ZORV_E2E_HOST_PROGRAM");
        // A session that never connects ends after a few seconds, not the full 45.
        tray_.emplace(
            trayHostStart(program ? program : ZORV_HOST_PROGRAM, run_.backend.baseURL(), run_.home.path, {},
                          {{"ZORV_SESSION_SETUP_LIMIT_SECONDS", std::to_string(kSetupLimitSeconds)}}));
        ASSERT_GT(tray_->pid(), 0);
    }

    std::string hostLog() {
        std::ifstream in(run_.home.path / "host.log");
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        return "\nhost log (its end):\n" + (all.size() > 12000 ? all.substr(all.size() - 12000) : all);
    }

    bool trayReads(const std::string& label, std::chrono::seconds limit) {
        return desktop_
            ->waitForItem([&](const Json& item) { return trayToolTip(item).rfind("Zorv Host: " + label, 0) == 0; },
                          limit)
            .has_value();
    }
    // The desktop's menu reads the program's menu afresh after each of its changes: a click that got
    // no answer yet (a slow build) is asked again.
    ::testing::AssertionResult clickInTheMenu(const std::string& label) {
        Json answer;
        for (int attempt = 0; attempt < 5; ++attempt) {
            answer = desktop_->command({{"cmd", "click"}, {"label", label}}, "clicked");
            if (answer.is_object() && answer.value("ok", false)) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(1s);  // polling a real process
        }
        return ::testing::AssertionFailure() << "the menu row \"" << label << "\" was not clicked: " << answer.dump();
    }
    // Whether the program still runs; when it has ended, with what status.
    ::testing::AssertionResult trayRuns() {
        if (const auto status = tray_->waitForExit(50ms))
            return ::testing::AssertionFailure() << "the program ended with status " << *status << hostLog();
        return ::testing::AssertionSuccess();
    }

    // A screen session from the page on the desktop's display (asked for by its id) or on a
    // virtual display of 640x480; with `untilConnected` false the page drops every ICE candidate,
    // both ways, and the session is returned once the host answered. The browser asks again each
    // second while the host says it is busy (it still holds a session whose peer went). The session's
    // id once it shows a picture of the display's height (or is answered), else null.
    Json startScreenSession(Where where, bool untilConnected = true) {
        const std::string displayId = where == Where::desktop ? std::to_string(physicalId_) : "0";
        const std::string height = where == Where::desktop ? std::to_string(physicalHeight_) : "480";
        const std::string dropCandidates =
            untilConnected ? ""
                           : " const c = zorvClient; if (!c.signalAsIs) { c.signalAsIs = c.signal; c.onSignalAsIs = "
                             "c.onSignal; } c.signal = (m) => m.type === 'iceCandidate' ? undefined : "
                             "c.signalAsIs(m); c.onSignal = (m) => m.type === 'iceCandidate' ? undefined : "
                             "c.onSignalAsIs(m);";
        const std::string reached =
            untilConnected ? "await waitUntil(async () => { const st = await zorvClient.stats(); return s.firstFrameAt "
                             "!== null && st && st.height === " +
                                 height + "; }, 40000);"
                           : "";
        return run_.page.evaluate(
            "(async () => {" + dropCandidates + " const t0 = performance.now(); for (;;) { zorvClient.start('" +
            run_.hostId + "', 640, 480, " + displayId +
            "); const s = zorvClient.session;"
            " await waitUntil(() => s.ack || zorvClient.session !== s, 40000);"
            " if (s.ack && s.ack.accepted) { " +
            reached +
            " return s.id; }"
            " if (performance.now() - t0 > 40000) return null; await new Promise((r) => setTimeout(r, 1000)); } })()");
    }
    // A session on the desktop's own display, picked by the client during a virtual display's
    // session (the private X server goes then); its id once it shows the display's pictures.
    Json startDesktopSession() {
        const std::string hostJS = "'" + run_.hostId + "'";
        Json id = startScreenSession(Where::virtualDisplay);
        EXPECT_TRUE(id.is_string()) << "no picture";
        if (!id.is_string()) return id;
        const auto physical =
            run_.page.evaluate("zorvClient.displays(" + hostJS + ").entries.find((e) => e.kind === 'physical')");
        EXPECT_TRUE(physical.is_object()) << "no physical display listed";
        if (!physical.is_object()) return nullptr;
        physicalId_ = physical.value("id", 0L);
        physicalHeight_ = physical.value("heightPx", 0);
        const bool switched =
            run_.page.evaluate("zorvClient.selectDisplay(" + std::to_string(physicalId_) + ")") == true &&
            run_.page.evaluate("waitUntil(async () => { const s = await zorvClient.stats(); return "
                               "zorvClient.displays(" +
                               hostJS + ").activeId === " + std::to_string(physicalId_) +
                               " && s.height === " + std::to_string(physicalHeight_) +
                               "; }, 30000).then(() => true)") == true;
        EXPECT_TRUE(switched) << "the desktop's display shows no pictures";
        EXPECT_TRUE(trayRuns()) << "after the switch to the desktop's display";
        return switched ? id : Json();
    }
    // Waits for the page to hear that the host ended the session `id`: its reason, or null.
    Json hostEnded(const Json& id, std::chrono::seconds limit) {
        return run_.page.evaluate("waitUntil(() => zorvClient.ended.find((e) => e.sessionId === " + id.dump() + "), " +
                                      std::to_string(limit.count() * 1000) + ").then((e) => e.reason, () => null)",
                                  false);
    }
    bool pageSeesTheHostOnline() {
        return run_.page.evaluate("waitUntil(() => zorvClient.hosts().some((h) => h.id === '" + run_.hostId +
                                  "' && h.online), 30000).then(() => true)") == true;
    }
    void restoreCandidates() {
        run_.page.evaluate(
            "(() => { const c = zorvClient; if (c.signalAsIs) { c.signal = c.signalAsIs; c.onSignal = c.onSignalAsIs; }"
            " return true; })()");
    }

    EndToEndRun run_{kCode};
    std::optional<TrayDesktop> desktop_;
    std::optional<LineChild> tray_;
    long physicalId_ = 0;
    int physicalHeight_ = 0;
};

TEST_F(TraySessionEndToEnd, EverySessionEndingLeavesTheTrayProgramServingOrEndsItInOrder) {
    const Row rows[] = {
        {"virtual display, ended by the client", Where::virtualDisplay, Ending::clientEnd},
        // Picked by the client during a virtual display's session: the private X server goes then.
        {"desktop display, ended by the client", Where::desktop, Ending::clientEnd},
        {"desktop display, its browser killed", Where::desktop, Ending::browserKilled},
        {"virtual display, its browser killed", Where::virtualDisplay, Ending::browserKilled},
        {"virtual display, its private X server killed", Where::virtualDisplay, Ending::serverKilled},
        {"virtual display, the host disabled from the tray", Where::virtualDisplay, Ending::disableHost},
        {"desktop display, the host disabled from the tray", Where::desktop, Ending::disableHost},
        {"virtual display, Disconnect client clicked by the id read 1.5 s before", Where::virtualDisplay,
         Ending::disconnectByIdRead},
        {"file session, ended by the client", Where::files, Ending::clientEnd},
        {"virtual display, the set-up time-out", Where::virtualDisplay, Ending::setupTimeout},
        {"desktop display, the set-up time-out", Where::desktop, Ending::setupTimeout},
        {"virtual display, SIGTERM", Where::virtualDisplay, Ending::terminate},
        {"desktop display, Quit from the tray menu", Where::desktop, Ending::quitFromTheMenu},
    };
    DevTools& page = run_.page;
    const std::string hostJS = "'" + run_.hostId + "'";
    std::optional<HostFigures> baseline;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto t0 = Clock::now();
        Json id;
        if (row.ending == Ending::setupTimeout) {
            id = startScreenSession(row.where, false);
            ASSERT_TRUE(id.is_string()) << "the host did not answer";
        } else if (row.where == Where::files) {
            id = page.evaluate("(async () => { const id = zorvClient.start(" + hostJS +
                               ", 0, 0, 0, 'file'); await zorvClient.connected(30000); return id; })()");
            ASSERT_TRUE(id.is_string()) << "no file session";
            EXPECT_EQ(page.evaluate("zorvClient.fsList('~').then((r) => Array.isArray(r.entries))"), true);
        } else if (row.where == Where::desktop) {
            id = startDesktopSession();
            ASSERT_TRUE(id.is_string()) << "no session on the desktop's display";
        } else {
            id = startScreenSession(row.where);
            ASSERT_TRUE(id.is_string()) << "no picture";
        }
        if (row.where != Where::files && row.ending != Ending::setupTimeout) {
            ASSERT_TRUE(trayReads("Streaming", 15s)) << "the tray does not read Streaming";
        }

        bool programEnds = false;
        const auto logFrom = fileEnd(run_.home.path / "host.log");
        switch (row.ending) {
            case Ending::clientEnd:
                page.evaluate("zorvClient.end(), true");
                break;
            case Ending::browserKilled:
                run_.chromium.reset();  // the whole browser at once
                ASSERT_EQ(run_.openBrowser(kEmail, 30s, true), std::nullopt);
                // The next device asks until the host takes the dead one for gone; its session
                // shows a picture.
                ASSERT_TRUE(startScreenSession(Where::virtualDisplay).is_string()) << "no picture for the next browser";
                page.evaluate("zorvClient.end(), true");
                break;
            case Ending::serverKilled: {
                const auto server = xvfbChildOf(tray_->pid());
                ASSERT_TRUE(server) << "the session has no private X server";
                ::kill(server->first, SIGKILL);
                EXPECT_EQ(hostEnded(id, 20s), "host_ended");
                break;
            }
            case Ending::disableHost:
                ASSERT_TRUE(clickInTheMenu("Disable host"));
                EXPECT_EQ(hostEnded(id, 20s), "host_ended");
                ASSERT_TRUE(trayReads("Off", 15s));
                ASSERT_TRUE(clickInTheMenu("Enable host"));
                break;
            case Ending::disconnectByIdRead: {
                // The user opens the menu, and the panel, which clicks the id of the row the user
                // saw, shows it: the session clock's ticks keep every row's id, are told as a change of
                // that row's properties and not of the layout, and the revision the layout reports is
                // never behind one the menu announced.
                const Json opened = desktop_->command({{"cmd", "open"}}, "opened");
                ASSERT_TRUE(opened.is_object() && opened.value("ok", false)) << opened.dump();
                auto item = desktop_->waitForItem(
                    [](const Json& i) { return trayMenuRow(i, "Session: ").has_value(); }, 15s);
                ASSERT_TRUE(item) << "no \"Session: \" row";
                const std::vector<int> ids = trayMenuIds(*item);
                const Json heardBefore = (*item)["heard"];
                const int sessionRow = trayMenuRow(*item, "Session: ")->second;
                std::string shown = trayMenuRow(*item, "Session: ")->first;
                for (int tick = 1; tick <= 3; ++tick) {
                    item = desktop_->waitForItem(
                        [&](const Json& i) {
                            const auto clock = trayMenuRow(i, "Session: ");
                            return clock && clock->first != shown;
                        },
                        10s);
                    ASSERT_TRUE(item) << "the session's clock did not tick after \"" << shown << "\"";
                    shown = trayMenuRow(*item, "Session: ")->first;
                    EXPECT_EQ(trayMenuIds(*item), ids) << "tick " << tick << " gave the rows new ids";
                }
                const Json& heard = (*item)["heard"];
                const int layoutUpdates =
                    heard["layoutUpdated"].get<int>() - heardBefore["layoutUpdated"].get<int>();
                const int propertyUpdates = heard["itemsPropertiesUpdated"].get<int>() -
                                            heardBefore["itemsPropertiesUpdated"].get<int>();
                const std::string sessionKey = std::to_string(sessionRow);
                const int sessionRowNamed =
                    heard["updatedIds"].value(sessionKey, 0) - heardBefore["updatedIds"].value(sessionKey, 0);
                std::cout << "  over three ticks: " << layoutUpdates << " LayoutUpdated, " << propertyUpdates
                          << " ItemsPropertiesUpdated (the Session row, id " << sessionRow << ", named "
                          << sessionRowNamed << " times); GetLayout's revision " << item->value("revision", 0)
                          << ", the highest LayoutUpdated revision heard " << heard["highestLayoutRevision"]
                          << std::endl;
                EXPECT_EQ(layoutUpdates, 0) << "a tick was announced as a new layout";
                EXPECT_GE(sessionRowNamed, 3) << "the ticks were not announced as changes of the Session row";
                EXPECT_GE(item->value("revision", 0), heard["highestLayoutRevision"].get<int>())
                    << "GetLayout reports a revision behind one the menu announced";

                // A user's hand: the layout read, a second and a half, then the click by the id read.
                const Json read = desktop_->command({{"cmd", "item"}}, "item");
                const auto disconnect = trayMenuRow(read, "Disconnect client");
                ASSERT_TRUE(disconnect) << read.dump();
                std::this_thread::sleep_for(1500ms);
                const Json sent =
                    desktop_->command({{"cmd", "clickId"}, {"id", disconnect->second}}, "clicked");
                ASSERT_TRUE(sent.is_object() && sent.value("ok", false)) << sent.dump();
                (void)desktop_->command({{"cmd", "close"}}, "closed");
                const Json reason = hostEnded(id, 20s);
                EXPECT_EQ(reason, "host_ended") << "the click by the id read 1.5 s before did nothing";
                if (reason != "host_ended") page.evaluate("zorvClient.end(), true");
                break;
            }
            case Ending::setupTimeout:
                // The host's limit (shortened for the test) runs from the request.
                EXPECT_EQ(hostEnded(id, std::chrono::seconds(kSetupLimitSeconds + 25)), "host_ended");
                restoreCandidates();
                break;
            case Ending::terminate:
                ::kill(tray_->pid(), SIGTERM);
                programEnds = true;
                break;
            case Ending::quitFromTheMenu:
                ASSERT_TRUE(clickInTheMenu("Quit Zorv Host"));
                programEnds = true;
                break;
        }
        if (programEnds) {
            EXPECT_TRUE(fileGetsText(run_.home.path / "host.log", kHostProgramEndsLine, 30s, logFrom))
                << "the program did not end in order" << hostLog();
            EXPECT_EQ(tray_->waitForExit(kExitAfterLastLine), std::optional<int>(0)) << hostLog();
            EXPECT_EQ(hostEnded(id, 10s), "host_ended") << "the browser was not told";
            page.evaluate("zorvClient.end(), true");
            tray_.reset();
            if (&row != &rows[std::size(rows) - 1]) {
                startTray();
                ASSERT_TRUE(trayReads("Ready", 60s)) << hostLog();
                ASSERT_TRUE(pageSeesTheHostOnline());
            }
        } else {
            // The next session (the next row's, or the browser's asking again) shows its picture;
            // first the program still runs and the tray reads Ready.
            const bool ready = trayReads("Ready", 60s);
            ASSERT_TRUE(trayRuns());
            ASSERT_TRUE(ready) << "the tray does not read Ready after the session";
            ASSERT_TRUE(pageSeesTheHostOnline());
            // Nothing of a session is left behind: once the program has served one on each kind of
            // display, what it holds stays as it was.
            const HostFigures now = settledFigures(tray_->pid());
            const auto lookups = now.threadNames.find(kNameLookupThreadName);
            std::cout << "  then " << now.threads << " threads ("
                      << (lookups == now.threadNames.end() ? 0 : lookups->second) << " of them .local lookups), "
                      << now.fds << " descriptors" << std::endl;
            if (!baseline) {
                if (row.where == Where::desktop) baseline = now;
            } else {
                const auto held = heldBeyond(now, *baseline);
                EXPECT_FALSE(held) << *held;
            }
        }
        std::cout << row.name << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() << " ms"
                  << std::endl;
    }
}

}  // namespace
}  // namespace zorv::testing
