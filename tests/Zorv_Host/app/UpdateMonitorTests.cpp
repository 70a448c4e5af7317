// The update-policy monitor: its request, its wording of each verdict, the download link, and its
// check loop on the virtual clock against the dev backend's policy endpoint on loopback.

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <mutex>

#include "Platform/Logger.hpp"
#include "ZorvShared/API/Url.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "Zorv_Host/App/HostUpdatePolicyMonitor.hpp"
#include "devbackend/Fixture.hpp"

namespace zorv::testing {
namespace {

using devbackend::testing::httpRequest;

class RecordingOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

AppUpdatePolicyResponse verdict(AppUpdatePolicyStatus status, std::string latest = "2.0.0",
                                std::optional<AppUpdateDestination> destination = std::nullopt) {
    AppUpdatePolicyResponse r;
    r.status = status;
    r.decision.status = status;
    r.decision.destination = std::move(destination);
    AppUpdatePolicyDTO policy;
    policy.latestVersion = std::move(latest);
    r.policy = policy;
    return r;
}

AppUpdateDestination link(std::string url) {
    AppUpdateDestination d;
    d.type = "url";
    d.url = std::move(url);
    return d;
}

TEST(UpdateMonitorRequest, VersionAndBuildFromTheBundle) {
    struct Row {
        std::string name;
        std::optional<std::string> version, build;
        std::string sentVersion;
        std::optional<std::string> sentBuild;
    };
    const std::vector<Row> rows{
        {"trimmed", " 1.4.2\n", "\t187 ", "1.4.2", "187"},
        {"missing", std::nullopt, std::nullopt, "0.0.0", std::nullopt},
        {"blank version, blank build still sent", "  ", " ", "0.0.0", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AppBundleInfo bundle;
        if (row.version) bundle.values.emplace(AppBundleInfo::shortVersionKey, *row.version);
        if (row.build) bundle.values.emplace(AppBundleInfo::bundleVersionKey, *row.build);
        const auto request = HostUpdatePolicyMonitor::request(bundle);
        EXPECT_EQ(request.app, AppUpdatePolicyApp::zorvHost);
        EXPECT_EQ(request.platform, AppUpdatePolicyPlatform::macOS);
        EXPECT_EQ(request.channel, AppUpdatePolicyChannel::stable);
        EXPECT_EQ(request.version, row.sentVersion);
        EXPECT_EQ(request.build, row.sentBuild);
    }
}

TEST(UpdateMonitorState, WordingOfEachVerdict) {
    boost::asio::io_context io;
    auto opener = std::make_shared<RecordingOpener>();
    HostUpdatePolicyMonitorEnvironment env;
    env.executor = io.get_executor();
    env.clock = std::make_shared<VirtualClock>();
    env.urlOpener = opener;
    auto monitor = HostUpdatePolicyMonitor::create(env);
    EXPECT_EQ(monitor->stateLabel(), "Not checked");
    EXPECT_EQ(monitor->stateTone(), ZorvStatusTone::neutral);
    EXPECT_EQ(monitor->detail(), "Zorv Host checks for updates daily once it is signed in.");
    EXPECT_FALSE(monitor->availableUpdate());

    using S = AppUpdatePolicyStatus;
    const std::string available = "Zorv Host 2.0.0 is available. You can keep hosting while you update.";
    struct Row {
        AppUpdatePolicyResponse response;
        std::string label;
        ZorvStatusTone tone;
        bool update;
        std::string detail;
    };
    const std::vector<Row> rows{
        {verdict(S::currentSupported), "Up to date", ZorvStatusTone::success, false, "Zorv is up to date."},
        {verdict(S::updateAvailable), "Update available", ZorvStatusTone::info, true, available},
        {verdict(S::updateAvailable, ""), "Update available", ZorvStatusTone::info, true,
         "A Zorv update is available. You can update now or continue safely."},
        {verdict(S::updateRequired), "Update required", ZorvStatusTone::warning, true, available},
        {verdict(S::blocked), "Update required", ZorvStatusTone::warning, true, available},
    };
    int notified = 0;
    monitor->addObserver([&] { ++notified; });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.detail);
        monitor->setLastResponse(row.response);
        EXPECT_EQ(monitor->stateLabel(), row.label);
        EXPECT_EQ(monitor->stateTone(), row.tone);
        EXPECT_EQ(monitor->availableUpdate().has_value(), row.update);
        EXPECT_EQ(monitor->detail(), row.detail);
    }
    EXPECT_EQ(notified, 5);
    monitor->setLastResponse(rows.back().response);
    EXPECT_EQ(notified, 5) << "an equal verdict notifies nobody";

    // The download link opens only when it is https.
    monitor->openDownload();
    monitor->setLastResponse(verdict(S::updateAvailable, "2.0.0", link("http://example.test/get")));
    monitor->openDownload();
    monitor->setLastResponse(verdict(S::currentSupported, "2.0.0", link("https://example.test/get")));
    monitor->openDownload();
    EXPECT_TRUE(opener->opened.empty());
    monitor->setLastResponse(verdict(S::updateRequired, "2.0.0", link("https://example.test/get")));
    monitor->openDownload();
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.test/get"});
}

class UpdateMonitorBackendTest : public devbackend::testing::DevBackendTest {
protected:
    void SetUp() override {
        DevBackendTest::SetUp();
        Logger::setSinkForTesting([this](const LogRecord& r) {
            if (r.category != "update-policy") return;
            std::lock_guard lock(logMutex);
            logs.push_back(r.message);
        });
        ZorvAPIClient::Options options;
        options.onRequest = [this](const http::Request& r, const http::SessionProfile&) {
            targets.push_back(r.url.target());
        };
        api = std::make_shared<ZorvAPIClient>(io.get_executor(), *http::Url::parse(backend_->baseURL()),
                                              options);
        HostUpdatePolicyMonitorEnvironment env;
        env.executor = io.get_executor();
        env.clock = clock;
        env.bundle.values.emplace(AppBundleInfo::shortVersionKey, std::string("1.4.2"));
        env.bundle.values.emplace(AppBundleInfo::bundleVersionKey, std::string("187"));
        env.apiProvider = [this]() -> std::shared_ptr<ZorvAPIClient> {
            ++checks;
            return hostingOn ? api : nullptr;
        };
        monitor = HostUpdatePolicyMonitor::create(env);
    }
    void TearDown() override {
        monitor.reset();
        runUntil([] { return false; }, std::chrono::milliseconds(0));
        Logger::setSinkForTesting({});
    }

    template <class P>
    bool runUntil(P condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        io.restart();
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            if (io.stopped()) io.restart();
            io.run_one_for(std::chrono::milliseconds(20));
        }
        io.restart();
        io.poll();
        return condition();
    }
    std::size_t logged(const std::string& text) {
        std::lock_guard lock(logMutex);
        return static_cast<std::size_t>(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    void setPolicy(const nlohmann::json& body) {
        ASSERT_EQ(httpRequest(port_, "PUT", "/admin/update-policy", body.dump()).status, 200);
    }
    void advance(Duration d) { clock->advance(d, io); }

    boost::asio::io_context io;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<ZorvAPIClient> api;
    std::shared_ptr<HostUpdatePolicyMonitor> monitor;
    bool hostingOn = true;
    int checks = 0;
    std::vector<std::string> targets;
    std::mutex logMutex;
    std::vector<std::string> logs;
};

TEST_F(UpdateMonitorBackendTest, DailyCheckKeepsTheLastVerdictThroughA503) {
    setPolicy({{"status", "update_available"}, {"latestVersion", "1.5.0"}});
    monitor->start();
    monitor->start();
    runUntil([] { return false; }, std::chrono::milliseconds(0));
    advance(std::chrono::milliseconds(4900));
    EXPECT_EQ(checks, 0);
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(checks, 1) << "one loop, first check 5 s after start";
    ASSERT_TRUE(runUntil([&] { return monitor->lastResponse().has_value(); }));
    EXPECT_EQ(monitor->stateLabel(), "Update available");
    EXPECT_EQ(monitor->detail(), "Zorv Host 1.5.0 is available. You can keep hosting while you update.");
    EXPECT_EQ(logged("host update check status=update_available latest=1.5.0"), 1u);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0],
              "/v1/app-update-policy?app=zorv-host&platform=macos&channel=stable&version=1.4.2&build=187");

    // After a verdict the next check follows a day later; the backend cannot decide then.
    setPolicy({{"status", "unavailable"}});
    advance(std::chrono::seconds(86399));
    EXPECT_EQ(checks, 1);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(checks, 2);
    ASSERT_TRUE(runUntil([&] { return logged("host update check unavailable (503); will retry") == 1; }));
    EXPECT_EQ(monitor->stateLabel(), "Update available") << "the previous verdict stays";

    // After a failed check the next one follows 15 minutes later.
    setPolicy({{"status", "current_supported"}});
    advance(std::chrono::seconds(899));
    EXPECT_EQ(checks, 2);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(checks, 3);
    ASSERT_TRUE(runUntil([&] { return monitor->stateLabel() == "Up to date"; }));
}

TEST_F(UpdateMonitorBackendTest, ABackendWithoutAPolicySetReportsTheBuildUpToDate) {
    monitor->start();
    runUntil([] { return false; }, std::chrono::milliseconds(0));
    advance(std::chrono::seconds(5));
    EXPECT_EQ(checks, 1);
    ASSERT_TRUE(runUntil([&] { return monitor->lastResponse().has_value(); })) << "the check failed open";
    EXPECT_EQ(monitor->lastResponse()->status, AppUpdatePolicyStatus::currentSupported);
    EXPECT_EQ(monitor->stateLabel(), "Up to date");
    EXPECT_FALSE(monitor->availableUpdate());
    EXPECT_EQ(logged("host update check status=current_supported"), 1u);
    EXPECT_EQ(logged("fail-open"), 0u);
}

TEST_F(UpdateMonitorBackendTest, ChecksWhileHostingIsOffOrTheBackendFailsAreIgnored) {
    hostingOn = false;
    monitor->start();
    runUntil([] { return false; }, std::chrono::milliseconds(0));
    advance(std::chrono::seconds(5));
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(targets.empty()) << "no client, no request";
    advance(std::chrono::seconds(900));
    EXPECT_EQ(checks, 2);

    // A failed request is logged and changes nothing.
    hostingOn = true;
    backend_->stop();
    advance(std::chrono::seconds(900));
    EXPECT_EQ(checks, 3);
    ASSERT_TRUE(runUntil([&] { return logged("host update check failed (fail-open): ") == 1; }));
    EXPECT_FALSE(monitor->lastResponse());
    EXPECT_EQ(monitor->stateLabel(), "Not checked");
}

}  // namespace
}  // namespace zorv::testing
