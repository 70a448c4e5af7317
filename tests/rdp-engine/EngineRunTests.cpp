// The run against loopback peers for the failure paths (closed port, silent server, reset), with
// the durations shortened, and the session's lifetime: free while a run or an abandoned connect
// worker is still busy must neither touch freed memory (ASan) nor call back the owner.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "EngineTestSupport.hpp"
#include "Platform/Logger.hpp"

namespace zorv::rdptest {
namespace {

// Captures what the engine writes to the system log.
struct LogCapture {
    std::mutex mutex;
    std::condition_variable added;
    std::vector<std::string> lines;
    LogCapture() {
        Logger::setSinkForTesting([this](const LogRecord& r) {
            if (r.subsystem != "com.zorv.remote" || r.category != "rdp") return;
            std::lock_guard lock(mutex);
            lines.push_back(r.message);
            added.notify_all();
        });
    }
    bool waitFor(const std::string& needle) {
        std::unique_lock lock(mutex);
        return added.wait_for(lock, std::chrono::seconds(20), [&] {
            for (auto& l : lines)
                if (l.find(needle) != std::string::npos) return true;
            return false;
        });
    }
    ~LogCapture() { Logger::setSinkForTesting({}); }
    int count(const std::string& needle) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (auto& l : lines)
            if (l.find(needle) != std::string::npos) n++;
        return n;
    }
    bool anyContains(const std::string& needle) { return count(needle) > 0; }
};

TEST(RdpEngineRun, NullConfigurationReturnsWithoutCallbacks) {
    zorv_rdp_session* s = zorv_rdp_session_new();
    Recorder rec;
    rec.install(s);
    zorv_rdp_config c{};
    EXPECT_EQ(zorv_rdp_session_run(s, nullptr), ZORV_RDP_ERR_INVALID_CONFIG);
    EXPECT_EQ(zorv_rdp_session_run(s, &c), ZORV_RDP_ERR_INVALID_CONFIG);
    EXPECT_EQ(zorv_rdp_session_run(nullptr, &c), ZORV_RDP_ERR_INVALID_CONFIG);
    EXPECT_TRUE(rec.statuses.empty());
    EXPECT_EQ(WaitForSingleObject(s->done_event, 0), WAIT_OBJECT_0);
    zorv_rdp_session_free(s);
    // Every interface function accepts a null session.
    zorv_rdp_session_cancel(nullptr);
    zorv_rdp_session_free(nullptr);
    zorv_rdp_session_send_mouse(nullptr, 0, 0, 0.5, 0.5, 0);
    zorv_rdp_session_send_key(nullptr, 0, 0x1C);
    zorv_rdp_session_send_text(nullptr, "x");
    zorv_rdp_session_send_clipboard(nullptr, "x");
    zorv_rdp_session_resize(nullptr, 800, 600);
    zorv_rdp_session_set_paused(nullptr, 1);
    zorv_rdp_session_set_callbacks_struct(nullptr, nullptr, nullptr);
    EXPECT_TRUE(zorv_rdp_is_available());
}

TEST(RdpEngineRun, ClosedPortFailsThreeTimesWithTwoPausesAndOneFinalStatus) {
    ShortDurations d({{ZORV_DUR_RETRY_PAUSE_UNIT, 20}});
    LogCapture log;
    OwnedSession owned;
    zorv_rdp_session* s = owned.s;
    Recorder& rec = owned.rec;
    const char* password = "Pa55-never-logged";
    zorv_rdp_config c{};
    c.port = closedPort();
    c.username = "alice";
    c.password = password;
    RunThread run(s, c);
    EXPECT_EQ(run.join(), ZORV_RDP_ERR_CONNECT);
    auto st = rec.statusesCopy();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].status, 0);
    EXPECT_EQ(st[0].message, "connecting");
    EXPECT_EQ(st[1].status, ZORV_RDP_ERR_CONNECT);
    EXPECT_NE(st[1].message.find("(ERRCONNECT_"), std::string::npos) << st[1].message;
    EXPECT_EQ(log.count("attempt 1/3: building context"), 1);
    EXPECT_EQ(log.count("RDP connect retry 2/3 after 20 ms"), 1);
    EXPECT_EQ(log.count("RDP connect retry 3/3 after 40 ms"), 1);
    EXPECT_EQ(log.count("non-transient error"), 0);
    EXPECT_FALSE(log.anyContains(password));
}

TEST(RdpEngineRun, SilentServerHitsTheCapWithoutRetry) {
    ShortDurations d({{ZORV_DUR_CONNECT_CAP, 1000}, {ZORV_DUR_WATCHDOG, 200}, {ZORV_DUR_ABORT_JOIN, 1000}});
    LogCapture log;
    LoopbackPeer peer(LoopbackPeer::Mode::silent);
    OwnedSession owned;
    zorv_rdp_session* s = owned.s;
    Recorder& rec = owned.rec;
    zorv_rdp_config c{};
    c.port = peer.port();
    RunThread run(s, c);
    EXPECT_EQ(run.join(), ZORV_RDP_ERR_HANDSHAKE_TIMEOUT);
    auto st = rec.statusesCopy();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[1].status, ZORV_RDP_ERR_HANDSHAKE_TIMEOUT);
    EXPECT_EQ(st[1].message,
              "Server accepted the connection but did not finish the RDP handshake within 1 seconds (likely "
              "NLA/CredSSP hang).");
    EXPECT_EQ(peer.acceptedCount(), 1);
    EXPECT_GE(log.count("connect watchdog"), 2);
}

TEST(RdpEngineRun, ResetConnectionEndsTheRunWithAConnectError) {
    ShortDurations d({{ZORV_DUR_RETRY_PAUSE_UNIT, 10}});
    LoopbackPeer peer(LoopbackPeer::Mode::reset);
    OwnedSession owned;
    zorv_rdp_session* s = owned.s;
    Recorder& rec = owned.rec;
    zorv_rdp_config c{};
    c.port = peer.port();
    RunThread run(s, c);
    int status = run.join();
    EXPECT_LT(status, 0);
    auto st = rec.statusesCopy();
    ASSERT_GE(st.size(), 2u);
    EXPECT_EQ(st.back().status, status);
}

TEST(RdpEngineRun, CancelDuringAnAttemptEndsCancelled) {
    ShortDurations d({{ZORV_DUR_RETRY_PAUSE_UNIT, 300}});
    OwnedSession owned;
    zorv_rdp_session* s = owned.s;
    Recorder& rec = owned.rec;
    zorv_rdp_config c{};
    c.port = closedPort();
    RunThread run(s, c);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.statuses.empty(); }));
    zorv_rdp_session_cancel(s);
    EXPECT_EQ(run.join(), ZORV_RDP_ERR_CANCELLED);
    EXPECT_EQ(rec.statusesCopy().back().status, ZORV_RDP_ERR_CANCELLED);
}

// Free returns while the run is still busy: the run keeps the memory alive, and the owner hears
// nothing after free has returned.
TEST(RdpEngineLifetime, FreeWhileTheRunIsBusyLeavesTheRunTheLastOwner) {
    ShortDurations d({{ZORV_DUR_FREE_WAIT, 20}, {ZORV_DUR_RETRY_PAUSE_UNIT, 400}});
    LogCapture log;
    std::promise<void> destroyed;
    static std::promise<void>* signal;
    signal = &destroyed;
    zorv_rdp_set_destroy_hook_for_testing([] { signal->set_value(); });
    auto rec = std::make_unique<Recorder>();
    zorv_rdp_session* s = zorv_rdp_session_new();
    rec->install(s);
    zorv_rdp_config c{};
    c.port = closedPort();
    std::string host = "127.0.0.1";
    c.host = host.c_str();
    std::promise<int> result;
    std::thread run([&] { result.set_value(zorv_rdp_session_run(s, &c)); });
    // Free during the retry pause, which cancel does not cut short: free's short wait runs out and
    // it returns while the run still holds the session.
    ASSERT_TRUE(log.waitFor("RDP connect retry 2/3"));
    zorv_rdp_session_free(s);
    rec->ownerGone = true;
    EXPECT_EQ(log.count("run still busy"), 1);
    EXPECT_EQ(result.get_future().get(), ZORV_RDP_ERR_CANCELLED);
    run.join();
    destroyed.get_future().wait();
    zorv_rdp_set_destroy_hook_for_testing(nullptr);
    EXPECT_EQ(rec->callbacksAfterFree.load(), 0);
}

// Input, clipboard, resize and cancel hammer the session from other threads while contexts come and
// go: they reach FreeRDP only under the session lock, so ASan and TSan see nothing.
TEST(RdpEngineLifetime, InputDuringAttemptsNeverTouchesAFreedContext) {
    ShortDurations d({{ZORV_DUR_RETRY_PAUSE_UNIT, 1}});
    OwnedSession owned;
    zorv_rdp_session* s = owned.s;
    zorv_rdp_config c{};
    c.port = closedPort();
    c.clipboard = 1;
    c.dynamic_resolution = 1;
    std::atomic<bool> stop{false};
    std::vector<std::thread> hammer;
    for (int t = 0; t < 3; t++)
        hammer.emplace_back([&, t] {
            while (!stop) {
                zorv_rdp_session_send_mouse(s, t % 4, 0, 0.5, 0.5, 120);
                zorv_rdp_session_send_key(s, t & 1, 0x1E);
                zorv_rdp_session_send_text(s, "a\xC3\xA9");
                zorv_rdp_session_send_clipboard(s, "clip");
                zorv_rdp_session_resize(s, 1024, 768);
                zorv_rdp_session_set_paused(s, 0);
            }
        });
    for (int round = 0; round < 2; round++) {
        RunThread run(s, c);
        EXPECT_EQ(run.join(), ZORV_RDP_ERR_CONNECT);
    }
    stop = true;
    for (auto& t : hammer) t.join();
}

// The diagnostics file is opened once per process, so each case runs in a fresh child process (the
// "threadsafe" death-test style re-executes the test binary) and does all its work there.
int diagnosticsCase(const char* logLevel, bool plantLink) {
    char tmpl[] = "/tmp/zorv-rdp-log-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    std::string dir = tmpl, path = dir + "/zorv_rdp_ios.log", target = dir + "/target";
    if (logLevel) setenv("ZORV_RDP_LOG", logLevel, 1);
    else unsetenv("ZORV_RDP_LOG");
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    if (plantLink) {
        std::ofstream(target) << "keep";
        if (symlink(target.c_str(), path.c_str()) != 0) return 2;
    }
    zorv_log("[zorv] hello %d\n", 7);
    auto read = [](const std::string& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    bool ok;
    if (plantLink) {
        ok = zorv_diag_path() == nullptr && read(target) == "keep";
    } else if (!logLevel) {
        ok = zorv_diag_path() == nullptr && access(path.c_str(), F_OK) != 0;
    } else {
        struct stat st {};
        std::string all = read(path);
        ok = stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600 &&
             all.find("=== zorv_rdp session started at ") != std::string::npos &&
             all.find("[zorv] hello 7\n") != std::string::npos;
    }
    unlink(path.c_str());
    unlink(target.c_str());
    rmdir(dir.c_str());
    return ok ? 0 : 1;
}

TEST(RdpEngineLog, DiagnosticsFileOnlyWhenAskedFor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(diagnosticsCase(nullptr, false)), ::testing::ExitedWithCode(0), "");
}

TEST(RdpEngineLog, DiagnosticsFileIsPrivateToTheUser) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(diagnosticsCase("debug", false)), ::testing::ExitedWithCode(0), "");
}

TEST(RdpEngineLog, DiagnosticsFileNeverFollowsALink) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(diagnosticsCase("1", true)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorv::rdptest
