// The host program end to end with the desktop events it follows, all on one running host:
// - a notification shown on the host's session bus reaches the web client of a session that asked
//   for notifications, and still reaches the notification server; one too long for a data-channel
//   message arrives cut to fit;
// - a file the web client sends in the session is shown in the desktop's file manager (a stand-in
//   FileManager1 on the session bus); one whose upload fails is not; while the file manager takes
//   requests and never answers, a burst of uploads leaves the host's file work free (a small file
//   comes through the AI tunnel at once) and is shown in a few requests;
// - a stand-in logind on a system bus of the test's own announces sleep: the host leaves the
//   backend without a word to its runtime; it announces the wake: the host is back within 5 s;
// - the test's network loses its default route and gets it back: the host reconnects to the
//   backend after its debounce.
//
// The wrapper gives it a network namespace of its own with an ordinary interface (a veth pair
// inside it, so nothing leaves the namespace), a private session bus with GNOME Keyring and a
// private Xvfb; without Chromium, an X display, a keyring or dbus-daemon it is skipped loudly.

#include <gtest/gtest.h>

#include <poll.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "support/NetworkNamespace.hpp"
#include "support/e2e/HostEndToEnd.hpp"
#include "support/e2e/StandInLogind.hpp"
#include "support/session/StandInFileManager.hpp"
#include "support/session/TestNotificationDaemon.hpp"
#include "support/webrtc/ChromiumProcess.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv::testing {
namespace {

using namespace e2e;

constexpr const char* kEmail = "grace@example.com";
constexpr const char* kCode = "135791";

TEST(HostDesktopEventsEndToEnd, NotificationsSleepWakeAndNetworkChangesReachTheHost) {
    if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "SKIPPED LOUDLY: dbus-daemon is not installed";

    ScratchDir scratch;
    PrivateSystemBus systemBus(scratch.path);
    ASSERT_FALSE(systemBus.address().empty()) << "the private system bus did not start";
    StandInLogind logind;
    ASSERT_EQ(logind.start(systemBus.address()), "");
    TestNotificationDaemon notificationServer;
    ASSERT_TRUE(notificationServer.start()) << "no session bus";
    StandInFileManager fileManager;
    ASSERT_TRUE(fileManager.start());

    devbackend::DevBackend backend(quietDevBackendOptions(kCode));
    ASSERT_EQ(backend.start(), "");
    ScratchDir home;
    // Only the host sees the stand-in logind (the browser, too, would take its sleep to heart).
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().c_str(), 1);
    HostProcess host(ZORV_HOST_PROGRAM, backend.baseURL(), home.path, kEmail, {"--no-recording"}, true);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(host.started());
    // What the host said, when anything went wrong (an exception of the page's connection included).
    struct Transcript {
        HostProcess& host;
        ~Transcript() {
            if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0)
                std::cerr << "host:" << host.transcript() << "\n";
        }
    } transcript{host};
    std::string failure;
    const auto signedIn = signInHost(host, kCode, failure);
    ASSERT_TRUE(signedIn) << failure;
    const std::string hostJS = "'" + *signedIn + "'";
    // The host listens to the stand-in logind: it took a sleep delay lock.
    EXPECT_GE(logind.inhibitors(), 1);

    ChromiumProcess chromium(backend.baseURL() + "/client/");
    ASSERT_TRUE(chromium.started());
    // The browser's own log, when the page's connection broke.
    struct BrowserLog {
        ChromiumProcess& chromium;
        ~BrowserLog() {
            if (std::uncaught_exceptions() == 0) return;
            std::ifstream in(chromium.logFile());
            std::cerr << "chromium:\n" << in.rdbuf() << "\n";
        }
    } browserLog{chromium};
    DevTools page;
    page.onError = [](const std::string& error) { ADD_FAILURE() << error; };
    ASSERT_TRUE(openClientPage(page, chromium, std::chrono::seconds(30))) << "the web client did not load";
    auto pageLog = [&page] { return page.evaluate("zorvClient.events.join('\\n')", false).dump(); };
    ASSERT_TRUE(signInClient(page, kEmail, kCode, *signedIn)) << pageLog();

    // ---- the web client's Files panel: browse the home folder, download a file both ways
    const std::string report = std::string(300'000, 'z') + "end of the quarterly report";
    std::filesystem::create_directories(home.path / "Documents");
    std::ofstream(home.path / "Documents" / "report.txt", std::ios::binary) << report;
    const std::string reportSha = hexEncode(sha256Bytes(report));
    auto click = [&](const std::string& selector, const std::string& text) {
        return page.evaluate("waitUntil(() => [...document.querySelectorAll('" + selector +
                             "')].find((e) => e.textContent === '" + text +
                             "'), 20000).then((e) => (e.click(), true))") == true;
    };
    ASSERT_TRUE(click("#hosts button", "Files")) << pageLog();
    ASSERT_TRUE(click("#files a", "Documents/")) << pageLog() << host.transcript();
    ASSERT_EQ(page.evaluate(
                  "waitUntil(() => document.querySelector('#filesPath').textContent.endsWith('/Documents'),"
                  " 20000).then(() => true)"),
              true);
    ASSERT_TRUE(click("#files li:has(span.name) button", "Download")) << pageLog();
    const auto direct = page.evaluate("waitUntil(() => zorvClient.downloads[0], 30000)");
    ASSERT_TRUE(direct.is_object()) << pageLog() << host.transcript();
    EXPECT_EQ(direct.value("name", ""), "report.txt");
    EXPECT_EQ(direct.value("sha256", ""), reportSha);
    ASSERT_TRUE(click("#files li:has(span.name) button", "Relay download")) << pageLog();
    const auto relayed = page.evaluate("waitUntil(() => zorvClient.downloads[1], 30000)");
    ASSERT_TRUE(relayed.is_object()) << pageLog() << host.transcript();
    EXPECT_EQ(relayed.value("via", ""), "relay");
    EXPECT_EQ(relayed.value("sha256", ""), reportSha);
    ASSERT_TRUE(click("#filesUp", "Up"));
    EXPECT_EQ(page.evaluate("waitUntil(() => document.querySelector('#filesPath').textContent === '" +
                            std::filesystem::canonical(home.path).string() + "', 20000).then(() => true)"),
              true)
        << pageLog();
    page.evaluate("zorvClient.end(), true");

    // ---- a notification reaches the session that asked for notifications
    ASSERT_FALSE(startClientSession(page, *signedIn, 640, 480).is_null()) << pageLog() << host.transcript();
    host.mark();
    ASSERT_EQ(page.evaluate("zorvClient.enableNotifications(true)"), true);
    ASSERT_TRUE(host.waitForLine("watching the session bus for notifications", std::chrono::seconds(10)))
        << host.transcript();
    NotifyingClient mail;
    ASSERT_TRUE(mail.connected());
    const auto shown = mail.notify("Mail", "New mail", "From Ada: the figures are in", "org.example.Mail");
    ASSERT_TRUE(shown) << "the notification server did not answer";
    const auto forwarded =
        page.evaluate("waitUntil(() => zorvClient.notifications.find((n) => n.title === 'New mail'), 10000)");
    ASSERT_TRUE(forwarded.is_object()) << pageLog() << host.transcript();
    EXPECT_EQ(forwarded.value("appName", ""), "Mail");
    EXPECT_EQ(forwarded.value("appBundleId", ""), "org.example.Mail");
    EXPECT_EQ(forwarded.value("body", ""), "From Ada: the figures are in");
    EXPECT_EQ(forwarded.value("id", "").rfind("n_", 0), 0u);
    EXPECT_GT(forwarded.value("deliveredAt", 0.0), 1.7e9);
    // The host only watched: the server got the call once.
    ASSERT_EQ(notificationServer.notices().size(), 1u);
    EXPECT_EQ(notificationServer.notices()[0].summary, "New mail");
    // A body far beyond one data-channel message still reaches the client, cut to fit.
    const std::string longBody = "Minutes: " + std::string(200'000, 'm');
    ASSERT_TRUE(mail.notify("Mail", "Long mail", longBody, "org.example.Mail"));
    const auto cut =
        page.evaluate("waitUntil(() => zorvClient.notifications.find((n) => n.title === 'Long mail'), 10000)");
    EXPECT_TRUE(cut.is_object()) << "the long notification never arrived" << pageLog() << host.transcript();
    const std::string cutBody = cut.is_object() ? cut.value("body", "") : "";
    EXPECT_GT(cutBody.size(), 30'000u);
    EXPECT_LT(cutBody.size(), longBody.size());
    EXPECT_EQ(cutBody.rfind("Minutes: mmm", 0), 0u);
    // However long the body, the notification arrives (cut to fit): none vanishes on the way.
    for (const std::size_t size : {450'000ul, 1'040'000ul, 2'000'000ul}) {
        const std::string title = "Mail of " + std::to_string(size) + " bytes";
        ASSERT_TRUE(mail.notify("Mail", title, std::string(size, 'q'), "org.example.Mail"));
        const auto arrived = page.evaluate(
            "waitUntil(() => zorvClient.notifications.find((n) => n.title === '" + title + "'), 10000)");
        EXPECT_TRUE(arrived.is_object()) << title << " never arrived" << host.transcript();
        if (arrived.is_object()) {
            EXPECT_GT(arrived.value("body", "").size(), 30'000u) << title;
        }
    }

    // ---- files sent in the session are shown in the file manager, a failed one is not
    auto upload = [&](const std::string& name, const std::string& text) {
        return page.evaluate("zorvClient.upload('" + name + "', new TextEncoder().encode('" + text + "'))");
    };
    auto shownCount = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fileManager.shown().size() < count && std::chrono::steady_clock::now() < deadline)
            ::poll(nullptr, 0, 50);  // the host calls the file manager on its own time
        return fileManager.shown().size();
    };
    auto fileURI = [](const std::string& path) {
        std::string uri = "file://";
        for (unsigned char c : path) {
            if (std::isalnum(c) || std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos) {
                uri += static_cast<char>(c);
            } else {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                uri += escaped;
            }
        }
        return uri;
    };
    const auto first = upload("notes.txt", "first draft");
    ASSERT_TRUE(first.is_object()) << pageLog();
    ASSERT_TRUE(first.contains("savedPath")) << first.dump();
    EXPECT_EQ(shownCount(1), 1u) << "the received file was not shown" << host.transcript();
    const auto broken = page.evaluate(
        "(async () => { const id = crypto.randomUUID();"
        " zorvClient.send({ fileStart: { _0: { id, name: 'broken.bin', size: 10, mime: 'application/octet-stream',"
        " resumeOffset: 0 } } }); zorvClient.send({ fileEnd: { _0: { id } } });"
        " return await waitUntil(() => zorvClient.received.find((f) => f.id === id), 10000); })()");
    EXPECT_EQ(broken.value("error", ""), "size_mismatch") << broken.dump();
    const auto second = upload("notes.txt", "second draft");
    ASSERT_TRUE(second.is_object()) << pageLog();
    ASSERT_TRUE(second.contains("savedPath")) << second.dump();
    ASSERT_EQ(shownCount(2), 2u) << host.transcript();
    // In order: a failed upload shown would stand where the second file is.
    const auto shownFiles = fileManager.shown();
    EXPECT_EQ(shownFiles[0].uris, std::vector<std::string>{fileURI(first["savedPath"].get<std::string>())});
    EXPECT_EQ(shownFiles[0].startupId, "");
    EXPECT_EQ(shownFiles[1].uris, std::vector<std::string>{fileURI(second["savedPath"].get<std::string>())});
    EXPECT_TRUE(first["savedPath"].get<std::string>().ends_with("/Downloads/Zorv/notes.txt")) << first.dump();

    // ---- a file manager that takes the requests and never answers holds up nothing else: after a
    // burst of uploads a small file still comes through the AI tunnel at once (the host's file work
    // does not wait behind the file manager), and the burst is shown in a few requests, every file
    fileManager.neverAnswer();
    const std::size_t askedBefore = fileManager.shown().size();
    std::filesystem::create_directories(home.path / "e2e-data");
    std::ofstream(home.path / "e2e-data" / "tiny.png", std::ios::binary) << std::string(67, 'p');
    constexpr int kBurst = 48;
    const auto burst =
        page.evaluate("(async () => { const saved = []; for (let i = 0; i < " + std::to_string(kBurst) +
                      "; i++) saved.push((await zorvClient.upload('burst-' + i + '.txt',"
                      " new TextEncoder().encode('file ' + i))).savedPath); return saved; })()");
    ASSERT_TRUE(burst.is_array() && burst.size() == kBurst) << burst.dump() << pageLog();
    // 30 s is far beyond the milliseconds the fetch takes; behind the reveals it would take a
    // minute (a pool thread held 5 s per file).
    const auto tiny = page.evaluate(
        "Promise.race([zorvClient.aiFetchFile('~/e2e-data/tiny.png'),"
        " new Promise((r) => setTimeout(() => r({ error: 'no answer within 30 s' }), 30000))])");
    const std::size_t askedWhenFetched = fileManager.shown().size() - askedBefore;
    EXPECT_EQ(tiny.value("length", 0), 67) << tiny.dump() << host.transcript();
    EXPECT_LT(askedWhenFetched, static_cast<std::size_t>(kBurst) / 4) << "one request per received file";
    std::set<std::string> wanted;
    for (const auto& saved : burst) wanted.insert(fileURI(saved.get<std::string>()));
    const auto shownDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto all = fileManager.shown();
        std::set<std::string> missing = wanted;
        for (std::size_t i = askedBefore; i < all.size(); ++i)
            for (const auto& uri : all[i].uris) missing.erase(uri);
        if (missing.empty()) break;
        ASSERT_LT(std::chrono::steady_clock::now(), shownDeadline) << *missing.begin() << " was never shown";
        ::poll(nullptr, 0, 100);
    }
    // What a user sees of the two panels (set ZORV_E2E_SCREENSHOT to a file name to keep it).
    if (const char* file = std::getenv("ZORV_E2E_SCREENSHOT")) {
        EXPECT_TRUE(page.screenshot(file));
    }
    ASSERT_TRUE(endClientSession(page, host)) << host.transcript();

    // ---- sleep: the host leaves the backend quietly; wake: it is back within 5 s
    const std::string hostOnline = "zorvClient.hosts().some((h) => h.id === " + hostJS + " && h.online)";
    ASSERT_EQ(page.evaluate(hostOnline), true);
    host.mark();
    ASSERT_TRUE(logind.prepareForSleep(true));
    ASSERT_TRUE(host.waitForLine("system willSleep — stopping signaling keepalive", std::chrono::seconds(10)))
        << host.transcript();
    ASSERT_EQ(page.evaluate("waitUntil(() => !(" + hostOnline + "), 10000).then(() => true)"), true)
        << pageLog();
    // Quietly: the runtime saw no connection change, so it neither reconnects nor reports one.
    EXPECT_FALSE(host.waitForLine("status ", std::chrono::seconds(0))) << host.transcript();
    EXPECT_FALSE(host.waitForLine("signaling restart", std::chrono::seconds(0))) << host.transcript();

    host.mark();
    ASSERT_TRUE(logind.prepareForSleep(false));
    EXPECT_EQ(page.evaluate("waitUntil(() => " + hostOnline + ", 5000).then(() => true)"), true)
        << "not back online within 5 s of the wake" << pageLog() << host.transcript();
    EXPECT_TRUE(
        host.waitForLine("system didWake — restarting signaling immediately", std::chrono::seconds(5)));
    ASSERT_TRUE(host.waitForLine("signal socket connected", std::chrono::seconds(10))) << host.transcript();

    // ---- a network change: the network goes and comes back; the host reconnects after its debounce
    std::string defaultRoute;
    if (FILE* route = inPrivateNetworkNamespace() ? ::popen("ip route show default", "r") : nullptr) {
        for (int c; (c = std::fgetc(route)) != EOF && c != '\n';) defaultRoute += static_cast<char>(c);
        ::pclose(route);
    }
    if (defaultRoute.empty()) {
        std::cerr << "SKIPPED LOUDLY: the network change needs a network namespace of the test's own with a "
                     "default route\n";
    } else {
        page.evaluate("zorvClient.presenceLog.length = 0, true");
        host.mark();
        ASSERT_EQ(std::system("ip route del default"), 0);
        // The host shows nothing while the network is gone; its monitor reads the routes a tenth of
        // a second after they settle, and must see the gap before the route comes back.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 1000);
        ASSERT_EQ(std::system(("ip route add " + defaultRoute).c_str()), 0) << defaultRoute;
        EXPECT_TRUE(host.waitForLine("network path changed", std::chrono::seconds(10))) << host.transcript();
        EXPECT_TRUE(host.waitForLine("network path debounce fired — refreshing token + restarting signaling",
                                     std::chrono::seconds(10)))
            << host.transcript();
        // The backend saw the host leave and come back.
        EXPECT_EQ(
            page.evaluate(
                "waitUntil(() => { const p = zorvClient.presenceLog.filter((e) => e.deviceId === " + hostJS +
                "); const off = p.findIndex((e) => !e.online);"
                " return off >= 0 && p.slice(off).some((e) => e.online); }, 15000).then(() => true)"),
            true)
            << pageLog() << host.transcript();
    }

    EXPECT_EQ(host.terminate(), std::optional<int>(0));
}

}  // namespace
}  // namespace zorv::testing
