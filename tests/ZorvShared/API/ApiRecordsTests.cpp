#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Encoding.hpp"
#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/API/AppUpdatePolicyRecords.hpp"
#include "ZorvShared/API/BackendCoding.hpp"
#include "ZorvShared/API/RemoteSessionRecords.hpp"
#include "ZorvShared/API/SessionStatsRecords.hpp"
#include "ZorvShared/API/ZorvAPIBodies.hpp"

namespace zorv {
namespace {

template <class T>
Result<T, wire::DecodeError> decode(std::string_view text) {
    return wire::decodeJson<T>(text, backendCoding);
}

template <class T>
nlohmann::json encoded(const T& v) {
    auto text = wire::encodeJson(v, backendCoding);
    EXPECT_TRUE(text.ok());
    return nlohmann::json::parse(text.ok() ? *text : "null");
}

wire::Date at(std::string_view iso) { return *parseISO8601(iso); }

const char* kDevice = R"({"id":"D1","userId":"U1","kind":"hostMac","name":"Studio","publicKey":"PK",
    "online":true,"trustStatus":"trusted"})";

TEST(AccountRecords, DeviceOptionalsMissingOrNullReadAsAbsent) {
    auto bare = decode<Device>(kDevice);
    ASSERT_TRUE(bare.ok()) << bare.error();
    EXPECT_FALSE(bare->modelIdentifier || bare->nativeScale || bare->lastSeenAt || bare->authRevokedAt);
    auto withNulls = decode<Device>(R"({"id":"D1","userId":"U1","kind":"hostMac","name":"Studio","publicKey":"PK",
        "online":true,"trustStatus":"trusted","modelIdentifier":null,"nativeScale":null,"lastSeenAt":null,
        "physicalDeviceKey":null,"nativeWidth":null,"nativeHeight":null,"trustedAt":null,"blockedAt":null,
        "authRevokedAt":null})");
    ASSERT_TRUE(withNulls.ok());
    EXPECT_EQ(*bare, *withNulls);
    EXPECT_EQ(std::hash<Device>{}(*bare), std::hash<Device>{}(*withNulls));
}

TEST(AccountRecords, DeviceFailsAsAWhole) {
    struct Case {
        const char* name;
        const char* json;
        wire::DecodeError::Kind kind;
    };
    const Case cases[] = {
        {"no online", R"({"id":"D","userId":"U","kind":"hostMac","name":"n","publicKey":"k","trustStatus":"trusted"})",
         wire::DecodeError::Kind::keyNotFound},
        {"no trust", R"({"id":"D","userId":"U","kind":"hostMac","name":"n","publicKey":"k","online":true})",
         wire::DecodeError::Kind::keyNotFound},
        {"kind case", R"({"id":"D","userId":"U","kind":"HostMac","name":"n","publicKey":"k","online":true,
            "trustStatus":"trusted"})", wire::DecodeError::Kind::dataCorrupted},
        {"kind label", R"({"id":"D","userId":"U","kind":"Mac host","name":"n","publicKey":"k","online":true,
            "trustStatus":"trusted"})", wire::DecodeError::Kind::dataCorrupted},
        {"bad optional date", R"({"id":"D","userId":"U","kind":"hostMac","name":"n","publicKey":"k","online":true,
            "trustStatus":"trusted","lastSeenAt":"yesterday"})", wire::DecodeError::Kind::dataCorrupted},
        {"null required", R"({"id":null,"userId":"U","kind":"hostMac","name":"n","publicKey":"k","online":true,
            "trustStatus":"trusted"})", wire::DecodeError::Kind::valueNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode<Device>(c.json);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind);
    }
    auto bad = decode<Device>(R"({"id":"D","userId":"U","kind":"hostMac","name":"n","publicKey":"k","online":true,
            "trustStatus":"trusted","lastSeenAt":"yesterday"})");
    EXPECT_EQ(bad.error().description, "Expected ISO-8601 date string.");
    auto list = decode<std::vector<Device>>(std::string("[") + kDevice + R"(,{"id":"D2","userId":"U1",
        "kind":"clientWeb","name":"x","publicKey":"k","online":false,"trustStatus":"pending"}])");
    EXPECT_FALSE(list.ok());
}

TEST(AccountRecords, DatesWithAndWithoutFractionAndOffsets) {
    auto a = decode<User>(R"({"id":"U","createdAt":"2024-05-01T12:30:00Z"})");
    auto b = decode<User>(R"({"id":"U","createdAt":"2024-05-01T12:30:00.000Z"})");
    auto c = decode<User>(R"({"id":"U","createdAt":"2024-05-01T14:30:00+02:00"})");
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(a->createdAt, b->createdAt);
    EXPECT_EQ(a->createdAt, c->createdAt);
    EXPECT_FALSE(decode<User>(R"({"id":"U","createdAt":"2024-05-01"})").ok());
    // Written back in UTC with whole seconds.
    EXPECT_EQ(encoded(*c)["createdAt"], "2024-05-01T12:30:00Z");
}

TEST(AccountRecords, EqualityHashAndRevocation) {
    Device d = *decode<Device>(kDevice);
    Device seen = d;
    seen.lastSeenAt = at("2024-01-01T00:00:00Z");
    EXPECT_NE(d, seen);
    d.nativeScale = 0.0;
    Device negZero = d;
    negZero.nativeScale = -0.0;
    EXPECT_EQ(d, negZero);
    EXPECT_EQ(std::hash<Device>{}(d), std::hash<Device>{}(negZero));
    Device nan = d;
    nan.nativeScale = std::nan("");
    EXPECT_NE(nan, nan);

    EXPECT_FALSE(d.isAuthRevoked());
    EXPECT_EQ(d.withAuthRevokedCleared(), d);
    Device revoked = d;
    revoked.authRevokedAt = at("2024-01-01T00:00:00Z");
    EXPECT_TRUE(revoked.isAuthRevoked());
    EXPECT_FALSE(revoked.withAuthRevokedCleared().isAuthRevoked());
    EXPECT_EQ(revoked.withAuthRevokedCleared(), d);
}

TEST(AccountRecords, KindsAndRegistration) {
    EXPECT_EQ(displayLabel(DeviceKind::clientIOS), "iPhone");
    EXPECT_TRUE(isZorvHost(DeviceKind::hostWindows));
    EXPECT_FALSE(isZorvHost(DeviceKind::clientMac));
    EXPECT_FALSE(enumFromString<DeviceKind>("Mac host"));

    DeviceRegistration reg{DeviceKind::hostMac, "Studio", std::nullopt, "PK", std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, false};
    EXPECT_EQ(encoded(reg), nlohmann::json::parse(R"({"kind":"hostMac","name":"Studio","publicKey":"PK",
        "isAgent":false})"));
    reg.nativeScale = std::nan("");
    EXPECT_FALSE(wire::encodeJson(reg, backendCoding).ok());
}

TEST(AccountRecords, AuthResponseAndTurnCredentialsAreStrict) {
    auto auth = decode<AuthResponse>(R"({"token":"t","refreshToken":"r","expiresAt":"2030-01-01T00:00:00.5Z",
        "user":{"id":"U","email":null,"createdAt":"2024-01-01T00:00:00Z"}})");
    ASSERT_TRUE(auth.ok()) << auth.error();
    EXPECT_FALSE(auth->user.email);
    EXPECT_FALSE(decode<AuthResponse>(R"({"token":"t","refreshToken":null,"expiresAt":"2030-01-01T00:00:00Z",
        "user":{"id":"U","createdAt":"2024-01-01T00:00:00Z"}})").ok());
    auto turn = decode<TurnCredentials>(R"({"urls":[],"username":"u","credential":"c",
        "expiresAt":"2030-01-01T00:00:00Z"})");
    ASSERT_TRUE(turn.ok());
    EXPECT_TRUE(turn->urls.empty());
}

TEST(AppUpdatePolicyRecords, RequestTrimsBuildAndListsQueryItems) {
    AppUpdatePolicyRequest withBuild(AppUpdatePolicyApp::zorvHost, AppUpdatePolicyPlatform::macOS,
                                     AppUpdatePolicyChannel::stable, " 1.4 ", "  212\n");
    EXPECT_EQ(withBuild.version, " 1.4 ");
    EXPECT_EQ(withBuild.build, "212");
    using Items = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(withBuild.queryItems(), (Items{{"app", "zorv-host"}, {"platform", "macos"}, {"channel", "stable"},
                                             {"version", " 1.4 "}, {"build", "212"}}));
    for (const char* blank : {"", "   "}) {
        AppUpdatePolicyRequest r(AppUpdatePolicyApp::zorvClient, AppUpdatePolicyPlatform::iPadOS,
                                 AppUpdatePolicyChannel::qa, "1.0", std::string(blank));
        EXPECT_FALSE(r.build);
        EXPECT_EQ(r.queryItems().size(), 4u);
    }
    EXPECT_FALSE(enumFromString<AppUpdatePolicyStatus>("UPDATE_REQUIRED"));
    EXPECT_FALSE(enumFromString<AppUpdatePolicyStatus>("updateRequired"));
}

const char* kPolicyResponse = R"({"app":"zorv-host","platform":"plan9","channel":"stable",
  "checkedAt":"2024-05-01T12:00:00.123Z","current":{"version":"1.0"},"status":"update_available",
  "decision":{"status":"update_available","action":"prompt","reason":"newer","severity":"optional","message":""},
  "policy":{"app":"zorv-host","platform":"macos","channel":"stable","minimumRequiredVersion":"0.9",
    "latestVersion":"2.4","severity":"optional","releaseNotes":"","effectiveAt":"2024-01-01T00:00:00Z",
    "updatedAt":"2024-01-01T00:00:00Z","updateDestination":{"type":"url","url":"https://example.invalid/x"}},
  "blockedBuild":{"app":"a","platform":"p","channel":"c","version":"0.1","reason":"r","active":true,
    "updatedAt":"2024-01-01T00:00:00Z"},"extra":42})";

TEST(AppUpdatePolicyRecords, ResponseDecodesFreeTextsAndRejectsUnknownStatus) {
    auto r = decode<AppUpdatePolicyResponse>(kPolicyResponse);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->platform, "plan9");
    EXPECT_EQ(r->status, AppUpdatePolicyStatus::updateAvailable);
    ASSERT_TRUE(r->policy && r->policy->updateDestination);
    EXPECT_EQ(r->policy->updateDestination->url, "https://example.invalid/x");
    std::string badStatus = kPolicyResponse;
    badStatus.replace(badStatus.find("\"status\":\"update_available\""), 27, "\"status\":\"UPDATE_AVAILABLE\"");
    EXPECT_FALSE(decode<AppUpdatePolicyResponse>(badStatus).ok());

    auto onlyError = decode<AppUpdatePolicyUnavailable>(R"({"error":"policy_unavailable"})");
    ASSERT_TRUE(onlyError.ok());
    EXPECT_FALSE(onlyError->failureSemantics);
    auto semantics = decode<AppUpdatePolicyUnavailable>(
        R"({"error":"e","failureSemantics":{"retryAfterSeconds":30,"clientBehavior":"fail_open"}})");
    ASSERT_TRUE(semantics.ok());
    EXPECT_EQ(semantics->failureSemantics->retryAfterSeconds, 30);
    EXPECT_FALSE(decode<AppUpdatePolicyUnavailable>(R"({"diagnostic":"x"})").ok());
}

TEST(SessionStatsRecords, OptionalsAreLeftOutButEvidenceArraysAreWritten) {
    SessionStatsReport bare;
    bare.reporterDeviceId = "D";
    bare.connectionPath = "direct";
    EXPECT_EQ(encoded(bare), nlohmann::json::parse(R"({"reporterDeviceId":"D","connectionPath":"direct",
        "turnRelay":false})"));
    SessionStatsReport nested = bare;
    nested.selectedCandidatePair = SessionCandidatePair{};
    nested.metadata = SessionStatsMetadata{};
    EXPECT_EQ(encoded(nested)["selectedCandidatePair"], nlohmann::json::object());
    EXPECT_EQ(encoded(nested)["metadata"], nlohmann::json::object());
    nested.metadata->relay = SessionRelayEvidence{};
    EXPECT_EQ(encoded(nested)["metadata"]["relay"]["localRelayPorts"], nlohmann::json::array());

    auto read = decode<SessionStatsReport>(R"({"reporterDeviceId":"D","connectionPath":"p","turnRelay":true,
        "rttMs":null,"unknown":1})");
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read->rttMs);
    EXPECT_FALSE(decode<SessionStatsReport>(R"({"reporterDeviceId":"D","connectionPath":"p"})").ok());
}

TEST(SessionStatsRecords, SnapshotReportAndFallbackTimestamps) {
    WebRTCStatsSnapshot a;
    a.measuredAt = at("2024-01-01T00:00:00Z");
    a.connectionPath = "relay";
    a.rttMs = 12.5;
    WebRTCStatsSnapshot b = a;
    b.measuredAt = at("2024-01-01T00:00:09Z");
    EXPECT_EQ(a.report(""), b.report(""));
    EXPECT_EQ(a.report("").reporterDeviceId, "");
    EXPECT_EQ(a.report("D").rttMs, 12.5);

    EncoderFallbackEvent ev{"S", "D", "broken_encoder", 12.0, std::nullopt, "H264_software",
                            at("2024-01-01T00:00:00Z") + std::chrono::milliseconds(250)};
    auto json = encoded(ev);
    EXPECT_FALSE(json.contains("preFallbackEncoderType"));
    EXPECT_EQ(json["timestamp"], "2024-01-01T00:00:00Z");
    auto back = decode<EncoderFallbackEvent>(json.dump());
    ASSERT_TRUE(back.ok());
    EXPECT_NE(*back, ev);  // the fraction of a second is not written
    EXPECT_TRUE(decode<EncoderFallbackEvent>(R"({"sessionId":"S","reporterDeviceId":"D","triggerReason":"r",
        "fallbackLatencyMs":1,"preFallbackEncoderType":null,"postFallbackEncoderType":"x",
        "timestamp":"2024-01-01T00:00:00.5Z"})").ok());
}

TEST(RemoteSessionRecords, MinimalRecordAndStrictList) {
    auto s = decode<RemoteSessionDTO>(R"({"id":"S","userId":"U","transport":"webrtc",
        "startedAt":"2024-01-01T00:00:00.25Z","endedAt":null,"turnRelay":false})");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_FALSE(s->endedAt);
    EXPECT_EQ(s->turnRelay, false);
    EXPECT_FALSE(decode<RemoteSessionDTO>(R"({"id":"S","userId":"U","transport":"t"})").ok());
    EXPECT_FALSE(decode<std::vector<RemoteSessionDTO>>(R"([{"id":"S","userId":"U","transport":"t",
        "startedAt":"2024-01-01T00:00:00Z"},{"id":"S2","userId":"U","startedAt":"2024-01-01T00:00:00Z"}])").ok());
    EXPECT_TRUE(decode<RemoteSessionListResponse>(R"({"sessions":[]})").ok());
    EXPECT_FALSE(decode<RemoteSessionListResponse>("{}").ok());
}

TEST(APIBodies, OptionalKeysAreLeftOut) {
    EXPECT_EQ(encoded(api::AppleSignInBody{"id-token", std::nullopt, std::nullopt}),
              nlohmann::json::parse(R"({"identityToken":"id-token"})"));
    EXPECT_EQ(encoded(api::DeviceTrustUpdateBody{DeviceTrustStatus::trusted, std::nullopt}),
              nlohmann::json::parse(R"({"trustStatus":"trusted"})"));
    api::PushNotifyBody notify{"H", "N1", {}, {}, {}, {}, {}, 1.5};
    EXPECT_EQ(encoded(notify), nlohmann::json::parse(R"({"hostDeviceId":"H","id":"N1","deliveredAt":1.5})"));
    api::FileTransferCreateBody create{"H", std::nullopt, "a.txt", "application/octet-stream", 3, std::nullopt};
    EXPECT_EQ(encoded(create), nlohmann::json::parse(R"({"hostDeviceId":"H","name":"a.txt",
        "mime":"application/octet-stream","size":3,"direction":"hostToClient"})"));
    EXPECT_FALSE(decode<api::RevokeResponse>(R"({"ok":true,"kicked":false})").ok());
    EXPECT_FALSE(decode<api::RefreshResponse>(R"({"token":"t","expiresAt":"2024-01-01T00:00:00Z"})").ok());
    auto otp = decode<api::EmailOTPRequestResponse>(R"({"requestId":"R","expiresAt":"2024-01-01T00:00:00.123Z",
        "remainingRequests":null})");
    ASSERT_TRUE(otp.ok());
    EXPECT_FALSE(otp->remainingRequests);
    EXPECT_FALSE(decode<api::DeleteResponse>("{}").ok());
    auto item = decode<api::ApprovalHistoryResponse>(R"({"requests":[{"id":"A","requestingDeviceId":"D",
        "commandPreview":"ls","commandClassification":"read","status":"approved","timeoutSeconds":30,
        "createdAt":"2024-01-01T00:00:00Z"}]})");
    ASSERT_TRUE(item.ok()) << item.error();
    EXPECT_FALSE(item->requests[0].resolvedAt);
}

}  // namespace
}  // namespace zorv
