// The host program end to end, as a user meets it: the dev backend, ZorvHost --headless on the X
// display (signing itself in by e-mailed code, its tokens in the Secret Service) and headless
// Chromium running the dev backend's web client, driven through DevTools. Checks one screen
// session from pair request to both kinds of ending: decoded video of the requested size, the
// host's opening messages in order, pointer and keys reaching the X display, a file landing in the
// download folder, the client's end freeing the host, and the host's own end reaching the client
// with "host_ended" and the backend's session record.
//
// The wrapper gives it a network namespace with only loopback, a private GNOME Keyring and a
// private Xvfb; without Chromium, an X display or a keyring it is skipped loudly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/e2e/HostEndToEnd.hpp"
#include "support/webrtc/ChromiumProcess.hpp"
#include "tools/devbackend/DevBackend.hpp"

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

    devbackend::DevBackend backend(quietDevBackendOptions(kCode));
    ASSERT_EQ(backend.start(), "");

    TestWindow window(kWidth, kHeight);
    ASSERT_TRUE(window.open());
    ScratchDir home;
    HostProcess host(ZORV_HOST_PROGRAM, backend.baseURL(), home.path, kEmail, {"--no-recording"});
    ASSERT_TRUE(host.started());
    std::string failure;
    const auto signedIn = signInHost(host, kCode, failure);
    ASSERT_TRUE(signedIn) << failure;
    const std::string hostId = *signedIn;

    ChromiumProcess chromium(backend.baseURL() + "/client/");
    ASSERT_TRUE(chromium.started());
    DevTools page;
    page.onError = [](const std::string& error) { ADD_FAILURE() << error; };
    ASSERT_TRUE(openClientPage(page, chromium, std::chrono::seconds(30)))
        << "the web client did not load";
    // What the page logged, for failure messages.
    auto pageLog = [&page] { return page.evaluate("zorvClient.events.join('\\n')", false).dump(); };

    // The browser signs in to the same account, trusts itself and sees the host online.
    ASSERT_TRUE(signInClient(page, kEmail, kCode, hostId)) << pageLog();
    const std::string hostJS = "'" + hostId + "'";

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

    // A file lands in the download folder.
    const auto received = page.evaluate(
        "zorvClient.upload('e2e note.txt', new TextEncoder().encode('hello from the browser'), "
        "'text/plain')");
    ASSERT_TRUE(received.is_object());
    EXPECT_FALSE(received.contains("error")) << received.dump();
    const std::string savedPath = received.value("savedPath", "");
    EXPECT_EQ(savedPath.rfind((home.path / "Downloads").string(), 0), 0u) << savedPath;
    std::ifstream saved(savedPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "hello from the browser");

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

}  // namespace
}  // namespace zorv::testing
