// Against a real RDP server: FreeRDP's shadow server sharing a private Xvfb on a loopback port, its
// certificate in a temporary folder; TLS without authentication, and NLA against a SAM file of a
// throwaway user. Skipped, with the reason, when Xvfb or the shadow server is not installed.
#include <gtest/gtest.h>

#include <future>

#include "ShadowServer.hpp"

namespace zorv::rdptest {
namespace {

class ShadowTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite.start(false); }
    static void TearDownTestSuite() { suite.stop(); }
    void SetUp() override {
        if (!suite.skipReason.empty()) GTEST_SKIP() << suite.skipReason;
        ASSERT_TRUE(suite.failReason.empty()) << suite.failReason;
        server = suite.server;
        s = zorv_rdp_session_new();
        rec.install(s);
        rec.certAnswer = 1;
        config.port = server->port;
        config.width = 1024;
        config.height = 768;
    }
    void TearDown() override {
        if (s) zorv_rdp_session_free(s);
    }

    static inline SuiteShadowServer suite;
    ShadowServer* server = nullptr;
    zorv_rdp_session* s = nullptr;
    Recorder rec;
    zorv_rdp_config config{};
};

// Reads the colour at the frame's centre (memory order blue, green, red) within a small tolerance,
// since the server's codec may be lossy.
bool centreIs(Recorder& rec, uint32_t rgb) {
    if (rec.lastFrame.size() < size_t(kWidth) * kHeight * 4) return false;
    const uint8_t* p = rec.lastFrame.data() + (size_t(kHeight / 2) * kWidth + kWidth / 2) * 4;
    return std::abs(p[0] - int(rgb & 0xFF)) < 12 && std::abs(p[1] - int((rgb >> 8) & 0xFF)) < 12 &&
           std::abs(p[2] - int((rgb >> 16) & 0xFF)) < 12;
}

void paintRoot(Display* x, unsigned long rgb) {
    Window root = DefaultRootWindow(x);
    XSetWindowBackground(x, root, rgb);
    XClearWindow(x, root);
    XSync(x, False);
}

TEST_F(ShadowTls, ConnectsShowsTheDisplayTakesTheMouseAndDisconnectsOnCancel) {
    // Paint the shared display a known colour first.
    Display* x = XOpenDisplay(server->display.c_str());
    ASSERT_NE(x, nullptr);
    Window root = DefaultRootWindow(x);
    paintRoot(x, 0x3366CC);

    RunThread run(s, config);
    ASSERT_TRUE(rec.waitFor([&] { return rec.hasStatus(0, "connected") && rec.frames > 0; }))
        << "no frame; statuses: " << rec.statuses.size();
    {
        std::lock_guard lock(rec.mutex);
        EXPECT_EQ(rec.statuses[0].message, "connecting");
        EXPECT_EQ(rec.frameWidth, uint32_t(kWidth));
        EXPECT_EQ(rec.frameHeight, uint32_t(kHeight));
        EXPECT_EQ(rec.frameStride, uint32_t(kWidth * 4));
        ASSERT_EQ(rec.lastFrame.size(), size_t(kWidth) * kHeight * 4);
    }
    ASSERT_TRUE(rec.waitFor([&] { return centreIs(rec, 0x3366CC); })) << "the frame does not show the display's colour";

    // A pointer move reaches the X display.
    int rx = -1, ry = -1;
    for (int i = 0; i < 200; i++) {
        zorv_rdp_session_send_mouse(s, 0, 0, 0.5, 0.25, 0);
        Window r, c;
        int wx, wy;
        unsigned mask;
        XQueryPointer(x, root, &r, &c, &rx, &ry, &wx, &wy, &mask);
        if (rx == (kWidth - 1) / 2 && ry == (kHeight - 1) / 4) break;
        std::unique_lock lock(rec.mutex);
        rec.changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    EXPECT_EQ(rx, (kWidth - 1) / 2);
    EXPECT_EQ(ry, (kHeight - 1) / 4);
    XCloseDisplay(x);

    zorv_rdp_session_cancel(s);
    EXPECT_EQ(run.join(), ZORV_RDP_OK);
    EXPECT_EQ(rec.statusesCopy().back().message, "disconnected");
    zorv_rdp_session_free(s);  // returns at once: the run is over
    s = nullptr;
}

TEST_F(ShadowTls, PausedSessionPaintsNothingAndResumeShowsTheNewPicture) {
    Display* x = XOpenDisplay(server->display.c_str());
    ASSERT_NE(x, nullptr);
    paintRoot(x, 0x204080);
    RunThread run(s, config);
    ASSERT_TRUE(rec.waitFor([&] { return centreIs(rec, 0x204080); }));
    zorv_rdp_session_set_paused(s, 1);
    // Change the picture once paused: no frame may show it while paused. (A frame the pump was
    // painting as the pause came may still arrive, however late a loaded machine makes it: it holds
    // the old picture, so what is watched is the picture, not the count of frames.)
    paintRoot(x, 0x80FF10);
    EXPECT_FALSE(rec.waitFor([&] { return centreIs(rec, 0x80FF10); }, std::chrono::milliseconds(700)))
        << "a frame painted while paused";
    zorv_rdp_session_set_paused(s, 0);
    EXPECT_TRUE(rec.waitFor([&] { return centreIs(rec, 0x80FF10); }));
    XCloseDisplay(x);
    zorv_rdp_session_cancel(s);
    EXPECT_EQ(run.join(), ZORV_RDP_OK);
}

TEST_F(ShadowTls, CertificateQuestionCarriesTheServersFingerprintAndRejectFails) {
    ShortDurations d({{ZORV_DUR_RETRY_PAUSE_UNIT, 10}});
    std::string expected = opensslFingerprint(server->certificatePath());
    ASSERT_EQ(expected.size(), 95u) << expected;
    rec.certAnswer = 0;
    rec.onQuestion = [this] { zorv_rdp_session_resolve_cert_challenge(s, 0); };
    RunThread run(s, config);
    int status = run.join();
    EXPECT_LT(status, 0);
    EXPECT_FALSE(rec.hasStatus(0, "connected"));
    ASSERT_FALSE(rec.questions.empty());
    EXPECT_EQ(rec.questions[0].fingerprint, expected);
    EXPECT_EQ(rec.questions[0].host, "127.0.0.1");
    EXPECT_EQ(rec.questions[0].port, server->port);
    EXPECT_EQ(rec.questions[0].mismatch, 1u);  // the certificate names another host than 127.0.0.1
    // Nothing was remembered by FreeRDP: the next run asks again.
    zorv_rdp_session* again = zorv_rdp_session_new();
    Recorder rec2;
    rec2.install(again);
    rec2.certAnswer = 1;
    {
        RunThread run2(again, config);
        ASSERT_TRUE(rec2.waitFor([&] { return rec2.hasStatus(0, "connected"); }));
        zorv_rdp_session_cancel(again);
        EXPECT_EQ(run2.join(), ZORV_RDP_OK);
    }
    EXPECT_EQ(rec2.questions.size(), 1u);
    zorv_rdp_session_free(again);
}

// Input from other threads while a live connection is set up, served and torn down: the engine
// hands it to FreeRDP only under the session lock, so the context is never used after its free.
TEST_F(ShadowTls, InputWhileConnectionsComeAndGoNeverUsesAFreedContext) {
    // Two rounds: the second connects while the first round's context is long gone.
    for (int round = 0; round < 2; round++) {
        OwnedSession live;
        live.rec.certAnswer = 1;
        std::atomic<bool> stopInput{false};
        std::vector<std::thread> input;
        for (int t = 0; t < 2; t++)
            input.emplace_back([&, t] {
                while (!stopInput) {
                    zorv_rdp_session_send_mouse(live.s, t, 0, 0.3, 0.6, -120);
                    zorv_rdp_session_send_key(live.s, t, 0xE01C);
                    zorv_rdp_session_send_text(live.s, "z\xF0\x9F\x98\x80");
                    zorv_rdp_session_send_clipboard(live.s, "c");
                    zorv_rdp_session_resize(live.s, 800, 600);
                }
            });
        {
            RunThread run(live.s, config);
            EXPECT_TRUE(live.rec.waitFor([&] { return live.rec.frames > 0; }));
            zorv_rdp_session_cancel(live.s);
            EXPECT_EQ(run.join(), ZORV_RDP_OK);
        }
        stopInput = true;
        for (auto& t : input) t.join();
    }
}

// A worker stuck past the cap and the bounded join (here inside the app's own certificate
// callback) is detached: it keeps its context and a session reference until freerdp_connect
// returns, and nobody hears from it once the owner has freed the session.
TEST_F(ShadowTls, DetachedWorkerKeepsItsContextUntilConnectReturns) {
    ShortDurations d({{ZORV_DUR_CONNECT_CAP, 1000}, {ZORV_DUR_ABORT_JOIN, 100}, {ZORV_DUR_JOIN_POLL, 10},
                      {ZORV_DUR_FREE_WAIT, 50}});
    static std::promise<void>* destroyed;
    std::promise<void> done;
    destroyed = &done;
    zorv_rdp_set_destroy_hook_for_testing([] { destroyed->set_value(); });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    rec.certAnswer = 1;
    rec.onQuestion = [released] { released.wait(); };
    RunThread run(s, config);
    EXPECT_EQ(run.join(), ZORV_RDP_ERR_HANDSHAKE_TIMEOUT);
    EXPECT_EQ(rec.questions.size(), 1u);
    // The owner frees while the worker is still inside the callback: free waits for that callback,
    // then gives the session up; the worker finishes on its own.
    std::thread freeing([&] { zorv_rdp_session_free(s); });
    release.set_value();
    freeing.join();
    rec.ownerGone = true;
    s = nullptr;
    done.get_future().wait();
    zorv_rdp_set_destroy_hook_for_testing(nullptr);
    EXPECT_EQ(rec.callbacksAfterFree.load(), 0);
}

class ShadowNla : public ShadowTls {
protected:
    static void SetUpTestSuite() { suite.start(true); }
};

TEST_F(ShadowNla, RightPasswordConnectsWrongOneEndsWithAuthError) {
    ShortDurations d({{ZORV_DUR_RETRY_PAUSE_UNIT, 10}});
    config.nla = 1;
    config.username = kUser;
    config.password = kPassword;
    {
        RunThread run(s, config);
        ASSERT_TRUE(rec.waitFor([&] { return rec.hasStatus(0, "connected") || rec.statuses.size() > 1; }));
        EXPECT_TRUE(rec.hasStatus(0, "connected"));
        zorv_rdp_session_cancel(s);
        EXPECT_EQ(run.join(), ZORV_RDP_OK);
    }
    zorv_rdp_session* wrong = zorv_rdp_session_new();
    Recorder rec2;
    rec2.install(wrong);
    rec2.certAnswer = 1;
    config.password = "not-the-password";
    RunThread run(wrong, config);
    EXPECT_EQ(run.join(), ZORV_RDP_ERR_AUTH);
    EXPECT_EQ(rec2.statusesCopy().back().status, ZORV_RDP_ERR_AUTH);
    zorv_rdp_session_free(wrong);
}

// The servers are ended between suites: one that does not end on SIGTERM (stopped, or stuck in its
// own shutdown) must not hold the whole test program until the runner's timeout.
TEST(ShadowServerStop, AProcessThatIgnoresTerminationIsEndedAnyway) {
    pid_t pid = spawn({"sh", "-c", "trap '' TERM; exec sleep 60"}, {});
    ASSERT_GT(pid, 0);
    ::poll(nullptr, 0, 200);  // the trap is set
    const auto began = std::chrono::steady_clock::now();
    stop(pid);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_EQ(pid, -1);
}

}  // namespace
}  // namespace zorv::rdptest
