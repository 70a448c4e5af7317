#include <map>

#include <gtest/gtest.h>

#include "Platform/UserDefaults.hpp"
#include "ZorvShared/API/ConnectionRecoveryMessage.hpp"
#include "ZorvShared/API/LocalNetworkPrivacyRecovery.hpp"
#include "ZorvShared/API/ZorvAPIError.hpp"
#include "ZorvShared/API/ZorvConfig.hpp"

namespace zorv {
namespace {

using Source = ZorvConfig::BackendURLSource;

ZorvConfig::Environment env(std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(ZorvConfig, GateValues) {
    using V = ZorvConfig::BundleValue;
    const std::pair<V, bool> rows[] = {{V{}, false},          {V{true}, true},           {V{false}, false},
                                       {V{std::string(" Yes \n")}, true}, {V{std::string("enabled")}, false},
                                       {V{std::string("1")}, true}, {V{std::string("ON")}, true},
                                       {V{std::int64_t{1}}, false}};
    for (const auto& [value, allowed] : rows) EXPECT_EQ(ZorvConfig::backendOverridesAllowedValue(value), allowed);
}

TEST(ZorvConfig, ValidatedURLs) {
    struct Row {
        std::optional<std::string_view> in;
        std::optional<std::string> out;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {"  ", std::nullopt},
        {" https://api.example.test/v ", "https://api.example.test/v"},
        {"HTTPS://API.example.test", "HTTPS://API.example.test"},  // returned as written
        {"ftp://api.example.test", std::nullopt},
        {"https:///path", std::nullopt},
        {"not a url", std::nullopt},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"http://localhost:8787/", "http://localhost:8787/"},
        {"http://[::1]:8787", "http://[::1]:8787"},
        {"http://api.example.test", std::nullopt},  // a token must not travel in clear to another machine
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.in.value_or("<none>")));
        EXPECT_EQ(ZorvConfig::validatedBackendURL(r.in), r.out);
    }
}

TEST(ZorvConfig, SourceAndBaseURLDecisionTable) {
    struct Row {
        bool gate;
        std::map<std::string, std::string> vars;
        std::optional<std::string> stored;
        Source source;
        std::string baseURL;  // "" means the default
    };
    const Row rows[] = {
        {false, {{"ZORV_BACKEND_URL", "https://e.test"}}, "https://c.test", Source::lockedManagedDefault, ""},
        {true, {}, std::nullopt, Source::managedDefault, ""},
        {true, {{"ZORV_BACKEND_URL", "  https://e.test  "}}, "https://c.test", Source::environmentOverride, "https://e.test"},
        {true, {{"ZORV_BACKEND_URL", "ftp://e.test"}, {"ZORV_QA_BACKEND_URL", "https://qa.test"}}, std::nullopt,
         Source::managedDefault, ""},
        {true, {{"ZORV_BACKEND_URL", "ftp://e.test"}}, "https://c.test", Source::managedDefault, "https://c.test"},
        {true, {{"ZORV_BACKEND_URL", " "}, {"ZORV_QA_BACKEND_URL", "https://qa.test"}}, std::nullopt,
         Source::environmentOverride, "https://qa.test"},
        {true, {}, "https://c.test", Source::customOverride, "https://c.test"},
        {true, {}, "   ", Source::managedDefault, ""},
        {true, {}, "not a url", Source::invalidCustomOverride, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.vars) + " stored " + r.stored.value_or("<none>"));
        auto defaults = UserDefaults::inMemory();
        if (r.stored) defaults->set(ZorvConfig::backendURLKey, std::string_view(*r.stored));
        ZorvConfig config(*defaults, r.gate, env(r.vars));
        EXPECT_EQ(config.backendURLSource(), r.source);
        EXPECT_EQ(config.baseURL(), r.baseURL.empty() ? ZorvConfig::defaultBackendURL() : r.baseURL);
        if (!r.gate) {
            EXPECT_FALSE(defaults->contains(ZorvConfig::backendURLKey));  // erased by the read
        } else if (r.stored) {
            EXPECT_TRUE(defaults->contains(ZorvConfig::backendURLKey));  // a blank one stays
        }
    }
}

TEST(ZorvConfig, SetBaseURLStoresOnlyValidOverrides) {
    auto defaults = UserDefaults::inMemory();
    ZorvConfig config(*defaults, true, env({}));
    config.setBaseURL(" https://c.test ");
    EXPECT_EQ(defaults->stringValue(ZorvConfig::backendURLKey), "https://c.test");
    config.setBaseURL("nonsense");
    EXPECT_FALSE(defaults->contains(ZorvConfig::backendURLKey));
    EXPECT_EQ(ZorvConfig::defaultBackendURL().rfind("https://", 0), 0u);
    EXPECT_EQ(ZorvConfig::defaultBackendURL().back() == '/', false);
}

TEST(ConnectionRecoveryMessage, PairRejectedReasons) {
    auto busy = ConnectionRecoveryMessage::pairRejected("host_busy", "Studio");
    EXPECT_EQ(busy.title(), "Studio is already in use");
    EXPECT_EQ(busy.recoveryAction(), "Retry later");
    for (std::optional<std::string_view> reason : {std::optional<std::string_view>("HOST_BUSY"),
                                                   std::optional<std::string_view>("blocked_device"),
                                                   std::optional<std::string_view>()}) {
        auto m = ConnectionRecoveryMessage::pairRejected(reason, std::nullopt);
        EXPECT_EQ(m.title(), "Pairing was rejected");
        EXPECT_EQ(m.detail().rfind("Zorv Host on The computer rejected the session", 0), 0u);
        EXPECT_EQ(m.recoveryAction(), "Check host setup");
    }
    EXPECT_EQ(ConnectionRecoveryMessage::pairRejected("host_missing_accessibility", "").title(),
              "The computer needs Input control");
    EXPECT_EQ(ConnectionRecoveryMessage::pairRejected("host_pipeline_timeout", "M").detail(),
              "Zorv Host on M accepted the session but screen capture did not become ready. Recheck the Needs setup "
              "checklist, confirm the display is awake, and retry.");
}

TEST(ConnectionRecoveryMessage, FactoriesAndActions) {
    using M = ConnectionRecoveryMessage;
    EXPECT_EQ(M::hostTrustRequired(DeviceTrustStatus::trusted, "A"), M::hostUnavailable("A"));
    EXPECT_EQ(M::webRTCMediaStalled(true, false, "A", "relay"), M::webRTCFailed(false, "A"));
    EXPECT_EQ(M::webRTCMediaStalled(false, true, "A", "relay").detail(),
              "Signaling reached A, but WebRTC media could not connect before any video frames arrived. Last observed "
              "path: relay. Recheck host capture and network connectivity, then retry.");
    EXPECT_EQ(M::webRTCMediaStalled(false, true, "A", "").detail(),
              "Signaling reached A, but WebRTC media could not connect before any video frames arrived. Recheck host "
              "capture and network connectivity, then retry.");
    auto reconnecting = M::reconnecting(std::nullopt, 2, 5);
    EXPECT_EQ(reconnecting.title(), "Reconnecting to The computer\u2026");
    EXPECT_EQ(reconnecting.detail(), "Attempt 2 of 5. The host may be waking up or restarting.");
    EXPECT_EQ(reconnecting.displayedRecoveryAction(), "Retry connection");
    EXPECT_FALSE(reconnecting.isRetryableHostUnavailable());
    EXPECT_EQ(M("t", "d", "  Retry later ").displayedRecoveryAction(), "Retry later");
    EXPECT_EQ(M("t", "d", " \n ").displayedRecoveryAction(), "Retry connection");
    EXPECT_NE(M::approvalTimedOut("H").detail().find(
                  "Open Zorv Host on H \u2014 from the system tray or its Access tab"),
              std::string::npos);
    EXPECT_EQ(M::signalingUnavailable(std::nullopt).detail(),
              "This device is not connected to the Zorv server. Check the Zorv server URL, VPN, and network connection, "
              "then retry.");
    EXPECT_EQ(M::signalingUnavailable("").detail().rfind("This device is not connected to . Check", 0), 0u);
    EXPECT_EQ(M::PairApprovalWaitingCopy::title(std::nullopt), "Waiting for approval on the computer");
    EXPECT_EQ(M::PairApprovalWaitingCopy::detail("X"),
              "Open Zorv Host on that computer and approve this device to finish connecting.");

    const std::pair<M, bool> retryable[] = {
        {M::hostUnavailable("A"), true},   {M::webRTCFailed(true, "A"), true}, {M::webRTCFailed(false, "A"), true},
        {M::signalingUnavailable("u"), true}, {M::approvalTimedOut("A"), true}, {M::connectionDropped("A"), true},
        {M::hostTrustRequired(DeviceTrustStatus::pending, "A"), false},
        {M::hostTrustRequired(DeviceTrustStatus::blocked, "A"), false}, {M::authenticationRevoked(), false},
        {M::deviceVerificationRequired("A"), false},
        {M::localNetworkDenied("u", LocalNetworkPrivacyRecoveryPlatform::macOS), false}};
    for (const auto& [m, expected] : retryable) {
        SCOPED_TRACE(m.title());
        EXPECT_EQ(m.isRetryableHostUnavailable(), expected);
    }
}

TEST(ConnectionRecoveryMessage, RevokedDeviceRefusal) {
    using M = ConnectionRecoveryMessage;
    const std::pair<ZorvAPIError, bool> rows[] = {
        {ZorvAPIError::badStatus(403, R"({"error":"device_auth_revoked"})"), true},
        {ZorvAPIError::badStatus(401, R"({"error":"device_auth_revoked"})"), false},
        {ZorvAPIError::badStatus(403, R"({"error":"DEVICE_AUTH_REVOKED"})"), false},
        {ZorvAPIError::badStatus(403, std::nullopt), false},
        {ZorvAPIError::unauthorised(), false},
    };
    for (const auto& [e, revoked] : rows) {
        SCOPED_TRACE(::testing::PrintToString(e));
        EXPECT_EQ(M::backendErrorIndicatesDeviceAuthRevoked(e), revoked);
        EXPECT_EQ(M::fromBackendError(e).has_value(), revoked);
    }
    EXPECT_EQ(*M::fromBackendError(rows[0].first), M::authenticationRevoked());
}

std::shared_ptr<PlatformError> error(std::string domain, std::int64_t code, std::string description,
                                     ErrorValue::Dictionary userInfo = {}) {
    auto e = std::make_shared<PlatformError>();
    e->domain = std::move(domain);
    e->code = code;
    e->localizedDescription = std::move(description);
    e->userInfo = std::move(userInfo);
    return e;
}

TEST(LocalNetworkPrivacyRecovery, TextTest) {
    const std::pair<const char*, bool> rows[] = {
        {"Local network access DENIED", true}, {"local network prohibited", true}, {"Local Network blocked", true},
        {"local network not allowed", true},   {"Local Network privacy", true},    {"local network", false},
        {"access denied", false},              {"localnetwork denied", false}};
    for (auto [text, denied] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LocalNetworkPrivacyRecovery::isDeniedMessage(text), denied);
    }
}

TEST(LocalNetworkPrivacyRecovery, TargetsOnTheLocalNetwork) {
    const std::pair<const char*, bool> rows[] = {
        {"http://localhost", false},      {"http://[::1]:80", false},      {"http://127.0.0.1", false},
        {"http://studio.local", true},    {"http://10.0.0.1", true},       {"http://169.254.1.1", true},
        {"http://172.16.0.1", true},      {"http://172.31.255.255", true}, {"http://192.168.0.10:8787/x", true},
        {"http://169.253.1.1", false},    {"http://172.15.0.1", false},    {"http://172.32.0.1", false},
        {"http://192.169.0.1", false},    {"http://11.0.0.1", false},      {"http://100.64.0.1", false},
        {"http://[fe80::1]", true},       {"http://[FC00::1]", true},      {"http://[fd12:3456::1]", true},
        {"http://[2001:db8::1]", false},  {"http://[::ffff:192.168.1.1]", false},
        {"http://a.10.b.0.c.1.2", true}, {"http://10.x.0.y.1.2", true},   {"nohost", false}};
    for (auto [url, local] : rows) {
        SCOPED_TRACE(url);
        EXPECT_EQ(LocalNetworkPrivacyRecovery::isLocalNetworkTarget(url), local);
    }
}

TEST(LocalNetworkPrivacyRecovery, DenialsInTheErrorChain) {
    auto underlying = error("NSPOSIXErrorDomain", 1, "Operation not permitted");
    underlying->localizedFailureReason = "Local network access was blocked by privacy settings";
    auto outer = error(PlatformError::kURLErrorDomain, -1009, "The request failed.", {{"NSUnderlyingError", underlying}});
    EXPECT_TRUE(LocalNetworkPrivacyRecovery::isDenied(*outer));
    EXPECT_TRUE(LocalNetworkPrivacyRecovery::isDenied(*outer, "https://203.0.113.5"));

    auto timeout = [](ErrorValue code, ErrorValue domain) {
        return error(PlatformError::kURLErrorDomain, -1001, "The request timed out.",
                     {{"_kCFStreamErrorCodeKey", code}, {"_kCFStreamErrorDomainKey", domain}});
    };
    EXPECT_TRUE(LocalNetworkPrivacyRecovery::isDenied(*timeout(-2103, 4), "http://192.168.1.2:8787"));
    EXPECT_FALSE(LocalNetworkPrivacyRecovery::isDenied(*timeout(-2103, 4), "http://203.0.113.5"));
    EXPECT_FALSE(LocalNetworkPrivacyRecovery::isDenied(*timeout(-2103, 4), "http://127.0.0.1"));
    EXPECT_TRUE(LocalNetworkPrivacyRecovery::isDenied(*timeout("-2103", "4"), "http://10.1.1.1"));
    EXPECT_TRUE(LocalNetworkPrivacyRecovery::isDenied(*timeout(-2103.0, 4.0), "http://10.1.1.1"));
    EXPECT_FALSE(LocalNetworkPrivacyRecovery::isDenied(*timeout(-2103, 1), "http://10.1.1.1"));
    EXPECT_FALSE(LocalNetworkPrivacyRecovery::isDenied(*timeout(-2103, 4)));  // the text half alone

    auto nestedDictionary = error(PlatformError::kURLErrorDomain, -1001, "timed out",
                                  {{"details", ErrorValue::Dictionary{{"_kCFStreamErrorCodeKey", -2103},
                                                                      {"_kCFStreamErrorDomainKey", 4}}}});
    EXPECT_TRUE(LocalNetworkPrivacyRecovery::isDenied(*nestedDictionary, "http://10.1.1.1"));
    auto otherDomain = error("Other", -1001, "x", {{"_kCFStreamErrorCodeKey", -2103}, {"_kCFStreamErrorDomainKey", 4}});
    EXPECT_FALSE(LocalNetworkPrivacyRecovery::isDenied(*otherDomain, "http://10.1.1.1"));
    otherDomain->userInfo["NSUnderlyingError"] = timeout(-2103, 4);
    EXPECT_TRUE(LocalNetworkPrivacyRecovery::isDenied(*otherDomain, "http://10.1.1.1"));

    auto loop = error("Loop", 1, "nothing to see");
    loop->userInfo["NSUnderlyingError"] = loop;
    EXPECT_FALSE(LocalNetworkPrivacyRecovery::isDenied(*loop, "http://10.1.1.1"));
    loop->userInfo.clear();  // break the cycle
}

TEST(LocalNetworkPrivacyRecovery, Texts) {
    EXPECT_EQ(LocalNetworkPrivacyRecovery::recoveryMessage("Zorv", std::nullopt, LocalNetworkPrivacyRecoveryPlatform::macOS),
              "Local Network access is blocked for Zorv. Open System Settings > Privacy & Security > Local Network, turn "
              "on Zorv, then quit and reopen Zorv before retrying.");
    auto denied = error("X", 1, "Local network denied");
    EXPECT_EQ(LocalNetworkPrivacyRecovery::transportFailureMessage("Could not restore the saved session",
                                                                   "http://192.168.1.2:8787", *denied),
              "Could not restore the saved session: Local Network access is blocked for Zorv while reaching "
              "http://192.168.1.2:8787. Open System Settings > Privacy & Security > Local Network, turn on Zorv, then "
              "quit and reopen Zorv before retrying.");
    auto plain = error(PlatformError::kURLErrorDomain, -1001, "The request timed out.");
    EXPECT_EQ(LocalNetworkPrivacyRecovery::transportFailureMessage("P", "https://api.example.test", *plain),
              "P: could not reach https://api.example.test. The request timed out.");
}

}  // namespace
}  // namespace zorv
