// The host program end to end, as a user meets it: the dev backend, ZorvHost --headless on the X
// display (signing itself in by e-mailed code, its tokens in the Secret Service) and headless
// Chromium running the dev backend's web client, driven through DevTools. Checks one screen
// session from pair request to both kinds of ending: decoded video of the requested size, the
// host's opening messages in order, pointer and keys reaching the X display, a file landing in the
// download folder, the client's end freeing the host, and the host's own end reaching the client
// with "host_ended" and the backend's session record. Also the host's X servers going away: the
// session's private Xvfb ending mid-session ends that session and the host keeps serving; the
// host's own display ending stops the host in order, with exit status 1.
//
// The wrapper gives it a network namespace with only loopback, a private GNOME Keyring and a
// private Xvfb; without Chromium, an X display or a keyring it is skipped loudly.

#include <gtest/gtest.h>

#include <signal.h>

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

// An Xvfb of the test's own, to be the host's display and to be killed under it.
class PrivateXServer {
public:
    PrivateXServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 3);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "+extension", "RANDR",
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The number and its newline come in two writes; the server dies if the pipe closes between.
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            char chunk[16];
            ssize_t n = 0;
            if (::poll(&p, 1, 1000) == 1 && (n = ::read(fds[0], chunk, sizeof chunk)) <= 0) break;
            if (n > 0) line.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (line.find('\n') != std::string::npos) name_ = ":" + line.substr(0, line.find('\n'));
    }
    ~PrivateXServer() { kill(SIGTERM); }
    const std::string& name() const { return name_; }
    void kill(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string name_;
};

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
    ASSERT_TRUE(openClientPage(page, chromium, std::chrono::seconds(30))) << "the web client did not load";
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

TEST(HostEndToEnd, TheHostOutlivesItsSessionsXServerAndStopsInOrderWhenItsOwnDisplayGoes) {
    if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;

    devbackend::DevBackend backend(quietDevBackendOptions(kCode));
    ASSERT_EQ(backend.start(), "");
    PrivateXServer display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ScratchDir home;
    HostProcess host(ZORV_HOST_PROGRAM, backend.baseURL(), home.path, kEmail,
                     {"--no-recording", "--display", display.name()});
    ASSERT_TRUE(host.started());
    std::string failure;
    const auto signedIn = signInHost(host, kCode, failure);
    ASSERT_TRUE(signedIn) << failure;
    const std::string hostJS = "'" + *signedIn + "'";

    ChromiumProcess chromium(backend.baseURL() + "/client/");
    ASSERT_TRUE(chromium.started());
    DevTools page;
    page.onError = [](const std::string& error) { ADD_FAILURE() << error; };
    ASSERT_TRUE(openClientPage(page, chromium, std::chrono::seconds(30))) << "the web client did not load";
    auto pageLog = [&page] { return page.evaluate("zorvClient.events.join('\\n')", false).dump(); };
    ASSERT_TRUE(signInClient(page, kEmail, kCode, *signedIn)) << pageLog();

    // A session on a virtual display of its own: the host's private Xvfb.
    auto startSession = [&] {
        const auto id = page.evaluate("zorvClient.start(" + hostJS + ", 640, 480)");
        const bool frames = page.evaluate(
                                "waitUntil(async () => { const s = await zorvClient.stats(); return s && "
                                "s.framesDecoded >= 1; }, 40000).then(() => true)") == true;
        return frames && id.is_string() ? id.get<std::string>() : std::string();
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

    // Its X server dies mid-session: that session ends, the host does not.
    host.mark();
    ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
    EXPECT_EQ(endedWith(first), "host_ended") << pageLog() << host.transcript();
    EXPECT_TRUE(host.waitForLine("Host session needs attention", std::chrono::seconds(20)))
        << host.transcript();
    const std::string second = startSession();
    ASSERT_FALSE(second.empty()) << "the host took no session after its session's X server died" << pageLog()
                                 << host.transcript();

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
