#include <gtest/gtest.h>

#include "Platform/Encoding.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "ZorvShared/Account/AuthControllerSupport.hpp"

namespace zorv {
namespace {

using S = AuthControllerSupport;

// base64url without padding, as tokens carry it.
std::string b64url(const std::string& bytes) {
    std::string b = base64Encode(bytes);
    while (!b.empty() && b.back() == '=') b.pop_back();
    for (char& c : b) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return b;
}

// A token whose payload is the given JSON.
std::string jwt(const std::string& payloadJson) { return "eyJhbGciOiJFZERTQSJ9." + b64url(payloadJson) + ".c2ln"; }

WallTime at(double seconds) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)));
}

TEST(AuthControllerSupport, NamesTheKeychainServicesOfEachKind) {
    EXPECT_EQ(S::accessTokenStoreService(DeviceKind::hostMac), "com.zorv.remote.auth.hostMac");
    EXPECT_EQ(S::refreshTokenStoreService(DeviceKind::clientIPadOS), "com.zorv.remote.refresh.clientIPadOS");
    EXPECT_EQ(S::deviceStoreService(DeviceKind::clientMac), "com.zorv.remote.device-id.clientMac");
    for (DeviceKind k : allCases<DeviceKind>()) {
        EXPECT_EQ(S::accessTokenStoreService(k), "com.zorv.remote.auth." + std::string(enumName(k)));
    }
    auto stores = S::makeStores(DeviceKind::hostMac, std::make_shared<InMemoryKeychain>(),
                                std::make_shared<TokenShadow>(), std::nullopt);
    EXPECT_EQ(stores.tokenStore->service(), "com.zorv.remote.auth.hostMac");
    EXPECT_EQ(stores.refreshStore->service(), "com.zorv.remote.refresh.hostMac");
    EXPECT_EQ(stores.deviceStore->service(), "com.zorv.remote.device-id.hostMac");
    EXPECT_EQ(stores.legacyDeviceStore->service(), "com.zorv.remote.device-id");
    EXPECT_EQ(stores.tokenStore->account(), "default");
}

TEST(AuthControllerSupport, PrefersThePerKindDeviceIdOverTheLegacyOne) {
    auto kc = std::make_shared<InMemoryKeychain>();
    auto stores = S::makeStores(DeviceKind::hostMac, kc, std::make_shared<TokenShadow>(), std::nullopt);
    EXPECT_FALSE(S::cachedDeviceId(*stores.deviceStore, *stores.legacyDeviceStore));
    ASSERT_TRUE(stores.legacyDeviceStore->save("D-legacy").ok());
    EXPECT_EQ(S::cachedDeviceId(*stores.deviceStore, *stores.legacyDeviceStore),
              (S::CachedDeviceId{"D-legacy", true}));
    ASSERT_TRUE(stores.deviceStore->save("D7").ok());
    EXPECT_EQ(S::cachedDeviceId(*stores.deviceStore, *stores.legacyDeviceStore), (S::CachedDeviceId{"D7", false}));
}

TEST(AuthControllerSupport, ReadsClaimsFromATokenWithoutCheckingIt) {
    auto claims = S::decodeJWTClaims(jwt(R"({"sub":"u1","exp":1700000000})"));
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->at("exp").numberValue(), 1700000000.0);
    EXPECT_EQ(S::userIdClaim(jwt(R"({"sub":"u1","exp":1700000000})")), "u1");
    EXPECT_EQ(S::deviceIdClaim(jwt(R"({"deviceId":"D7"})")), "D7");

    struct Case {
        const char* name;
        std::string token;
        bool readable;
    };
    const Case cases[] = {
        {"payload needing two '='", jwt(R"({"a":1})"), true},
        {"one piece", "abc", false},
        {"empty pieces are dropped", "a.." + b64url(R"({"sub":"x"})"), true},
        {"payload is an array", jwt("[1,2]"), false},
        {"payload is not JSON", jwt("not json"), false},
        {"payload is not base64", "a.!!!.b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(S::decodeJWTClaims(c.token).has_value(), c.readable);
    }
    // "-" and "_" read like "+" and "/": this payload has both in base64url.
    const std::string payload = R"({"k":"~~~???"})";
    EXPECT_NE(b64url(payload).find('-'), std::string::npos);
    EXPECT_NE(b64url(payload).find('_'), std::string::npos);
    EXPECT_EQ(S::decodeJWTClaims(jwt(payload))->at("k").stringValue(), "~~~???");
    // With a, two dots and b, the payload is b (which here is no JSON).
    EXPECT_EQ(S::decodeJWTClaims("a..b." + b64url(R"({"sub":"x"})")), std::nullopt);

    EXPECT_FALSE(S::userIdClaim(jwt(R"({"sub":42})")));  // a number is no user id
}

TEST(AuthControllerSupport, TreatsAnUnreadableExpiryAsExpiring) {
    const double now = 1'700'000'000;
    struct Case {
        const char* name;
        std::string payload;
        bool expiring;
    };
    const Case cases[] = {
        {"30 s left", R"({"exp":1700000030})", true},
        {"120 s left", R"({"exp":1700000120})", false},
        {"exactly at the leeway", R"({"exp":1700000060})", true},
        {"decimal string with a fraction", R"({"exp":"1700000120.5"})", false},
        {"string with leading space", R"({"exp":" 1700000120"})", true},
        {"string with trailing text", R"({"exp":"1700000120x"})", true},
        {"boolean", R"({"exp":true})", true},
        {"missing", R"({"sub":"u1"})", true},
        {"fraction in the number", R"({"exp":1700000060.5})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(S::accessTokenIsExpiringSoon(jwt(c.payload), 60, at(now)), c.expiring);
    }
    EXPECT_TRUE(S::accessTokenIsExpiringSoon("garbage", 60, at(now)));
}

TEST(AuthControllerSupport, ClassifiesFailuresForTheLog) {
    using K = AuthFailure::Kind;
    struct Case {
        AuthFailure failure;
        const char* cls;
        bool unrecoverable;
    };
    const Case cases[] = {
        {{K::badStatus, 500, "oops"}, "auth.http_500", false},
        {{K::badStatus, 503, std::nullopt}, "auth.http_503", false},
        {{K::badStatus, 401, std::nullopt}, "auth.http_401", true},
        {{K::badStatus, 403, R"({"error":"device_auth_revoked"})"}, "auth.http_403", true},
        {{K::badStatus, 403, "forbidden"}, "auth.http_403", false},
        {{K::badStatus, 403, std::nullopt}, "auth.http_403", false},
        {{K::decoding, 0, std::nullopt}, "auth.decoding_error", false},
        {{K::transport, 0, std::nullopt}, "auth.network_error", false},
        {{K::unauthorised, 0, std::nullopt}, "auth.unauthorised", true},
        {{K::other, 0, std::nullopt}, "auth.unknown_error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        EXPECT_EQ(S::classifyAuthError(c.failure), c.cls);
        EXPECT_EQ(S::isUnrecoverableAuthError(c.failure), c.unrecoverable);
    }
}

TEST(AuthControllerSupport, DescribesStatesAndComparesResults) {
    EXPECT_EQ(S::describeStateForLog(AuthStateSummary::idle()), "idle");
    EXPECT_EQ(S::describeStateForLog(AuthStateSummary::signingIn()), "signingIn");
    EXPECT_EQ(S::describeStateForLog(AuthStateSummary::error("No network")), "error(No network)");
    EXPECT_EQ(S::describeStateForLog(AuthStateSummary::signedIn("U1", "D7", DeviceKind::hostMac)),
              "signedIn(user=U1,device=D7,kind=hostMac)");

    EXPECT_NE(EmailOTPVerifyOutcome::verifyFailed("a"), EmailOTPVerifyOutcome::verifyFailed("b"));
    EXPECT_NE(EmailOTPVerifyOutcome::verifyFailed("a"), EmailOTPVerifyOutcome::finalizeFailed("a"));
    EXPECT_EQ(EmailOTPVerifyOutcome::signedIn(), EmailOTPVerifyOutcome::signedIn());
    EXPECT_NE(SignOutResult::serverConfirmed(2), SignOutResult::serverConfirmed(3));
    EXPECT_EQ(SignOutResult::localOnly("x"), SignOutResult::localOnly("x"));
    EXPECT_TRUE(SignOutResult::serverConfirmed(0).serverRevocationConfirmed());
    EXPECT_FALSE(SignOutResult::localOnly("offline").serverRevocationConfirmed());
}

}  // namespace
}  // namespace zorv
