// The host program's composition root as the program uses it: the environment of a host runtime,
// made by the same function on the test's X display and session bus, holds every per-host service
// (file service over the home folder, AI tunnel host, notification forwarder, snapshot uploader
// factory, sleep and wake, network path monitor) and an application data folder only this user can
// enter. A service left out here is a feature the shipped program silently lacks.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "Platform/Keychain.hpp"
#include "Platform/NetworkPathMonitor.hpp"
#include "Platform/PowerEvents.hpp"
#include "Platform/UserDefaults.hpp"
#include "ZorvShared/Account/KeychainHangGuard.hpp"
#include "Zorv_Host/App/Program/HostCompositionRoot.hpp"
#include "Zorv_Host/Media/GstWebRTC.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/Services/FileReceiver.hpp"
#include "Zorv_Host/Services/NotificationBusForwarder.hpp"
#include "Zorv_Host/Services/PairApprovalNotifier.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"
#include "support/session/StandInFileManager.hpp"
#include "support/session/TestNotificationDaemon.hpp"

namespace zorv::testing {
namespace {

class HostCompositionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("ZORV_SECRET_SERVICE_UNAVAILABLE"))
            GTEST_SKIP() << "SKIPPED LOUDLY: " << why;
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "SKIPPED LOUDLY: no X display (Xvfb is not installed)";
        // The program's folders, all inside the test's own.
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    }
    // The root makes its first runtime at once (hosting is on by default), so the folders a test
    // lays out must be there first.
    AppStateEnvironment programEnvironment() {
        root = std::make_unique<HostCompositionRoot>(io.get_executor(),
                                                     std::shared_ptr<UserDefaults>(UserDefaults::inMemory()),
                                                     AppBundleInfo{}, HostUiHooks{});
        return root->runtimeEnvironment();
    }
    void TearDown() override {
        root.reset();
        io.run_for(std::chrono::milliseconds(10));  // let what the root posted finish before the loop goes
    }
    // The environment starts the WebRTC warm-up on the blocking pool: the process must not exit
    // (and unload the TLS library under it) while that still runs.
    static void TearDownTestSuite() { finishWebRTCWarmUp(); }

    test::TempFolder home;
    boost::asio::io_context io;
    std::unique_ptr<HostCompositionRoot> root;
};

TEST_F(HostCompositionTest, EveryPerHostServiceIsComposed) {
    const AppStateEnvironment env = programEnvironment();

    ASSERT_TRUE(env.services.fsService) << "file-browser sessions would never be answered";
    EXPECT_EQ(env.services.fsService->canonicalHome(), std::filesystem::canonical(home.path()));
    EXPECT_TRUE(env.services.zorvAITunnelHost) << "AI-agent requests would be dropped";
    EXPECT_TRUE(env.services.notificationForwarder) << "notifications would never be forwarded";
    EXPECT_TRUE(dynamic_cast<NotificationBusForwarder*>(env.services.notificationForwarder.get()))
        << "this desktop's notifications are the Notify calls on the session bus";
    EXPECT_TRUE(env.services.fileReceiver);
    EXPECT_TRUE(env.services.inputInjector) << "the test's X display has XTest";
    EXPECT_TRUE(env.powerEvents) << "sleep and wake would be ignored";
    ASSERT_TRUE(env.makeNetworkPathMonitor) << "network changes would be ignored";
    EXPECT_TRUE(env.makeNetworkPathMonitor());
    ASSERT_TRUE(env.makeSnapshotUploader) << "no snapshot would be uploaded";
    EXPECT_TRUE(env.makeSnapshotUploader("device-1", {}));
    EXPECT_TRUE(env.account);
    EXPECT_TRUE(env.backend);
    EXPECT_TRUE(env.media.revealInFileViewer) << "received files would never be shown";
}

// A file manager that takes ShowItems and never answers holds no thread that the keychain and file
// work need: while it sits on the first received file of a burst, a keychain read guarded the way
// the account controller guards it still comes back (waiting behind twenty reveals of 5 s each, it
// would end in KeychainHangError after 10 s). The rest of the burst is shown by one more call, not
// one per file.
TEST_F(HostCompositionTest, AFileManagerThatNeverAnswersHoldsNoThreadTheKeychainNeeds) {
    StandInFileManager fileManager;
    ASSERT_TRUE(fileManager.start()) << "no session bus";
    fileManager.neverAnswer();
    const AppStateEnvironment env = programEnvironment();
    ASSERT_TRUE(env.media.revealInFileViewer);
    std::vector<std::string> uris;
    for (int i = 0; i < 20; ++i) {
        const auto file = home.path() / "Downloads" / "Zorv" / ("upload-" + std::to_string(i) + ".txt");
        uris.push_back("file://" + file.string());
        env.media.revealInFileViewer(file);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fileManager.shown().empty() && std::chrono::steady_clock::now() < deadline)
        io.run_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(fileManager.shown().empty()) << "the file manager was never asked";

    auto keychain = makeSecretServiceKeychain();
    auto read = [keychain] {
        return keychain->copy(KeychainQuery{"com.zorv.remote.auth.hostMac", "access", false, {}});
    };
    std::optional<Result<KeychainRead, KeychainHangError>> got;
    boost::asio::co_spawn(
        io,
        [&]() -> Task<void> {
            got.emplace(co_await withKeychainHangGuard("reveal.test.read", keychainHangGuardTimeout, read));
        },
        boost::asio::detached);
    while (!got && std::chrono::steady_clock::now() < deadline) io.run_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->ok()) << "the keychain read waited behind the file manager: "
                           << got->error().description();
    EXPECT_EQ(got->value().status, KeychainStatus::itemNotFound);

    // The unanswered call times out; the next one carries every file that came meanwhile: in
    // order, each once, in two calls at most.
    auto shownInOrder = [&] {
        std::vector<std::string> all;
        for (const auto& call : fileManager.shown())
            all.insert(all.end(), call.uris.begin(), call.uris.end());
        return all;
    };
    while (shownInOrder().size() < uris.size() && std::chrono::steady_clock::now() < deadline)
        io.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(shownInOrder(), uris);
    EXPECT_LE(fileManager.shown().size(), 2u) << "one call per file";
}

// A notification server that takes Notify and never answers holds up neither the runtime's
// executor nor the rest: pair-request notices are posted one at a time off the executor, so work
// posted after two of them runs while the server still sits on the first.
TEST_F(HostCompositionTest, ANotificationServerThatNeverAnswersDoesNotHoldTheRuntime) {
    TestNotificationDaemon server;
    ASSERT_TRUE(server.start()) << "no session bus";
    server.neverAnswer();
    const AppStateEnvironment env = programEnvironment();
    ASSERT_TRUE(env.pairApprovalNotifier);
    env.pairApprovalNotifier->pairRequestPending("iPad", "s1");
    env.pairApprovalNotifier->pairRequestPending("iPhone", "s2");
    std::optional<std::size_t> askedMeanwhile;
    boost::asio::post(io, [&] { askedMeanwhile = server.notices().size(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!askedMeanwhile && std::chrono::steady_clock::now() < deadline)
        io.run_one_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(askedMeanwhile);
    EXPECT_LE(*askedMeanwhile, 1u) << "the executor waited for the server's answers to both notices";
    // The server is still asked, in order.
    while (server.notices().empty() && std::chrono::steady_clock::now() < deadline)
        io.run_one_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(server.notices().empty());
    EXPECT_EQ(server.notices()[0].summary, "Connection request from iPad");
}

// The screen lock asks logind to lock this process's login session: without a logind that knows
// one (here: no system bus at all) the host does not offer it.
TEST_F(HostCompositionTest, TheScreenLockIsOfferedOnlyWhereLogindCanLockThisSession) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string previous = saved ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (home.path() / "no-bus").string()).c_str(), 1);
    const AppStateEnvironment env = programEnvironment();
    if (saved) setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1);
    else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_FALSE(env.media.hostActions.lockScreen) << "canLockScreen would promise a lock that cannot happen";
}

TEST_F(HostCompositionTest, RecordingsGoUnderAPrivateApplicationDataFolder) {
    const AppStateEnvironment env = programEnvironment();
    ASSERT_EQ(env.applicationSupportDirectory, home.path() / "data");
    EXPECT_EQ(AppState::recordingsDirectory(env.applicationSupportDirectory),
              home.path() / "data" / "Zorv" / "sessions");
    struct stat st {};
    ASSERT_EQ(::lstat((home.path() / "data" / "Zorv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HostCompositionTest, AWideDataFolderOfOurOwnIsNarrowed) {
    std::filesystem::create_directories(home.path() / "data" / "Zorv");
    ::chmod((home.path() / "data" / "Zorv").c_str(), 0755);
    const AppStateEnvironment env = programEnvironment();
    EXPECT_TRUE(env.applicationSupportDirectory);
    struct stat st {};
    ASSERT_EQ(::lstat((home.path() / "data" / "Zorv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HostCompositionTest, ALinkInPlaceOfTheDataFolderIsRefused) {
    std::filesystem::create_directories(home.path() / "data");
    std::filesystem::create_directories(home.path() / "elsewhere");
    std::filesystem::create_directory_symlink(home.path() / "elsewhere", home.path() / "data" / "Zorv");
    const AppStateEnvironment env = programEnvironment();
    EXPECT_FALSE(env.applicationSupportDirectory);
    // The services themselves are still there: only recordings are affected.
    EXPECT_TRUE(env.services.fsService);
}

}  // namespace
}  // namespace zorv::testing
