// What the application derives from an update-policy answer (links, labels, texts, prompt key), the
// client's request from its bundle values, and the update-check state with the build policy.

#include <gtest/gtest.h>

#include "Platform/Encoding.hpp"
#include "ZorvShared/API/AppUpdatePolicyCheckState.hpp"
#include "ZorvShared/API/ZorvClientBuildPolicy.hpp"

namespace zorv {
namespace {

using Status = AppUpdatePolicyStatus;
using State = AppUpdatePolicyCheckState;

AppUpdateDestination destination(std::string type, std::optional<std::string> url = std::nullopt,
                                 std::optional<std::string> appId = std::nullopt,
                                 std::optional<std::string> packageName = std::nullopt,
                                 std::optional<std::string> label = std::nullopt) {
    AppUpdateDestination d;
    d.type = std::move(type);
    d.url = std::move(url);
    d.appId = std::move(appId);
    d.packageName = std::move(packageName);
    d.label = std::move(label);
    return d;
}

AppUpdatePolicyDTO policyWithLatest(std::string latest, std::optional<AppUpdateDestination> where = std::nullopt) {
    AppUpdatePolicyDTO p;
    p.app = "zorv-client";
    p.platform = "macos";
    p.channel = "stable";
    p.minimumRequiredVersion = "1.0";
    p.latestVersion = std::move(latest);
    p.updateDestination = std::move(where);
    return p;
}

AppUpdatePolicyResponse answer(Status status, std::string message = "") {
    AppUpdatePolicyResponse r;
    r.app = "zorv-client";
    r.platform = "macos";
    r.channel = "stable";
    r.checkedAt = *parseISO8601("2024-05-01T12:00:00Z");
    r.current = AppUpdateCurrentBuild{"1.0", std::nullopt};
    r.status = status;
    r.decision.status = status;
    r.decision.action = "none";
    r.decision.reason = "policy";
    r.decision.message = std::move(message);
    return r;
}

AppUpdatePolicyUnavailable unavailableBody(std::string error = "policy_unavailable") {
    AppUpdatePolicyUnavailable u;
    u.error = std::move(error);
    return u;
}

TEST(AppUpdatePolicyRecords, HandoffLinksAreHttpsOnly) {
    struct Row {
        const char* name;
        AppUpdateDestination destination;
        std::optional<std::string> link;
    };
    const Row rows[] = {
        {"App Store id, empty url", destination("app_store", "", "123"), "https://apps.apple.com/app/id123"},
        {"url wins whatever the type", destination("app_store", "https://dl.example.test/z?v=2#notes", "123"),
         "https://dl.example.test/z?v=2#notes"},
        {"App Store without id", destination("app_store"), std::nullopt},
        {"Google Play package", destination("play_store", std::nullopt, std::nullopt, "a.b.c"),
         "https://play.google.com/store/apps/details?id=a.b.c"},
        {"id that breaks the link", destination("app_store", std::nullopt, "1 2"), std::nullopt},
        {"unknown type", destination("microsoft_store", std::nullopt, "9"), std::nullopt},
        // Links from the backend that are not https are never opened.
        {"plain http", destination("url", "http://dl.example.test/z"), std::nullopt},
        {"plain http, store page instead", destination("app_store", "http://dl.example.test", "7"),
         "https://apps.apple.com/app/id7"},
        {"local file", destination("url", "file:///etc/passwd"), std::nullopt},
        {"script", destination("web", "javascript:alert(1)"), std::nullopt},
        {"app scheme", destination("app_store", "itms-apps://apps.apple.com/app/id1"), std::nullopt},
        {"user info", destination("url", "https://apps.apple.com@evil.example.test/"), std::nullopt},
        {"spaces", destination("url", "https://dl.example.test/a b"), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.destination.handoffURL(), row.link);
    }
}

TEST(AppUpdatePolicyRecords, HandoffLabels) {
    const std::pair<AppUpdateDestination, std::string> rows[] = {
        {destination("app_store"), "Open App Store"},
        {destination("play_store"), "Open Play Store"},
        {destination("microsoft_store"), "Open Microsoft Store"},
        {destination("url"), "Download update"},
        {destination("web", std::nullopt, std::nullopt, std::nullopt, ""), "Open update page"},
        {destination("contact_admin"), "Contact admin"},
        {destination("APP_STORE"), "Update Zorv"},
        {destination("carrier_pigeon"), "Update Zorv"},
        {destination("web", std::nullopt, std::nullopt, std::nullopt, "Get it"), "Get it"},
        {destination("app_store", std::nullopt, std::nullopt, std::nullopt, "  "), "  "},
    };
    for (const auto& [d, label] : rows) {
        SCOPED_TRACE(d.type + " " + d.label.value_or("<none>"));
        EXPECT_EQ(d.handoffLabel(), label);
    }
}

TEST(AppUpdatePolicyRecords, AnswerTextsFollowTheTopLevelStatus) {
    struct Row {
        const char* name;
        AppUpdatePolicyResponse response;
        std::string title;
        std::string detail;
        bool allows;
    };
    auto available = [](std::optional<std::string> latest) {
        auto r = answer(Status::updateAvailable, "ignored");
        if (latest) r.policy = policyWithLatest(*latest);
        return r;
    };
    auto blockedButDecidedCurrent = answer(Status::blocked);
    blockedButDecidedCurrent.decision.status = Status::currentSupported;
    const Row rows[] = {
        {"current", answer(Status::currentSupported, "ignored"), "Up to date", "Zorv is up to date.", true},
        {"available 2.4", available("2.4"), "Update available",
         "A Zorv update is available. Version 2.4 is ready. You can update now or continue safely.", true},
        {"available, empty latest", available(""), "Update available",
         "A Zorv update is available. You can update now or continue safely.", true},
        {"available, no policy", available(std::nullopt), "Update available",
         "A Zorv update is available. You can update now or continue safely.", true},
        {"required with message", answer(Status::updateRequired, "Please update"), "Update required", "Please update",
         false},
        {"required", answer(Status::updateRequired), "Update required", "Update Zorv before starting a new session.",
         false},
        {"blocked", blockedButDecidedCurrent, "Update required",
         "This Zorv build is blocked. Update Zorv before starting a new session.", false},
        {"blocked, blank message", answer(Status::blocked, "  "), "Update required", "  ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.response.title(), row.title);
        EXPECT_EQ(row.response.detail(), row.detail);
        EXPECT_EQ(row.response.allowsNewSessionStart(), row.allows);
        EXPECT_EQ(row.response.isOptionalUpdatePrompt(), row.response.status == Status::updateAvailable);
    }
    EXPECT_EQ(unavailableBody("anything").detail(), "Cannot check for updates. Zorv will retry when online.");
}

TEST(AppUpdatePolicyRecords, DestinationOrderAndPromptKey) {
    auto r = answer(Status::blocked);
    r.decision.reason = "bad_build";
    EXPECT_EQ(r.destination(), std::nullopt);
    EXPECT_EQ(r.promptKey(), "zorv-client|macos|stable|1.0|||blocked|bad_build");

    AppUpdateBlockedBuildDTO blocked;
    blocked.updateDestination = destination("app_store", std::nullopt, "1");
    r.blockedBuild = blocked;
    r.policy = policyWithLatest("2.0");
    EXPECT_EQ(r.destination(), blocked.updateDestination);  // the policy has none
    r.policy = policyWithLatest("2.0", destination("web", "https://p.example.test"));
    EXPECT_EQ(r.destination()->type, "web");
    r.decision.destination = destination("url", "https://d.example.test");
    EXPECT_EQ(r.destination()->type, "url");

    r.current.build = "212";
    EXPECT_EQ(r.promptKey(), "zorv-client|macos|stable|1.0|212|2.0|blocked|bad_build");
}

TEST(AppUpdatePolicyRecords, ClientRequestFromBundleValues) {
    struct Row {
        const char* name;
        AppBundleInfo bundle;
        std::string version;
        std::optional<std::string> build;
    };
    const Row rows[] = {
        {"trimmed", {{{"CFBundleShortVersionString", std::string(" 1.4 \n")}, {"CFBundleVersion", std::string("  212\n")}}},
         "1.4", "212"},
        {"nothing", {}, "0.0.0", std::nullopt},
        {"blank values", {{{"CFBundleShortVersionString", std::string("  ")}, {"CFBundleVersion", std::string(" ")}}},
         "0.0.0", std::nullopt},
        {"not texts", {{{"CFBundleShortVersionString", std::int64_t{2}}, {"CFBundleVersion", true}}}, "0.0.0",
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = AppUpdatePolicyRequest::currentZorvClient(AppUpdatePolicyPlatform::macOS,
                                                                 AppUpdatePolicyChannel::beta, row.bundle);
        EXPECT_EQ(request, AppUpdatePolicyRequest(AppUpdatePolicyApp::zorvClient, AppUpdatePolicyPlatform::macOS,
                                                  AppUpdatePolicyChannel::beta, row.version, row.build));
    }
    // This program's own values carry at least its version.
    EXPECT_NE(AppUpdatePolicyRequest::currentZorvClient(AppUpdatePolicyPlatform::macOS, AppUpdatePolicyChannel::stable,
                                                        AppBundleInfo::main())
                  .version,
              "");
}

TEST(AppUpdatePolicyCheckState, DecisionTable) {
    const std::string cannot = "Cannot check for updates. Zorv will retry when online.";
    const std::string cached = " Using the last allowed update check for new sessions.";
    const std::string blocked = " New sessions stay blocked until Zorv can check this build.";
    struct Row {
        State state;
        bool allows;
        bool knownBlock;
        std::string title;
        std::string detail;
        std::string action;
    };
    auto available = answer(Status::updateAvailable);
    available.policy = policyWithLatest("2.4");
    const Row rows[] = {
        {State::checked(answer(Status::currentSupported)), true, false, "Up to date", "Zorv is up to date.", "Update Zorv"},
        {State::checked(available), true, false, "Update available", available.detail(), "Update Zorv"},
        {State::checked(answer(Status::updateRequired, "Please update")), false, true, "Update required",
         "Please update", "Update Zorv"},
        {State::checked(answer(Status::blocked)), false, true, "Update required",
         "This Zorv build is blocked. Update Zorv before starting a new session.", "Update Zorv"},
        {State::unavailable(unavailableBody("x"), true), true, false, "Cannot check for updates", cannot + cached,
         "Check for updates"},
        {State::unavailable(unavailableBody(), false), false, true, "Cannot check for updates", cannot + blocked,
         "Check for updates"},
        {State::failed("Offline.", true), true, false, "Cannot check for updates", cannot + " Offline." + cached,
         "Check for updates"},
        {State::failed("Offline.", false), false, true, "Cannot check for updates", cannot + " Offline." + blocked,
         "Check for updates"},
        {State::failed("", false), false, true, "Cannot check for updates",
         "Cannot check for updates. Zorv will retry when online.  New sessions stay blocked until Zorv can check this "
         "build.",
         "Check for updates"},
        {State::idle(), false, false, "Checking for updates", "Zorv will check for updates before new sessions start.",
         "Update Zorv"},
        {State::checking(), false, false, "Checking for updates", "Zorv is checking whether this build is supported.",
         "Update Zorv"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.state));
        EXPECT_EQ(row.state.allowsNewSessionStart(), row.allows);
        EXPECT_EQ(ZorvClientBuildPolicy::allowsNewSessionStart(row.state), row.allows);
        EXPECT_EQ(row.state.hasKnownBlockForNewSessionStart(), row.knownBlock);
        EXPECT_EQ(row.state.title(), row.title);
        EXPECT_EQ(row.state.detail(), row.detail);
        EXPECT_EQ(row.state.recoveryMessage(), ConnectionRecoveryMessage(row.title, row.detail, row.action));
        EXPECT_EQ(row.state.recoveryMessage().displayedRecoveryAction(), row.action);
        EXPECT_EQ(row.state.updateDestination(), std::nullopt);  // no row has a destination
        EXPECT_EQ(row.state.optionalUpdatePolicy().has_value(), row.state == State::checked(available));
    }
    EXPECT_EQ(State(), State::idle());
}

TEST(AppUpdatePolicyCheckState, DestinationLabelAndEquality) {
    auto blocked = answer(Status::blocked);
    blocked.blockedBuild = AppUpdateBlockedBuildDTO{};
    blocked.blockedBuild->updateDestination = destination("app_store", std::nullopt, "42");
    const State state = State::checked(blocked);
    EXPECT_EQ(state.updateDestination(), blocked.blockedBuild->updateDestination);
    EXPECT_EQ(state.handoffLabel(), "Open App Store");
    EXPECT_EQ(state.recoveryMessage().recoveryAction(), "Open App Store");
    EXPECT_EQ(state.updateDestination()->handoffURL(), "https://apps.apple.com/app/id42");

    auto available = answer(Status::updateAvailable);
    EXPECT_EQ(State::checked(available).optionalUpdatePolicy(), available);
    EXPECT_EQ(State::checked(available).handoffLabel(), "Update Zorv");
    EXPECT_EQ(State::checked(answer(Status::currentSupported)).optionalUpdatePolicy(), std::nullopt);

    EXPECT_NE(State::failed("m", true), State::failed("m", false));
    EXPECT_NE(State::unavailable(unavailableBody("a"), true), State::unavailable(unavailableBody("b"), true));
    EXPECT_NE(State::idle(), State::checking());
    EXPECT_EQ(State::checked(available), State::checked(available));
}

TEST(ZorvClientBuildPolicy, DefaultBuildAnswers) {
    const AppBundleInfo labelled{{{"ZorvLabBuild", true}}};
    EXPECT_TRUE(ZorvClientBuildPolicy::allowsNewSessionsWhenUpdateCheckUnreachable());
    EXPECT_FALSE(ZorvClientBuildPolicy::isLabClientBundle(labelled));
    EXPECT_EQ(ZorvClientBuildPolicy::updateChannel(labelled), AppUpdatePolicyChannel::stable);
}

}  // namespace
}  // namespace zorv
