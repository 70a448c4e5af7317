// The host program's composition root as the program uses it: the environment of a host runtime,
// made by the same function on the test's X display and session bus, holds every per-host service
// (file service over the home folder, AI tunnel host, notification forwarder, snapshot uploader
// factory, sleep and wake, network path monitor) and an application data folder only this user can
// enter. A service left out here is a feature the shipped program silently lacks.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "Platform/NetworkPathMonitor.hpp"
#include "Platform/PowerEvents.hpp"
#include "Platform/UserDefaults.hpp"
#include "Zorv_Host/App/Program/HostCompositionRoot.hpp"
#include "Zorv_Host/Media/GstWebRTC.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/Services/FileReceiver.hpp"
#include "Zorv_Host/Services/NotificationBusForwarder.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"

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
