// The application shell's rules: the start-up decision, the status wording, the hosting switch with
// real host runtimes over fakes, build information, launch at login over a real XDG autostart
// folder, the audio input list and the activity cache.

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "AppShellFixture.hpp"
#include "ZorvShared/HostServices/ActivityCache.hpp"
#include "Zorv_Host/App/LaunchAtLogin.hpp"
#include "Zorv_Host/App/Permissions.hpp"
#include "Zorv_Host/App/ZorvBuildInfo.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"

namespace zorv::testing {
namespace {

using Tone = ZorvStatusTone;
using Presentation = UnifiedHostController::StatusPresentation;
using SetResult = Result<bool, LaunchAtLogin::LaunchAtLoginError>;

TEST(StartupPolicy, DecisionTable) {
    using E = MacUnifiedHostAccountEvent;
    const std::vector<std::pair<E, MacUnifiedHostStartupDecision>> rows{
        {E::clientAccountUnavailableDuringBootstrap, {true, false}},
        {E::clientSignedIn, {true, true}},
        {E::explicitSignOut, {false, false}},
    };
    for (const auto& [event, expected] : rows) {
        SCOPED_TRACE(static_cast<int>(event));
        EXPECT_EQ(MacUnifiedHostStartupPolicy::decision(event), expected);
    }
}

TEST_F(AppShellTest, StatusTable) {
    const std::vector<std::pair<HostStatus, Presentation>> rows{
        {HostStatus::needsSetup("Grant Screen Recording"),
         {"exclamationmark.shield", Tone::warning, "Needs setup", "Finish setup: Grant Screen Recording"}},
        {HostStatus::offline("Connecting to Zorv server"),
         {"network.slash", Tone::warning, "Offline", "Connecting to Zorv server"}},
        {HostStatus::approvalPending("Ada's iPad"),
         {"checkmark.shield", Tone::warning, "Approval needed", "Trust or reject Ada's iPad to continue."}},
        {HostStatus::starting("Ada's iPad"),
         {"arrow.up.arrow.down.circle", Tone::info, "Streaming", "Starting session with Ada's iPad."}},
        {HostStatus::streaming("Ada's iPad"),
         {"dot.radiowaves.left.and.right", Tone::success, "Streaming", "Streaming to Ada's iPad."}},
        {HostStatus::error("Capture failed"),
         {"exclamationmark.triangle", Tone::danger, "Offline", "Capture failed"}},
        {HostStatus::signedOut(),
         {"rectangle.slash", Tone::offline, "Signed out", "Sign in to register this computer."}},
        {HostStatus::registering(),
         {"person.circle", Tone::info, "Signing in", "Registering this computer with Zorv."}},
        {HostStatus::ready(), {"dot.circle", Tone::success, "Ready", "Ready for trusted devices."}},
    };
    defaults->set(UnifiedHostController::kHostEnabledKey, true);
    UnifiedHostController controller(controllerEnvironment());
    // Until the new runtime has read the stored account it is starting, not signed out.
    EXPECT_EQ(controller.hostStatus(),
              (Presentation{"dot.circle", Tone::offline, "Starting", "Starting host runtime."}));
    run();
    for (const auto& [status, expected] : rows) {
        SCOPED_TRACE(expected.detail);
        runtimeStatus = status;
        EXPECT_EQ(controller.hostStatus(), expected);
        EXPECT_EQ(controller.hostStatusLabel(), expected.label);
    }

    controller.setHostEnabled(false);
    EXPECT_EQ(controller.hostStatus(), (Presentation{"power.circle", Tone::offline, "Off",
                                                     "This computer is not accepting Zorv sessions."}));

    // Hosting on while no runtime could be made.
    auto env = controllerEnvironment();
    env.makeRuntime = [] { return std::shared_ptr<AppState>(); };
    defaults->set(UnifiedHostController::kHostEnabledKey, true);
    UnifiedHostController empty(env);
    EXPECT_EQ(empty.hostStatus(),
              (Presentation{"dot.circle", Tone::offline, "Starting", "Starting host runtime."}));
}

TEST_F(AppShellTest, HostingSwitchOwnsTheRuntime) {
    {
        // Never written: off, no runtime, nothing persisted.
        UnifiedHostController controller(controllerEnvironment());
        EXPECT_FALSE(controller.hostEnabled());
        EXPECT_EQ(controller.hostState(), nullptr);
        EXPECT_FALSE(defaults->contains(UnifiedHostController::kHostEnabledKey));

        // Setting the current value writes nothing and creates nothing.
        controller.setHostEnabled(false);
        EXPECT_FALSE(defaults->contains(UnifiedHostController::kHostEnabledKey));

        // An availability report while hosting is off changes nothing.
        controller.handleAccountAvailabilityChanged(true);
        controller.handleAccountAvailabilityChanged(false);
        EXPECT_EQ(controller.hostState(), nullptr);
        EXPECT_TRUE(created.empty());
    }

    // Stored on: the runtime exists as soon as the controller does.
    UnifiedHostController controller(controllerEnvironment());
    controller.setHostEnabled(true);
    EXPECT_EQ(defaults->boolValue(UnifiedHostController::kHostEnabledKey), true);
    UnifiedHostController relaunched(controllerEnvironment());
    ASSERT_NE(relaunched.hostState(), nullptr);
    EXPECT_TRUE(relaunched.hostEnabled());

    // Off and at once on again: a new runtime right away while the old one shuts down.
    std::vector<UnifiedHostController::Field> seen;
    relaunched.addObserver([&](UnifiedHostController::Field f) { seen.push_back(f); });
    std::weak_ptr<AppState> old = relaunched.hostState();
    relaunched.setHostEnabled(false);
    EXPECT_EQ(relaunched.hostState(), nullptr);
    EXPECT_EQ(relaunched.hostStatusLabel(), "Off");
    relaunched.setHostEnabled(true);
    ASSERT_NE(relaunched.hostState(), nullptr);
    EXPECT_NE(relaunched.hostState(), old.lock());
    EXPECT_FALSE(old.expired()) << "the shutdown task holds the old runtime";
    run();
    EXPECT_TRUE(old.expired()) << "the old runtime is released once its shutdown has run";
    using F = UnifiedHostController::Field;
    EXPECT_EQ(seen, (std::vector<F>{F::hostEnabled, F::hostState, F::hostEnabled, F::hostState}));

    // A decision that does not keep hosting on turns it off and persists that.
    relaunched.applyStartupDecision({false, false});
    EXPECT_FALSE(relaunched.hostEnabled());
    EXPECT_EQ(relaunched.hostState(), nullptr);
    EXPECT_EQ(defaults->boolValue(UnifiedHostController::kHostEnabledKey), false);
}

TEST_F(AppShellTest, SignedInReportBootstrapsTheRuntimeOnceMore) {
    account->storedToken = "token-1";
    defaults->set(UnifiedHostController::kHostEnabledKey, true);
    UnifiedHostController controller(controllerEnvironment());
    run();
    EXPECT_EQ(account->bootstraps, 1) << "the runtime bootstraps itself";
    controller.handleAccountAvailabilityChanged(false);
    run();
    EXPECT_EQ(account->bootstraps, 1);
    controller.handleAccountAvailabilityChanged(true);
    run();
    EXPECT_EQ(account->bootstraps, 2);
    EXPECT_EQ(created.size(), 1u);
}

TEST(PresentationMode, StoredValues) {
    const std::vector<std::pair<std::optional<std::string>, MacPresentationMode>> rows{
        {std::nullopt, MacPresentationMode::dockAndMenuBar},
        {"menuBarOnly", MacPresentationMode::menuBarOnly},
        {"dockOnly", MacPresentationMode::dockOnly},
        {"tray", MacPresentationMode::dockAndMenuBar},
    };
    for (const auto& [stored, expected] : rows) {
        SCOPED_TRACE(stored.value_or("(none)"));
        UnifiedHostControllerEnvironment env;
        env.defaults = UserDefaults::inMemory();
        if (stored) env.defaults->set(UnifiedHostController::kPresentationModeKey, *stored);
        EXPECT_EQ(UnifiedHostController(env).presentationMode(), expected);
    }
}

// ---- build information

TEST(BuildInfo, ValuesAndTexts) {
    struct Row {
        std::string name;
        std::vector<std::pair<std::string, AppBundleValue>> values;
        std::string commit, shortCommit, buildNumber, version, display;
    };
    const std::vector<Row> rows{
        {"all keys",
         {{"ZorvBuildCommitSHA", std::string("3f9c2ab81d0e")},
          {"ZorvBuildNumber", std::string("187")},
          {"CFBundleShortVersionString", std::string("1.4.2")}},
         "3f9c2ab81d0e",
         "3f9c2ab",
         "187",
         "1.4.2",
         "1.4.2 (build 187 \u00B7 3f9c2ab)"},
        {"no keys", {}, "unknown", "unknown", "1", "0.0.0", "0.0.0 (build 1)"},
        {"unexpanded setting, empty text and a number count as missing",
         {{"ZorvBuildCommitSHA", std::string("$(GIT_COMMIT)")},
          {"ZorvBuildNumber", std::string("")},
          {"CFBundleShortVersionString", std::int64_t{2}}},
         "unknown",
         "unknown",
         "1",
         "0.0.0",
         "0.0.0 (build 1)"},
        {"build number unknown falls through to the bundle version",
         {{"ZorvBuildNumber", std::string("unknown")}, {"CFBundleVersion", std::string("42")}},
         "unknown",
         "unknown",
         "42",
         "0.0.0",
         "0.0.0 (build 42)"},
        {"word, at sign and hash",
         {{"ZorvBuildCommitSHA", std::string("main@0123456789abcdef")}},
         "main@0123456789abcdef",
         "0123456",
         "1",
         "0.0.0",
         "0.0.0 (build 1 \u00B7 0123456)"},
        {"short commit",
         {{"ZorvBuildCommitSHA", std::string("ab12c")}},
         "ab12c",
         "ab12c",
         "1",
         "0.0.0",
         "0.0.0 (build 1 \u00B7 ab12c)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AppBundleInfo bundle;
        for (const auto& [k, v] : row.values) bundle.values.emplace(k, v);
        ZorvBuildInfo info(bundle);
        EXPECT_EQ(info.commitSHA(), row.commit);
        EXPECT_EQ(info.shortCommitSHA(), row.shortCommit);
        EXPECT_EQ(info.buildNumber(), row.buildNumber);
        EXPECT_EQ(info.marketingVersion(), row.version);
        EXPECT_EQ(info.versionDisplay(), row.display);
    }
    AppBundleInfo bundle;
    bundle.values.emplace("ZorvBuildCommitSHA", std::string("3f9c2ab81d0e"));
    bundle.values.emplace("ZorvBuildTimestamp", std::string("2026-12-14T03:00:00Z"));
    EXPECT_EQ(ZorvBuildInfo(bundle).copyableSummary(),
              "Commit 3f9c2ab81d0e\nBranch unknown\nBuilt 2026-12-14T03:00:00Z");
}

// ---- launch at login

class LaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A program path with a space and a percent sign: both need escaping in the entry.
        program = temp.write("bin dir/zorv 100%", "#!/bin/sh\n");
        ::chmod(program.c_str(), 0755);
        service = makeXdgAutostartLoginItem(temp.path() / "config", program);
    }
    std::filesystem::path entry() const { return temp.path() / "config/autostart/zorv-host.desktop"; }
    std::string entryText() const {
        std::ifstream in(entry());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::TempFolder temp;
    std::filesystem::path program;
    std::shared_ptr<LoginItemService> service;
};

TEST_F(LaunchAtLoginTest, AutostartEntryIsWrittenAndRemoved) {
    LaunchAtLogin launch(service);
    EXPECT_EQ(launch.snapshot(),
              (LaunchAtLogin::Snapshot{false, "Not registered",
                                       "Enable launch at login to keep this host reachable after sign-in."}));
    // Disabling when not registered succeeds and touches nothing.
    EXPECT_EQ(launch.set(false), SetResult(false));
    EXPECT_FALSE(std::filesystem::exists(entry()));

    EXPECT_EQ(launch.set(true), SetResult(true));
    const std::string text = entryText();
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"" + temp.path().string() + "/bin dir/zorv 100%%\"\n"), std::string::npos)
        << text;
    EXPECT_EQ(launch.snapshot(),
              (LaunchAtLogin::Snapshot{true, "Enabled", "Zorv is registered as a login item."}));
    // Already enabled: nothing written again.
    std::filesystem::last_write_time(entry(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const auto before = std::filesystem::last_write_time(entry());
    EXPECT_EQ(launch.set(true), SetResult(true));
    EXPECT_EQ(std::filesystem::last_write_time(entry()), before);

    EXPECT_EQ(launch.set(false), SetResult(false));
    EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(LaunchAtLoginTest, EntryTurnedOffByTheSessionNeedsApproval) {
    temp.write("config/autostart/zorv-host.desktop",
               "[Desktop Entry]\nType=Application\nExec=zorv\nHidden=true\n");
    LaunchAtLogin launch(service);
    EXPECT_EQ(launch.snapshot().label, "Needs approval");
    auto result = launch.set(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, LaunchAtLogin::LaunchAtLoginError::Kind::requiresApproval);
    EXPECT_NE(entryText().find("Hidden=true"), std::string::npos) << "nothing registered again";
}

TEST_F(LaunchAtLoginTest, MissingProgramIsNotFoundWithItsPath) {
    std::filesystem::remove(program);
    LaunchAtLogin launch(service);
    const auto expectedDetail =
        "Install Zorv Host before turning on launch at login. Linux won't start a login item from " +
        program.string() + ".";
    EXPECT_EQ(launch.snapshot(), (LaunchAtLogin::Snapshot{false, "Unavailable", expectedDetail}));
    auto result = launch.set(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (LaunchAtLogin::LaunchAtLoginError{
                                  LaunchAtLogin::LaunchAtLoginError::Kind::notFound, expectedDetail}));

    // Installed at the install path, reached through a symbolic link: the other advice.
    const auto installed = temp.write("Applications/Zorv.app", "");
    const auto link = temp.path() / "link";
    std::filesystem::create_symlink(installed, link);
    class Missing final : public LoginItemService {
    public:
        explicit Missing(std::filesystem::path p) : path_(std::move(p)) {}
        Status status() override { return Status::notFound; }
        Result<void, std::string> registerApp() override { return {}; }
        Result<void, std::string> unregisterApp() override { return {}; }
        std::filesystem::path bundlePath() const override { return path_; }

    private:
        std::filesystem::path path_;
    };
    LaunchAtLogin viaLink(std::make_shared<Missing>(link), installed);
    EXPECT_EQ(viaLink.snapshot().detail,
              "Linux can't resolve this program for launch at login. Reinstall Zorv Host, then relaunch.");
}

TEST(LaunchAtLoginFailures, ServiceErrorsAreReturned) {
    class Failing final : public LoginItemService {
    public:
        Status current = Status::notRegistered;
        int registrations = 0;
        Status status() override { return current; }
        Result<void, std::string> registerApp() override {
            ++registrations;
            return fail(std::string("disk full"));
        }
        Result<void, std::string> unregisterApp() override { return fail(std::string("read-only")); }
        std::filesystem::path bundlePath() const override { return "/opt/zorv"; }
    };
    using Kind = LaunchAtLogin::LaunchAtLoginError::Kind;
    auto service = std::make_shared<Failing>();
    LaunchAtLogin launch(service);
    EXPECT_EQ(launch.set(true).error(), (LaunchAtLogin::LaunchAtLoginError{Kind::enableFailed, "disk full"}));
    service->current = LoginItemService::Status::enabled;
    EXPECT_EQ(launch.set(false).error(),
              (LaunchAtLogin::LaunchAtLoginError{Kind::disableFailed, "read-only"}));
    service->current = LoginItemService::Status::unknown;
    EXPECT_EQ(launch.set(true).error(),
              (LaunchAtLogin::LaunchAtLoginError{Kind::enableFailed, "Unknown SMAppService status"}));
    EXPECT_EQ(launch.snapshot().label, "Unknown");
    EXPECT_EQ(service->registrations, 1);
}

// ---- permissions

TEST(Permissions, AudioInputsSortByNameKeepingTheSystemOrderOfEqualNames) {
    const std::vector<AudioInputDeviceRecord> system{
        {7, "Beta"}, {3, "USB MIC"}, {4, ""}, {1, "alpha"}, {9, "usb mic"}, {2, "Monitor of Null Output"},
    };
    EXPECT_EQ(Permissions::sortedAudioInputs(system),
              (std::vector<AudioInputDeviceInfo>{
                  {1, "alpha"}, {7, "Beta"}, {2, "Monitor of Null Output"}, {3, "USB MIC"}, {9, "usb mic"}}));
    EXPECT_TRUE(Permissions::sortedAudioInputs({}).empty());
}

TEST(Permissions, ScreenCaptureGrantIsSampledOnce) {
    EXPECT_FALSE(ScreenRecordingLaunchState::grantedAtLaunch([] { return false; }));
    // Granted while running: still the launch value.
    EXPECT_FALSE(ScreenRecordingLaunchState::grantedAtLaunch([] { return true; }));
}

// ---- activity cache

TEST(ActivityCache, ClearedWhenTheAccountChanges) {
    ActivityCache<std::string> cache;
    cache.accountChanged("user-1");
    cache.deviceGroups = {"Ada's Mac"};
    cache.sessions.emplace_back();
    cache.accountChanged("user-1");
    EXPECT_EQ(cache.deviceGroups.size(), 1u) << "the same account keeps its lists";
    cache.accountChanged(std::nullopt);
    EXPECT_TRUE(cache.deviceGroups.empty());
    EXPECT_TRUE(cache.sessions.empty());
    cache.deviceGroups = {"Bob's Mac"};
    cache.clear();
    EXPECT_TRUE(cache.deviceGroups.empty());
}

}  // namespace
}  // namespace zorv::testing
