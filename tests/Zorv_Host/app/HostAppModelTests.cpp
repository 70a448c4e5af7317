// The application model and delegate over real host runtimes (fakes behind them) on a virtual
// clock: hosting on at every launch, one bootstrap per launch, and when the settings window opens.

#include "AppShellFixture.hpp"
#include "Platform/UserNotificationCenter.hpp"
#include "Zorv_Host/App/HostAppModel.hpp"
#include "Zorv_Host/Services/PairApprovalNotifier.hpp"

namespace zorv::testing {
namespace {

class HostAppModelTest : public AppShellTest {
protected:
    void TearDown() override {
        model.reset();
        AppShellTest::TearDown();
    }

    void launch() {
        HostAppModelEnvironment env;
        env.controller = controllerEnvironment();
        env.clock = clock;
        env.clientSignedIn = [this] { return clientSignedIn; };
        env.activate = [this] { ++activations; };
        env.setAccessoryPolicy = [this] { ++accessoryPolicies; };
        model = HostAppModel::create(std::move(env));
        run();
    }
    // The tray item appears and installs the window action.
    void installAction() {
        model->setOpenSettingsWindowAction([this] { ++windowsOpened; });
    }
    void advance(Duration d) { clock->advance(d, io); }

    bool clientSignedIn = false;
    int activations = 0, accessoryPolicies = 0, windowsOpened = 0;
    std::shared_ptr<HostAppModel> model;
};

TEST_F(HostAppModelTest, LaunchTurnsHostingOnAndBootstrapsOnce) {
    defaults->set(UnifiedHostController::kHostEnabledKey, false);
    account->storedToken = "token-1";
    launch();
    EXPECT_TRUE(model->hostController().hostEnabled());
    EXPECT_EQ(defaults->boolValue(UnifiedHostController::kHostEnabledKey), true);
    ASSERT_NE(model->hostController().hostState(), nullptr);
    EXPECT_EQ(accessoryPolicies, 1);
    EXPECT_EQ(account->bootstraps, 1) << "the runtime's own start-up is the only bootstrap";
    EXPECT_TRUE(model->updateMonitor()->hasMonitorTask());
}

TEST_F(HostAppModelTest, FirstLaunchOpensTheWindowOnceTheTrayItemAppears) {
    launch();
    const std::size_t monitorSleepers = clock->sleeperCount();
    HostApplicationDelegate delegate(nullptr);
    delegate.model = model;
    delegate.applicationDidFinishLaunching();
    run();
    EXPECT_EQ(windowsOpened, 0);
    advance(std::chrono::milliseconds(450));
    installAction();
    advance(std::chrono::milliseconds(150));
    EXPECT_EQ(windowsOpened, 1);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(defaults->boolValue(HostAppModel::kHasLaunchedBeforeKey), true);
    EXPECT_EQ(clock->sleeperCount(), monitorSleepers) << "no retry left once the window opened";
}

TEST_F(HostAppModelTest, RequestWithoutActionGivesUpAfterTwentyRetries) {
    launch();
    const std::size_t monitorSleepers = clock->sleeperCount();
    model->requestSettingsWindow(0);
    run();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(clock->sleeperCount(), monitorSleepers + 1) << "retry " << i;
        advance(HostAppModel::kSettingsRetryDelay);
    }
    EXPECT_EQ(clock->sleeperCount(), monitorSleepers);
    EXPECT_EQ(windowsOpened, 0);
}

TEST_F(HostAppModelTest, LaterLaunchesOpenTheWindowOnlyWithoutAnyAccount) {
    struct Row {
        std::string name;
        bool hostToken, client, opens;
    };
    const std::vector<Row> rows{
        {"host signed in", true, false, false},
        {"client app signed in", false, true, false},
        {"neither", false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        defaults->set(HostAppModel::kHasLaunchedBeforeKey, true);
        account->storedToken = row.hostToken ? std::optional<std::string>("token-1") : std::nullopt;
        clientSignedIn = row.client;
        windowsOpened = 0;
        launch();
        installAction();
        model->openSettingsWindowAtLaunchIfNeeded();
        EXPECT_EQ(windowsOpened, row.opens ? 1 : 0);
        model.reset();
        run();
    }
}

TEST_F(HostAppModelTest, NoticeOpensTheAccessTabAndReopenShowsTheWindow) {
    defaults->set(HostAppModel::kHasLaunchedBeforeKey, true);
    account->storedToken = "token-1";
    launch();
    auto center = std::make_shared<FakeUserNotificationCenter>();
    auto notifier = PairApprovalNotifier::create(io.get_executor(), center);
    HostApplicationDelegate delegate(notifier);
    delegate.model = model;
    delegate.applicationDidFinishLaunching();
    run();
    installAction();
    EXPECT_EQ(windowsOpened, 0) << "signed in, not the first launch";

    int tabChanges = 0;
    model->addObserver([&] { ++tabChanges; });
    center->click(std::string(PairApprovalNotifier::kIdentifierPrefix) + "session-1");
    run();
    EXPECT_EQ(windowsOpened, 1);
    EXPECT_EQ(model->requestedSettingsTab(), ZorvHostSettingsTab::access);
    model->requestSettingsWindow(ZorvHostSettingsTab::access);
    EXPECT_EQ(tabChanges, 1) << "an equal tab notifies nobody";
    EXPECT_EQ(windowsOpened, 2);

    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(windowsOpened, 2) << "a visible window stays as it is";
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(windowsOpened, 3);
    EXPECT_FALSE(HostApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace
}  // namespace zorv::testing
