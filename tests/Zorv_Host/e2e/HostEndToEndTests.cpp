// The host program end to end, as a user meets it: the dev backend, ZorvHost --headless on the X
// display (signing itself in by e-mailed code, its tokens in the Secret Service) and headless
// Chromium running the dev backend's web client, driven through DevTools. Checks one screen
// session from pair request to both kinds of ending: decoded video of the requested size, the
// host's opening messages in order, pointer, keys and a huge scroll (one flick of the wheel)
// reaching the X display, a file landing in the download folder, the client's end freeing the
// host, and the host's own end reaching the client with "host_ended" and the backend's session
// record. Also the host's X servers going away: the private Xvfb of a session's virtual display
// ending mid-session ends that session and the host keeps serving; the host's own display ending
// stops the host in order, with exit status 1. And the page's word on a session whose data path
// dies (UDP dropped) or whose host is killed.
//
// The wrapper gives it a network namespace of its own with an ordinary interface (a veth pair, where
// ICE gathers as on a user's machine), a private GNOME Keyring and a private Xvfb; without Chromium, an X
// display or a keyring it is skipped loudly. The other runs use an X server of their own as the host's
// display: one drives a session on each kind of virtual display, one kills the host's X servers under it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ScrollWheelClicks.hpp"
#include "support/HeldDescriptors.hpp"
#include "support/PrivateXServer.hpp"
#include "support/e2e/HostEndToEnd.hpp"
#include "support/session/StandInFileManager.hpp"
#include "support/webrtc/ChromiumProcess.hpp"
#include "tools/devbackend/DevBackend.hpp"

// X11 headers last: their macros collide with other headers.
#include <X11/extensions/Xrandr.h>

namespace zorv::testing {
namespace {

using namespace e2e;

constexpr const char* kEmail = "ada@example.com";
constexpr const char* kCode = "246810";
constexpr int kWidth = 1280;  // the wrapper's Xvfb screen
constexpr int kHeight = 800;
constexpr int kRequestedHeight = 720;  // the client's size: a virtual display of its own

TEST(HostEndToEnd, BrowserHoldsAScreenSessionWithTheHeadlessHost) {
    if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;

    TestWindow window(kWidth, kHeight);
    ASSERT_TRUE(window.open());
    // Opened without close-on-exec, as libraries open theirs: it stands for any socket this process
    // has when the browser starts.
    const int ownSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ownSocket, 0);
    const auto run = startRun(kCode, kEmail, [](const std::string& error) { ADD_FAILURE() << error; });
    ASSERT_TRUE(run);
    DevTools& page = run->page;
    HostProcess& host = *run->host;
    const std::string hostId = run->hostId;
    auto pageLog = [&run] { return run->pageLog(); };

    const std::string hostJS = "'" + hostId + "'";

    // The browser holds none of this process's sockets, the backend's among them: the backend's
    // close of a connection the browser holds a copy of would never reach the host.
    const auto ours = socketInodes(::getpid());
    for (const pid_t pid : processGroup(run->chromium->pid()))
        for (const unsigned long inode : socketInodes(pid))
            EXPECT_EQ(ours.count(inode), 0u) << "process " << pid << " of the browser holds socket " << inode;
    ::close(ownSocket);

    // A session of the requested size: decoded frames and the host's opening messages in order.
    const auto firstSession = page.evaluate("zorvClient.start(" + hostJS + ", " + std::to_string(kWidth) +
                                            ", " + std::to_string(kRequestedHeight) + ")");
    ASSERT_TRUE(firstSession.is_string());
    const auto stats = page.evaluate(
        "waitUntil(async () => { const s = await zorvClient.stats();"
        " return s && s.framesDecoded >= 5 && s.controls.includes('hostDisplays') && s; }, 40000)");
    ASSERT_TRUE(stats.is_object()) << "no decoded video" << pageLog() << host.transcript();
    EXPECT_EQ(stats.value("width", 0), kWidth);
    EXPECT_EQ(stats.value("height", 0), kRequestedHeight);
    std::vector<std::string> controls = stats["controls"].get<std::vector<std::string>>();
    std::vector<std::string> opening;
    for (const auto& name : controls)
        if (name == "transferCapabilities" || name == "sessionCapabilities" || name == "sessionModeState" ||
            name == "hostDisplays")
            opening.push_back(name);
    EXPECT_EQ(opening, (std::vector<std::string>{"transferCapabilities", "sessionCapabilities",
                                                 "sessionModeState", "hostDisplays"}));
    EXPECT_TRUE(host.waitForLine("status Streaming", std::chrono::seconds(10))) << host.transcript();
    // Each key frame decodes whole, so the browser does not keep asking for more of them.
    const auto settled = page.evaluate("new Promise((r) => setTimeout(r, 1000)).then(() => zorvClient.stats())");
    EXPECT_LE(settled.value("keyFramesAsked", 1000), 2)
        << settled.value("keyFramesDecoded", 0) << " key frames of " << settled.value("framesDecoded", 0);

    // The client switches to the X display itself; its pointer moves.
    const auto physical =
        page.evaluate("zorvClient.displays(" + hostJS + ").entries.find((e) => e.kind === 'physical')");
    ASSERT_TRUE(physical.is_object()) << "no physical display listed";
    const std::string physicalId = std::to_string(physical.value("id", 0));
    ASSERT_EQ(page.evaluate("zorvClient.selectDisplay(" + physicalId + ")"), true);
    ASSERT_EQ(page.evaluate("waitUntil(async () => { const s = await zorvClient.stats();"
                            " return zorvClient.displays(" +
                            hostJS + ").activeId === " + physicalId +
                            " && s.height === " + std::to_string(kHeight) + "; }, 30000).then(() => true)"),
              true)
        << pageLog();
    ASSERT_EQ(page.evaluate("zorvClient.mouseMove(0.25, 0.5)"), true);
    EXPECT_TRUE(window.waitFor(
        [](XEvent& e) {
            return e.type == MotionNotify && std::abs(e.xmotion.x_root - kWidth / 4) <= 1 &&
                   std::abs(e.xmotion.y_root - kHeight / 2) <= 1;
        },
        std::chrono::seconds(10)));
    const auto [px, py] = window.pointer();
    EXPECT_NEAR(px, kWidth / 4, 1);
    EXPECT_NEAR(py, kHeight / 2, 1);

    // A key typed in the browser arrives in the focused window (key code 0 is the A key).
    ASSERT_EQ(page.evaluate("zorvClient.tap(0)"), true);
    EXPECT_TRUE(window.waitFor([&](XEvent& e) { return e.type == KeyPress && window.keyText(e) == "a"; },
                               std::chrono::seconds(10)));

    // A scroll of two billion pixels is one flick of the wheel, and what follows it is not held up.
    ASSERT_EQ(page.evaluate("zorvClient.scroll(0, 2e9)"), true);
    ASSERT_EQ(page.evaluate("zorvClient.tap(0)"), true);
    int wheelClicks = 0;
    EXPECT_TRUE(window.waitFor(
        [&](XEvent& e) {
            if (e.type == ButtonPress && e.xbutton.button == 4) ++wheelClicks;
            return e.type == KeyPress && window.keyText(e) == "a";
        },
        std::chrono::seconds(10)))
        << "the key after the scroll did not arrive";
    EXPECT_EQ(wheelClicks, ScrollWheelClicks::kMaxClicksPerScroll);

    // A file lands in the download folder, and the desktop's file manager is asked to show it.
    testing::StandInFileManager fileManager;
    const bool fileManagerAnswers = fileManager.start();
    const auto received = page.evaluate(
        "zorvClient.upload('e2e note.txt', new TextEncoder().encode('hello from the browser'), "
        "'text/plain')");
    ASSERT_TRUE(received.is_object());
    EXPECT_FALSE(received.contains("error")) << received.dump();
    const std::string savedPath = received.value("savedPath", "");
    EXPECT_EQ(savedPath.rfind((run->home.path / "Downloads").string(), 0), 0u) << savedPath;
    std::ifstream saved(savedPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "hello from the browser");
    if (fileManagerAnswers) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (fileManager.shown().empty() && Clock::now() < deadline) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 50);  // the host's call arrives on the bus's own thread
        }
        const auto shown = fileManager.shown();
        ASSERT_EQ(shown.size(), 1u) << host.transcript();
        EXPECT_EQ(shown[0].uris, std::vector<std::string>{"file://" + std::string(savedPath).replace(
                                                              savedPath.rfind(' '), 1, "%20")});
    } else {
        ADD_FAILURE() << "no session bus for the stand-in file manager";
    }

    // Other devices of the account know the session's id. A blocked one sees no sessions and gets
    // no signaling socket; a trusted one's forged end and candidate are not taken by the host,
    // which then still answers that device as busy while the browser's picture goes on.
    const auto hostile = page.evaluate(R"JS((async () => {
      const made = async (trustStatus) => (await fetch('/admin/devices', { method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ userId: zorvClient.user.id, kind: 'clientMac', trustStatus }) })).json();
      const socket = (token) => new WebSocket('ws://' + location.host + '/v1/signal?token=' + encodeURIComponent(token));
      const s = zorvClient.session, out = {};
      const blocked = await made('blocked');
      out.blockedSessions = (await fetch('/v1/sessions', { headers: { Authorization: 'Bearer ' + blocked.token } })).status;
      out.blockedSignal = await new Promise((done) => {
        const ws = socket(blocked.token);
        ws.onopen = () => { ws.close(); done('open'); };
        ws.onerror = () => done('refused');
      });
      const other = await made('trusted');
      const ws = socket(other.token), heard = [];
      ws.binaryType = 'arraybuffer';
      ws.onmessage = (m) => heard.push(JSON.parse(typeof m.data === 'string' ? m.data : new TextDecoder().decode(m.data)));
      await new Promise((done) => { ws.onopen = done; });
      ws.send(JSON.stringify({ type: 'hello', deviceId: other.device.id, protocolVersion: 1 }));
      await waitUntil(() => heard.some((m) => m.type === 'helloAck'), 10000);
      ws.send(JSON.stringify({ type: 'iceCandidate', sessionId: s.id, toDeviceId: s.hostId, sdpMid: '0', sdpMLineIndex: 0,
                               candidate: 'candidate:1 1 udp 2122260223 127.0.0.1 9 typ host' }));
      ws.send(JSON.stringify({ type: 'endSession', sessionId: s.id, toDeviceId: s.hostId, reason: 'client_ended' }));
      ws.send(JSON.stringify({ type: 'pairRequest', sessionId: crypto.randomUUID(), fromDeviceId: other.device.id,
                               toDeviceId: s.hostId, requestedWidth: 640, requestedHeight: 480, requestedScale: 1,
                               preferredCodec: 'h264', clientNonce: 'n' }));
      out.ack = (await waitUntil(() => heard.find((m) => m.type === 'pairAck'), 20000)).reason;
      const before = (await zorvClient.stats()).framesDecoded;
      out.picture = await waitUntil(async () => (await zorvClient.stats()).framesDecoded >= before + 3, 10000)
          .then(() => 'goes on', () => 'stopped');
      out.stillCurrent = zorvClient.session === s && zorvClient.ended.length === 0;
      ws.close();
      return out;
    })())JS");
    ASSERT_TRUE(hostile.is_object()) << pageLog();
    EXPECT_EQ(hostile.value("blockedSessions", 0), 403);
    EXPECT_EQ(hostile.value("blockedSignal", ""), "refused");
    EXPECT_EQ(hostile.value("ack", ""), "host_busy");
    EXPECT_EQ(hostile.value("picture", ""), "goes on") << pageLog() << host.transcript();
    EXPECT_EQ(hostile.value("stillCurrent", false), true);

    // The client's end frees the host.
    EXPECT_TRUE(endClientSession(page, host)) << host.transcript();

    // A second session; the host's own end reaches the client and the backend.
    const auto secondSession = page.evaluate("zorvClient.start(" + hostJS + ", 640, 480)");
    ASSERT_TRUE(secondSession.is_string());
    ASSERT_TRUE(page.evaluate("waitUntil(async () => { const s = await zorvClient.stats(); return s && "
                              "s.framesDecoded >= 1; }, 40000)"
                              ".then(() => true)") == true)
        << "the host did not take a second session" << pageLog();
    EXPECT_EQ(host.terminate(), std::optional<int>(0));
    const auto ended = page.evaluate("waitUntil(() => zorvClient.ended.find((e) => e.sessionId === '" +
                                     secondSession.get<std::string>() + "'), 20000)");
    ASSERT_TRUE(ended.is_object()) << pageLog();
    EXPECT_EQ(ended.value("reason", ""), "host_ended");
    const auto record =
        page.evaluate("waitUntil(async () => (await zorvClient.sessions()).find((r) => r.id === '" +
                      secondSession.get<std::string>() + "' && r.endedAt), 20000)");
    ASSERT_TRUE(record.is_object()) << "the host's end was not recorded";
    EXPECT_EQ(record.value("disconnectReason", ""), "host_ended");
}

// A client that vanishes mid-session (its browser killed: no endSession, no closing handshake, its
// ports simply gone) does not hold the host: the host notices that the connection is dead, ends the
// session, and the next client gets a session of its own.
TEST(HostEndToEnd, AClientThatVanishesMidSessionFreesTheHost) {
    if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;

    const auto run = startRun(kCode, kEmail, [](const std::string& error) { ADD_FAILURE() << error; });
    ASSERT_TRUE(run);
    HostProcess& host = *run->host;
    ASSERT_TRUE(startClientSession(run->page, run->hostId, 640, 480).is_object()) << host.transcript();
    ASSERT_TRUE(host.waitForLine("status Streaming (Streaming", std::chrono::seconds(10)))
        << host.transcript();
    host.mark();
    const auto killed = std::chrono::steady_clock::now();
    run->chromium.reset();  // the whole browser at once
    const auto after = host.waitForLine("zorv-host: status ", std::chrono::seconds(90));
    ASSERT_TRUE(after) << "the host still streams to a client that is gone" << host.transcript();
    EXPECT_EQ(after->find("Streaming"), std::string::npos) << *after;
    std::cout
        << "the session ended "
        << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - killed).count()
        << " s after its client vanished: " << *after << std::endl;

    run->chromium.emplace(run->backend.baseURL() + "/client/");
    ASSERT_TRUE(openClientPage(run->page, *run->chromium, std::chrono::seconds(30)));
    ASSERT_TRUE(signInClient(run->page, kEmail, kCode, run->hostId)) << run->pageLog();
    EXPECT_TRUE(startClientSession(run->page, run->hostId, 640, 480).is_object())
        << run->pageLog() << host.transcript();
    EXPECT_TRUE(endClientSession(run->page, host)) << host.transcript();
    EXPECT_EQ(host.terminate(), std::optional<int>(0));
}

// On the web client's page: every text its status line shows from now on (with the time and the
// session's connection state then, in zorvClient.statusLog), and the host's end of a session held
// back (in zorvClient.heldEnds) until zorvClient.letEndsThrough() hands them on.
const char* const kStatusRecorder = R"JS(
(() => {
  const c = zorvClient, status = document.getElementById("status"), t0 = performance.now();
  c.statusLog = [];
  new MutationObserver(() => c.statusLog.push({ ms: Math.round(performance.now() - t0), text: status.textContent,
                                               state: c.session ? c.session.pc.connectionState : null }))
    .observe(status, { childList: true, characterData: true, subtree: true });
  c.heldEnds = [];
  const onSignal = c.onSignal;
  c.onSignal = (m) => m.type === "endSession" ? c.heldEnds.push(m) : onSignal.call(c, m);
  c.letEndsThrough = () => { c.onSignal = onSignal; for (const m of c.heldEnds.splice(0)) c.onSignal(m); return true; };
  return true;
})())JS";

// The web client's page says what became of its session when the connection does not hold: with
// the data path dead (UDP dropped, signaling up) it calls the connection lost, then failed, and
// once the host has ended the session, why; with the host killed mid-session it says the host went
// offline at once and then ends the session itself, since no end can come from a host that is gone
// (before, it kept showing "Session <id>" all along).
TEST(HostEndToEnd, TheClientPageSaysWhenItsConnectionFailsAndWhenItsHostIsGone) {
    if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;
    if (!inPrivateNetworkNamespace())
        GTEST_SKIP()
            << "SKIPPED LOUDLY: not in a network namespace of the test's own, where UDP may be dropped";

    const auto run = startRun(kCode, kEmail, [](const std::string& error) { ADD_FAILURE() << error; });
    ASSERT_TRUE(run);
    DevTools& page = run->page;
    HostProcess& host = *run->host;
    ASSERT_EQ(page.evaluate(kStatusRecorder), true);
    const auto statusLog = [&page] { return page.evaluate("zorvClient.statusLog").dump(); };
    const auto shows = [&page](const std::string& text) {
        return page.evaluate("zorvClient.statusLog.some((e) => e.text === " + nlohmann::json(text).dump() +
                             ")") == true;
    };

    // 1. The data path dies.
    ASSERT_TRUE(startClientSession(page, run->hostId, 640, 480).is_object()) << run->pageLog();
    const std::string first = page.evaluate("zorvClient.session.id").get<std::string>();
    host.mark();
    {
        // Signaling and the test's hold on the page go on; nothing else does.
        LoopbackWithoutUdp dead({run->backend.port(), run->chromium->devToolsPort()});
        ASSERT_TRUE(dead.on()) << "tc cannot drop UDP on loopback here (sch_htb, sch_fifo, cls_u32)";
        const auto failed = page.evaluate(
            "waitUntil(() => zorvClient.session.pc.connectionState === 'failed', 90000)"
            ".then(() => document.getElementById('status').textContent)");
        EXPECT_EQ(failed, "Session " + first + ": the connection failed") << statusLog() << run->pageLog(20);
        EXPECT_TRUE(shows("Session " + first + ": the connection is lost (nothing came for 5 s)"))
            << statusLog() << run->pageLog(120);
        // The host ends the session in its own time; its end, held back till now, then reaches the page.
        EXPECT_TRUE(host.waitForLine("status Ready", std::chrono::seconds(60))) << host.transcript();
        EXPECT_EQ(page.evaluate("waitUntil(() => zorvClient.heldEnds.length > 0, 20000).then(() => true)"),
                  true);
    }
    ASSERT_EQ(page.evaluate("zorvClient.letEndsThrough()"), true);
    EXPECT_EQ(
        page.evaluate("document.getElementById('status').textContent"),
        std::string("No session (last: host_ended: the connection failed and the host ended the session)"))
        << statusLog();
    std::cout << "the dead data path, as the page showed it: " << statusLog() << std::endl;

    // 2. The host dies; the page no longer holds the end back.
    ASSERT_TRUE(startClientSession(page, run->hostId, 640, 480).is_object()) << run->pageLog();
    const std::string second = page.evaluate("zorvClient.session.id").get<std::string>();
    ASSERT_EQ(page.evaluate("zorvClient.statusLog = [], true"), true);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
    EXPECT_EQ(page.evaluate("waitUntil(() => zorvClient.statusLog.length > 0, 10000)"
                            ".then(() => zorvClient.statusLog[0].text)"),
              "Session " + second + ": the host went offline")
        << statusLog();
    const auto ended = page.evaluate("waitUntil(() => zorvClient.ended.find((e) => e.sessionId === '" +
                                     second + "'), 40000)");
    const auto endedAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed)
            .count();
    ASSERT_TRUE(ended.is_object()) << "the page still shows the session of a host that is gone: "
                                   << statusLog();
    EXPECT_EQ(ended.value("reason", ""), "host offline");
    EXPECT_EQ(page.evaluate("document.getElementById('status').textContent"),
              std::string("No session (last: host offline: the host went offline and the connection ended)"));
    std::cout << "the host killed, as the page showed it (the session ended " << endedAfter
              << " ms after the kill): " << statusLog() << std::endl;
    EXPECT_EQ(host.waitForExit(std::chrono::seconds(10)), std::optional<int>(128 + SIGKILL));
}

// Whether the centre of the room's monitor (the left 1280x800 of the screen, which shows a white
// window) is black on the screen: the privacy curtain over it. (Xvfb's CRTCs have no gamma ramp,
// so the host's curtain falls back to a black window there.)
bool roomScreenDark(const std::string& display) {
    return screenBlackAt(display, 640, 400);
}

// What the client sees of a virtual display is what it controls, on both kinds: a monitor added
// beside the host screen's own (where the screen has room) and a private X server (where it has
// none), also one larger than the stream carries, which is streamed scaled. A point clicked in the picture is where the pointer of that display's X server lands, a
// key typed reaches a window on it, and the picture shows that window. The host's X server has a
// 2560x800 screen whose one monitor covers its left 1280 pixels.
TEST(HostEndToEnd, InputAndPictureAgreeOnBothKindsOfVirtualDisplay) {
    if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;
    PrivateXServer server(2560, 800);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.narrowMonitor(1280, 800));
    const std::string wrapperDisplay = std::getenv("DISPLAY");
    ::setenv("DISPLAY", server.name().c_str(), 1);  // the host's display

    const auto run = startRun(kCode, kEmail, [](const std::string& error) { ADD_FAILURE() << error; });
    ASSERT_TRUE(run);
    DevTools& page = run->page;
    HostProcess& host = *run->host;
    const std::optional<std::string> hostId = run->hostId;
    auto pageLog = [&run] { return run->pageLog(); };

    // Clicks (0.25, 0.5) of the picture and types A; the window must see both, and the picture
    // must show the window turned white.
    auto driveAndCheck = [&](TestWindow& window, int left, int width, int height) {
        ASSERT_TRUE(page.evaluate("zorvClient.displays('" + *hostId + "').activeId === 0") == true)
            << "the virtual display is not the active one";
        ASSERT_EQ(page.evaluate("zorvClient.mouseMove(0.25, 0.5) && zorvClient.mouseButton(0, true) && "
                                "zorvClient.mouseButton(0, false)"),
                  true);
        EXPECT_TRUE(
            window.waitFor([&](XEvent& e) { return e.type == ButtonRelease; }, std::chrono::seconds(10)))
            << "the click did not reach the window";
        const auto [px, py] = window.pointer();
        EXPECT_NEAR(px, left + width / 4, 1);
        EXPECT_NEAR(py, height / 2, 1);
        ASSERT_EQ(page.evaluate("zorvClient.tap(0)"), true);
        EXPECT_TRUE(window.waitFor([&](XEvent& e) { return e.type == KeyPress && window.keyText(e) == "a"; },
                                   std::chrono::seconds(10)))
            << "the key did not reach the window";
        window.paint(true);
        EXPECT_EQ(
            page.evaluate("waitUntil(() => zorvClient.pixelAt(0.75, 0.75) > 128, 10000).then(() => true)"),
            true)
            << "the picture is not the window's" << pageLog();
    };

    // 1. Room beside the screen's monitor: a monitor of the host's own screen.
    const auto first = startClientSession(page, *hostId, 1280, 720);
    ASSERT_TRUE(first.is_object()) << "no decoded video" << pageLog();
    EXPECT_EQ(first.value("width", 0), 1280);
    EXPECT_EQ(first.value("height", 0), 720);
    EXPECT_EQ(virtualMonitorsOf(server.name()), (std::vector<std::array<int, 4>>{{1280, 0, 1280, 720}}));
    EXPECT_EQ(hostFigures(host.pid()).xvfbChildren, 0);
    // The display list shows the monitor as the virtual display, not as another physical one.
    EXPECT_EQ(page.evaluate("zorvClient.displays('" + *hostId +
                            "').entries.map((e) => e.kind + ':' + e.widthPx + 'x' + e.heightPx).join(',')"),
              "virtual:0x0,physical:1280x800");
    std::unique_ptr<TestWindow> room;  // the room's monitor shows a white window
    {
        TestWindow onMonitor(1280, 720, server.name().c_str(), 1280, 0);
        ASSERT_TRUE(onMonitor.open());
        driveAndCheck(onMonitor, 1280, 1280, 720);

        // The privacy curtain darkens the monitor people in the room see; the client still sees
        // the virtual display, which no screen in the room shows.
        room = std::make_unique<TestWindow>(1280, 800, server.name().c_str());
        room->paint(true);
        ASSERT_FALSE(roomScreenDark(server.name()));
        ASSERT_EQ(page.evaluate("zorvClient.send({ privacyCurtain: { _0: { enabled: true } } })"), true);
        EXPECT_TRUE(eventually([&] { return roomScreenDark(server.name()); }, std::chrono::seconds(10)))
            << "the room's monitor stayed lit";
        onMonitor.paint(false);
        EXPECT_EQ(
            page.evaluate("waitUntil(() => zorvClient.pixelAt(0.75, 0.75) < 64, 10000).then(() => true)"),
            true);
        onMonitor.paint(true);
        EXPECT_EQ(
            page.evaluate("waitUntil(() => zorvClient.pixelAt(0.75, 0.75) > 128, 10000).then(() => true)"),
            true);

        // A resolution change makes a monitor of the new size in the same place.
        ASSERT_EQ(
            page.evaluate(
                "zorvClient.send({ resolutionChange: { _0: { width: 1024, height: 640, scale: 1 } } })"),
            true);
        EXPECT_EQ(page.evaluate("waitUntil(async () => { const s = await zorvClient.stats();"
                                " return s.width === 1024 && s.height === 640; }, 20000).then(() => true)"),
                  true)
            << pageLog();
        EXPECT_EQ(virtualMonitorsOf(server.name()), (std::vector<std::array<int, 4>>{{1280, 0, 1024, 640}}));
        EXPECT_TRUE(roomScreenDark(server.name())) << "the curtain did not survive the resolution change";
    }
    ASSERT_TRUE(endClientSession(page, host)) << host.transcript();
    EXPECT_TRUE(virtualMonitorsOf(server.name()).empty()) << "the monitor outlived its session";
    EXPECT_TRUE(eventually([&] { return !roomScreenDark(server.name()); }, std::chrono::seconds(10)))
        << "the curtain outlived its session";
    room.reset();

    // 2. No room (1600 pixels do not fit beside it, and Xvfb's screen cannot grow): a private X
    // server that takes the input; the host's own display sees none of it.
    TestWindow onHost(1280, 800, server.name().c_str());
    ASSERT_TRUE(onHost.open());
    const auto hostPointer = onHost.pointer();
    const auto second = startClientSession(page, *hostId, 1600, 720);
    ASSERT_TRUE(second.is_object()) << "no decoded video" << pageLog();
    EXPECT_EQ(second.value("width", 0), 1600);
    const auto privateServer = privateXServerOf(host.pid());
    ASSERT_TRUE(privateServer) << "no private X server";
    {
        TestWindow onPrivate(1600, 720, privateServer->c_str());
        ASSERT_TRUE(onPrivate.open()) << *privateServer;
        driveAndCheck(onPrivate, 0, 1600, 720);
    }
    EXPECT_EQ(onHost.pointer(), hostPointer) << "the host's own pointer moved";
    EXPECT_FALSE(onHost.waitFor([](XEvent& e) { return e.type == KeyPress; }, std::chrono::seconds(0)))
        << "a key reached the host's own display";
    ASSERT_TRUE(endClientSession(page, host)) << host.transcript();

    // 3. Larger than the stream's H.264 level carries (5120x2880 is 57,600 macroblocks, level 5.1
    // 36,864): the display has the size asked for and is streamed at the largest size of its
    // aspect the level carries; a click lands where it was made on the full-size display.
    const auto large = startClientSession(page, *hostId, 5120, 2880);
    ASSERT_TRUE(large.is_object()) << "no decoded video" << pageLog() << host.transcript();
    EXPECT_EQ(large.value("width", 0), 4096);
    EXPECT_EQ(large.value("height", 0), 2304);
    const auto largeServer = privateXServerOf(host.pid());
    ASSERT_TRUE(largeServer) << "no private X server";
    {
        TestWindow onPrivate(5120, 2880, largeServer->c_str());
        ASSERT_TRUE(onPrivate.open()) << *largeServer;
        driveAndCheck(onPrivate, 0, 5120, 2880);
    }
    ASSERT_TRUE(endClientSession(page, host)) << host.transcript();
    EXPECT_EQ(host.terminate(), std::optional<int>(0));
    ::setenv("DISPLAY", wrapperDisplay.c_str(), 1);
}

// The host's X servers going away, on an X server of the test's own as the host's display: its one
// monitor fills a screen that cannot grow, so a session's virtual display is a private Xvfb of the
// host's. That server dying mid-session ends the session (input, cursor and clipboard went to it
// too) and the host takes the next one; the host's own display dying stops the host in order.
TEST(HostEndToEnd, TheHostOutlivesItsSessionsXServerAndStopsInOrderWhenItsOwnDisplayGoes) {
    if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;
    PrivateXServer display(kWidth, kHeight);
    ASSERT_TRUE(display.started()) << "Xvfb did not start";

    const auto run = startRun(kCode, kEmail, [](const std::string& error) { ADD_FAILURE() << error; },
                              {"--no-recording", "--display", display.name()});
    ASSERT_TRUE(run);
    DevTools& page = run->page;
    HostProcess& host = *run->host;
    const std::string hostId = run->hostId;
    auto pageLog = [&run] { return run->pageLog(); };

    auto startSession = [&] {
        const auto stats = startClientSession(page, hostId, 640, 480);
        const auto id = page.evaluate("zorvClient.session && zorvClient.session.id");
        return stats.is_object() && id.is_string() ? id.get<std::string>() : std::string();
    };
    auto endedWith = [&](const std::string& sessionId) {
        const auto ended = page.evaluate("waitUntil(() => zorvClient.ended.find((e) => e.sessionId === '" +
                                         sessionId + "'), 20000)");
        return ended.is_object() ? ended.value("reason", "") : std::string("(not ended)");
    };
    const std::string first = startSession();
    ASSERT_FALSE(first.empty()) << "no first session" << pageLog() << host.transcript();
    const auto servers = childProcesses(host.pid(), "Xvfb");
    ASSERT_EQ(servers.size(), 1u) << "the session has no private Xvfb";
    // The client's pointer and keys go to that server while it lives.
    ASSERT_EQ(page.evaluate("zorvClient.mouseMove(0.5, 0.5) && zorvClient.tap(0)"), true);

    // Its X server dies mid-session: that session ends, the host does not, and it says it is ready
    // for the next one (nothing of the host failed).
    host.mark();
    ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
    EXPECT_EQ(endedWith(first), "host_ended") << pageLog() << host.transcript();
    EXPECT_TRUE(host.waitForLine("status Ready", std::chrono::seconds(20))) << host.transcript();
    EXPECT_FALSE(host.waitForLine("needs attention", std::chrono::seconds(0))) << host.transcript();
    const std::string second = startSession();
    ASSERT_FALSE(second.empty()) << "the host took no session after its session's X server died" << pageLog()
                                 << host.transcript();
    EXPECT_EQ(childProcesses(host.pid(), "Xvfb").size(), 1u) << "the second session has no private Xvfb";

    // The host's own display dies: the runtime stops in order, the client hears of its session's
    // end, and the host exits with status 1 (never a crash, which would be 128 and more).
    host.mark();
    display.kill(SIGKILL);
    EXPECT_TRUE(host.waitForLine("lost the X display " + display.name(), std::chrono::seconds(20)))
        << host.transcript();
    EXPECT_EQ(host.waitForExit(std::chrono::seconds(30)), std::optional<int>(1)) << host.transcript();
    (void)host.waitForLine("(the rest of its output)", std::chrono::seconds(5));  // reads up to its end
    const std::string transcript = host.transcript();
    const auto stopping = transcript.rfind("zorv-host: stopping");
    ASSERT_NE(stopping, std::string::npos) << transcript;
    EXPECT_NE(transcript.find("zorv-host: status", stopping), std::string::npos)
        << "no final status line" << transcript;
    EXPECT_EQ(endedWith(second), "host_ended") << pageLog();
    EXPECT_TRUE(childProcesses(host.pid(), "Xvfb").empty());
}

}  // namespace
}  // namespace zorv::testing
