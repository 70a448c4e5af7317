// The Hermes dashboard launcher against a stand-in tool of our own: nothing starts when the port
// already answers, a missing tool is reported, the stand-in gets its arguments verbatim (a path with
// ";", blanks and quotes stays one argument), the launch waits on virtual time, and the started
// dashboards end when the launcher stops them.

#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <mutex>

#include "Platform/Logger.hpp"
#include "Zorv_Host/AI/ZorvAIProviderLauncher.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"
#include "agent/LoopbackPort.hpp"
#include "http/TestHttpServer.hpp"

namespace zorv {
namespace {

bool processExists(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

class LauncherTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    test::TempFolder root;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    const std::filesystem::path home = root.folder("it's a \"home\"; rm -rf x");
    const std::filesystem::path tool = home / ".local/bin/hermes";
    const std::filesystem::path record = root.path() / "record.txt";
    const std::int64_t port = testing::unusedLoopbackPort();
    std::mutex linesMutex;
    std::vector<std::string> lines;

    void SetUp() override {
        Logger::setSinkForTesting([this](const LogRecord& r) {
            if (r.category != "ai.launcher") return;
            std::lock_guard lock(linesMutex);
            lines.push_back(r.message);
        });
    }
    void TearDown() override { Logger::setSinkForTesting({}); }

    void installTool(const std::filesystem::path& at,
                     std::filesystem::perms perms = std::filesystem::perms::owner_all) {
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::copy_file(ZORV_FAKE_HERMES, at, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(at, perms);
    }

    ZorvAIProviderLauncher::Options options(int delayMs = 0) {
        ZorvAIProviderLauncher::Options o;
        o.dashboardPort = port;
        o.homeDirectory = home;
        o.toolCandidates = {tool};
        o.environment = std::vector<std::string>{
            "FAKE_HERMES_RECORD=" + record.string(), "FAKE_HERMES_PORT=" + std::to_string(port),
            "FAKE_HERMES_DELAY_MS=" + std::to_string(delayMs), "HERMES_DASHBOARD_TUI=0"};
        o.clock = clock;
        return o;
    }

    // Runs a launch, moving virtual time on by one poll whenever the loop has been idle for a while
    // of real time (so the stand-in gets real time to start between polls).
    bool launch(ZorvAIProviderLauncher& launcher, Duration timeout) {
        std::optional<bool> result;
        boost::asio::co_spawn(io, launcher.launchHermesDashboard(timeout),
                              [&](std::exception_ptr, bool r) { result = r; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        io.restart();
        while (!result && std::chrono::steady_clock::now() < deadline) {
            if (io.run_one_for(std::chrono::milliseconds(50)) == 0 && clock->sleeperCount() > 0)
                clock->advance(std::chrono::milliseconds(700), io);
        }
        EXPECT_TRUE(result) << "the launch did not finish";
        return result.value_or(false);
    }

    std::vector<std::string> loggedLines() {
        std::lock_guard lock(linesMutex);
        return lines;
    }
};

TEST_F(LauncherTest, APortThatAlreadyAnswersStartsNothing) {
    testing::TestHttpServer running(io.get_executor());
    running.setHandler(
        [](const testing::RecordedRequest&) { return testing::ScriptedAnswer::text(404, "nope"); });
    auto o = options();
    o.dashboardPort = running.port();
    installTool(tool);
    ZorvAIProviderLauncher launcher(io.get_executor(), o);
    EXPECT_TRUE(launch(launcher, std::chrono::seconds(25)));
    EXPECT_TRUE(launcher.launchedProcesses().empty());
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(loggedLines().empty());
}

TEST_F(LauncherTest, AMissingToolIsReported) {
    root.write("not-executable/hermes", "#!/bin/sh\n");  // exists, but may not be run
    auto o = options();
    o.toolCandidates = {tool, root.path() / "not-executable/hermes"};
    ZorvAIProviderLauncher launcher(io.get_executor(), o);
    EXPECT_FALSE(launch(launcher, std::chrono::seconds(25)));
    EXPECT_EQ(loggedLines(),
              std::vector<std::string>{"hermes CLI not found \xE2\x80\x94 cannot launch dashboard"});
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(LauncherTest, StartsTheToolWithItsArgumentsVerbatimAndStopsIt) {
    installTool(tool);
    ZorvAIProviderLauncher launcher(io.get_executor(), options(300));
    ASSERT_TRUE(launch(launcher, std::chrono::seconds(25)));

    const auto recorded = test::TempFolder::read(record);
    EXPECT_EQ(recorded, "2\n" + tool.string() + "\ndashboard\nHERMES_DASHBOARD_TUI=1\n");
    EXPECT_NE(test::TempFolder::read(launcher.logFile()).find("fake hermes dashboard starting"),
              std::string::npos);
    EXPECT_EQ(launcher.logFile(), home / ".hermes/dashboard.log");
    EXPECT_EQ(loggedLines(),
              (std::vector<std::string>{"launching hermes dashboard\xE2\x80\xA6", "hermes dashboard is up"}));

    const auto children = launcher.launchedProcesses();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_TRUE(processExists(children[0]));
    // Once up, a second request finds it answering and starts nothing more.
    EXPECT_TRUE(launch(launcher, std::chrono::seconds(25)));
    EXPECT_EQ(launcher.launchedProcesses().size(), 1u);

    launcher.stopLaunchedDashboards();
    EXPECT_FALSE(processExists(children[0]));
    EXPECT_TRUE(launcher.launchedProcesses().empty());
}

TEST_F(LauncherTest, GivesUpAtTheDeadlineAndTheDestructorEndsTheProcess) {
    installTool(tool);
    pid_t child = 0;
    {
        ZorvAIProviderLauncher launcher(io.get_executor(), options(60'000));
        EXPECT_FALSE(launch(launcher, std::chrono::seconds(0)));
        EXPECT_EQ(loggedLines(),
                  (std::vector<std::string>{"launching hermes dashboard\xE2\x80\xA6",
                                            "hermes dashboard did not come up within the timeout"}));
        ASSERT_EQ(launcher.launchedProcesses().size(), 1u);
        child = launcher.launchedProcesses()[0];

        lines.clear();
        EXPECT_FALSE(launch(launcher, std::chrono::seconds(2)));
        EXPECT_EQ(loggedLines().back(), "hermes dashboard did not come up within the timeout");
        EXPECT_EQ(launcher.launchedProcesses().size(), 2u);
    }
    EXPECT_FALSE(processExists(child));
}

}  // namespace
}  // namespace zorv
