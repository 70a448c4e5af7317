// The REST API with plain HTTP requests: sign-in by e-mailed code, registration, binding, rotating
// refresh, trust, revocation, TURN credentials, ranged file transfers, faults and bad input.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>

#include "Platform/Encoding.hpp"
#include "devbackend/Fixture.hpp"
#include "tools/devbackend/Jwt.hpp"

namespace zorv::devbackend::testing {
namespace {

using nlohmann::json;

class RestTest : public DevBackendTest {
protected:
    // Signs in by code as a user would: ask for a code, read it from the printed line, verify.
    json signIn(const std::string& email) {
        auto request = httpRequest(port_, "POST", "/v1/auth/email/request", json{{"email", email}}.dump());
        EXPECT_EQ(request.status, 200) << request.body;
        EXPECT_FALSE(printed_.empty());
        EXPECT_NE(printed_.back().find("424242"), std::string::npos);
        auto verify = httpRequest(port_, "POST", "/v1/auth/email/verify",
                                  json{{"requestId", request.json()["requestId"]}, {"code", "424242"}}.dump());
        EXPECT_EQ(verify.status, 200) << verify.body;
        return verify.json();
    }

    json registerDevice(const std::string& token, const std::string& kind, const std::string& key) {
        auto r = authorised(port_, token, "POST", "/v1/devices",
                            json{{"kind", kind}, {"name", "My " + kind}, {"publicKey", key}}.dump());
        EXPECT_TRUE(r.status == 200 || r.status == 201) << r.body;
        return r.json();
    }
};

TEST_F(RestTest, SignInRegisterBindRefreshAndRevoke) {
    auto auth = signIn("Ada@Example.com");
    EXPECT_EQ(auth["user"]["email"], "ada@example.com");
    ASSERT_TRUE(parseISO8601(auth["expiresAt"].get<std::string>()));
    const std::string token = auth["token"];
    auto claims = jwtPayload(token);
    EXPECT_EQ(claims["sub"], auth["user"]["id"]);
    EXPECT_TRUE(claims["exp"].is_number_integer());
    EXPECT_FALSE(claims.contains("deviceId"));

    auto me = authorised(port_, token, "GET", "/v1/me");
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["id"], auth["user"]["id"]);

    // The first device of the account is trusted, the next waits for trust.
    auto host = registerDevice(token, "hostMac", "HOSTKEY");
    EXPECT_EQ(host["trustStatus"], "trusted");
    EXPECT_EQ(host["online"], false);
    auto client = registerDevice(token, "clientIOS", "CLIENTKEY");
    EXPECT_EQ(client["trustStatus"], "pending");
    // Registering the same key again gives the same device back.
    EXPECT_EQ(registerDevice(token, "hostMac", "HOSTKEY")["id"], host["id"]);

    // Bind the refresh token to the host, then refresh: the new access token names the device.
    const std::string hostId = host["id"];
    auto bind = authorised(port_, token, "POST", "/v1/devices/" + hostId + "/token-binding",
                           json{{"refreshToken", auth["refreshToken"]}}.dump());
    ASSERT_EQ(bind.status, 200) << bind.body;
    EXPECT_EQ(bind.json(), (json{{"ok", true}}));
    auto refreshed = httpRequest(port_, "POST", "/v1/auth/refresh", json{{"refreshToken", auth["refreshToken"]}}.dump());
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    const std::string hostToken = refreshed.json()["token"];
    EXPECT_EQ(jwtPayload(hostToken)["deviceId"], hostId);
    EXPECT_NE(refreshed.json()["refreshToken"], auth["refreshToken"]);
    // Rotation spends the old refresh token.
    auto replay = httpRequest(port_, "POST", "/v1/auth/refresh", json{{"refreshToken", auth["refreshToken"]}}.dump());
    EXPECT_EQ(replay.status, 401);

    // The trusted host trusts the client; the client cannot trust itself.
    const std::string clientId = client["id"];
    auto tokens = authorised(port_, token, "POST", "/v1/devices/" + clientId + "/tokens");
    ASSERT_EQ(tokens.status, 200) << tokens.body;
    const std::string clientToken = tokens.json()["token"];
    EXPECT_EQ(jwtPayload(clientToken)["deviceId"], clientId);
    auto selfTrust = authorised(port_, clientToken, "PATCH", "/v1/devices/" + clientId + "/trust",
                                json{{"trustStatus", "trusted"}}.dump());
    EXPECT_EQ(selfTrust.status, 403);
    auto trust = authorised(port_, hostToken, "PATCH", "/v1/devices/" + clientId + "/trust",
                            json{{"trustStatus", "trusted"}}.dump());
    ASSERT_EQ(trust.status, 200) << trust.body;
    EXPECT_EQ(trust.json()["trustStatus"], "trusted");
    EXPECT_TRUE(trust.json().contains("trustedAt"));

    auto list = authorised(port_, hostToken, "GET", "/v1/devices");
    ASSERT_EQ(list.status, 200);
    ASSERT_TRUE(list.json().is_array());
    EXPECT_EQ(list.json().size(), 2u);

    // Revoking the client: its bound tokens stop working with the revocation reason.
    auto revoke = authorised(port_, hostToken, "POST", "/v1/devices/" + clientId + "/revoke");
    ASSERT_EQ(revoke.status, 200) << revoke.body;
    EXPECT_EQ(revoke.json()["ok"], true);
    EXPECT_EQ(revoke.json()["revokedTokens"], 1);
    EXPECT_EQ(revoke.json()["kicked"], false);
    auto afterRevoke = authorised(port_, clientToken, "GET", "/v1/devices");
    EXPECT_EQ(afterRevoke.status, 403);
    EXPECT_NE(afterRevoke.body.find("device_auth_revoked"), std::string::npos);
    auto revokedRefresh = httpRequest(port_, "POST", "/v1/auth/refresh",
                                      json{{"refreshToken", tokens.json()["refreshToken"]}}.dump());
    EXPECT_EQ(revokedRefresh.status, 401);
    auto listed = authorised(port_, hostToken, "GET", "/v1/devices").json();
    for (const auto& d : listed) {
        if (d["id"] == clientId) {
            EXPECT_TRUE(d.contains("authRevokedAt"));
        }
    }

    // Neither the revoked device itself nor a token without a device lifts the revocation; a
    // trusted device of the account with a renewed session mints new tokens and lifts it.
    EXPECT_EQ(authorised(port_, clientToken, "POST", "/v1/devices/" + clientId + "/tokens").status, 403);
    EXPECT_EQ(authorised(port_, token, "POST", "/v1/devices/" + clientId + "/tokens").status, 403);
    auto renewed = httpRequest(port_, "POST", "/v1/auth/refresh",
                               json{{"refreshToken", refreshed.json()["refreshToken"]}}.dump());
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    auto reminted = authorised(port_, renewed.json()["token"], "POST", "/v1/devices/" + clientId + "/tokens");
    ASSERT_EQ(reminted.status, 200) << reminted.body;
    EXPECT_EQ(jwtPayload(reminted.json()["token"])["deviceId"], clientId);
    EXPECT_EQ(authorised(port_, reminted.json()["token"], "GET", "/v1/me").status, 200);
    for (const auto& d : authorised(port_, hostToken, "GET", "/v1/devices").json()) {
        if (d["id"] == clientId) {
            EXPECT_FALSE(d.contains("authRevokedAt"));
        }
    }
}

TEST_F(RestTest, WrongCodesAndTooManyRequestsAreRefused) {
    auto request = httpRequest(port_, "POST", "/v1/auth/email/request", json{{"email", "bob@example.com"}}.dump());
    ASSERT_EQ(request.status, 200);
    const auto requestId = request.json()["requestId"];
    for (int i = 0; i < 4; ++i) {
        auto wrong = httpRequest(port_, "POST", "/v1/auth/email/verify", json{{"requestId", requestId}, {"code", "000000"}}.dump());
        EXPECT_EQ(wrong.status, 400);
        EXPECT_EQ(wrong.json()["error"], "invalid_code");
    }
    // The fifth wrong code spends the request: even the right code no longer works.
    auto fifth = httpRequest(port_, "POST", "/v1/auth/email/verify", json{{"requestId", requestId}, {"code", "111111"}}.dump());
    EXPECT_EQ(fifth.status, 429);
    auto late = httpRequest(port_, "POST", "/v1/auth/email/verify", json{{"requestId", requestId}, {"code", "424242"}}.dump());
    EXPECT_EQ(late.status, 400);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(httpRequest(port_, "POST", "/v1/auth/email/request", json{{"email", "bob@example.com"}}.dump()).status, 200);
    auto limited = httpRequest(port_, "POST", "/v1/auth/email/request", json{{"email", "bob@example.com"}}.dump());
    EXPECT_EQ(limited.status, 429);
}

TEST_F(RestTest, TurnCredentialsNeedATrustedDeviceAndCarryNoUrlByDefault) {
    auto account = makeAccount("turn@example.com");
    auto trusted = makeDevice(account, "hostMac");
    auto pending = makeDevice(account, "clientMac", "pending");

    auto refused = authorised(port_, pending.token, "GET", "/v1/turn/credentials?deviceId=" + pending.id);
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body.find("device_not_trusted"), std::string::npos);

    auto none = authorised(port_, trusted.token, "GET", "/v1/turn/credentials?deviceId=" + trusted.id);
    ASSERT_EQ(none.status, 200) << none.body;
    EXPECT_EQ(none.json()["urls"], json::array());
    EXPECT_TRUE(parseISO8601(none.json()["expiresAt"].get<std::string>()));
}

TEST_F(RestTest, TurnCredentialsAreRestStyleForAConfiguredServer) {
    DevBackendOptions options;
    options.turnUrls = {"turn:127.0.0.1:3478?transport=udp"};
    options.turnSecret = "test-turn-secret";
    startBackend(options);
    auto account = makeAccount("turn2@example.com");
    auto host = makeDevice(account, "hostMac");
    auto r = authorised(port_, host.token, "GET", "/v1/turn/credentials?deviceId=" + host.id);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["urls"], json::array({"turn:127.0.0.1:3478?transport=udp"}));
    const std::string username = j["username"];
    EXPECT_NE(username.find(":" + host.id), std::string::npos);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), options.turnSecret.data(), static_cast<int>(options.turnSecret.size()),
         reinterpret_cast<const unsigned char*>(username.data()), username.size(), mac, &length);
    EXPECT_EQ(j["credential"], base64Encode(std::string(reinterpret_cast<char*>(mac), length)));
}

TEST_F(RestTest, RangedFileTransferRoundTrip) {
    auto account = makeAccount("files@example.com");
    auto host = makeDevice(account, "hostMac");
    auto client = makeDevice(account, "clientMac");
    std::string file;
    for (int i = 0; i < 3000; ++i) file.push_back(static_cast<char>(i * 7));

    auto created = authorised(port_, host.token, "POST", "/v1/files",
                              json{{"hostDeviceId", host.id}, {"clientDeviceId", client.id}, {"name", "notes.bin"},
                                   {"mime", "application/octet-stream"}, {"size", file.size()}, {"direction", "hostToClient"}}
                                  .dump());
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = created.json()["transferId"];
    EXPECT_GT(created.json()["chunkSize"].get<std::int64_t>(), 0);

    auto put = [&](std::size_t start, std::size_t count) {
        return authorised(port_, host.token, "PUT", "/v1/files/" + id, file.substr(start, count),
                          {{"Content-Type", "application/octet-stream"},
                           {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(start + count - 1) +
                                                 "/" + std::to_string(file.size())}});
    };
    EXPECT_EQ(authorised(port_, client.token, "GET", "/v1/files/" + id, "", {{"Range", "bytes=0-9"}}).status, 409);
    EXPECT_EQ(put(2000, 1000).status, 409);  // out of order
    ASSERT_EQ(put(0, 2000).status, 200);
    ASSERT_EQ(put(2000, 1000).status, 200);

    auto first = authorised(port_, client.token, "GET", "/v1/files/" + id, "", {{"Range", "bytes=0-1023"}});
    ASSERT_EQ(first.status, 206);
    EXPECT_EQ(first.body, file.substr(0, 1024));
    EXPECT_EQ(first.headers["content-range"], "bytes 0-1023/3000");
    auto tail = authorised(port_, client.token, "GET", "/v1/files/" + id, "", {{"Range", "bytes=2990-4000"}});
    ASSERT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, file.substr(2990));
    EXPECT_EQ(authorised(port_, client.token, "GET", "/v1/files/" + id, "", {{"Range", "bytes=3000-3001"}}).status, 416);
    auto whole = authorised(port_, client.token, "GET", "/v1/files/" + id);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, file);

    // Another account sees no such transfer.
    auto stranger = makeDevice(makeAccount("nosy@example.com"), "clientMac");
    EXPECT_EQ(authorised(port_, stranger.token, "GET", "/v1/files/" + id).status, 404);
}

TEST_F(RestTest, BadInputGetsAnErrorAnswer) {
    auto account = makeAccount("bad@example.com");
    auto host = makeDevice(account, "hostMac");
    auto other = makeDevice(account, "clientMac", "pending");
    struct Case {
        const char* name;
        const char* method;
        std::string target;
        std::string body;
        int status;
    } cases[] = {
        {"malformed JSON", "POST", "/v1/devices", "{\"kind\":", 400},
        {"a JSON array body", "POST", "/v1/devices", "[]", 400},
        {"an unknown kind", "POST", "/v1/devices", R"({"kind":"toaster","name":"x","publicKey":"k"})", 400},
        {"a wrongly typed width", "POST", "/v1/devices", R"({"kind":"hostMac","name":"x","publicKey":"k","nativeWidth":"wide"})", 400},
        {"an unknown trust", "PATCH", "/v1/devices/" + other.id + "/trust", R"({"trustStatus":"maybe"})", 400},
        {"an unknown device", "POST", "/v1/devices/NOPE/revoke", "", 404},
        {"a wrong method", "PUT", "/v1/me", "", 405},
        {"an unknown path", "GET", "/v1/nothing", "", 404},
        {"a bad percent escape", "GET", "/v1/devices/%zz", "", 400},
        {"a bad Content-Range", "PUT", "/v1/files/x", "abc", 404},
        {"a bad sessions limit", "GET", "/v1/sessions?limit=ten", "", 400},
        {"a missing TURN device", "GET", "/v1/turn/credentials", "", 400},
        {"a bad snapshot", "POST", "/v1/snapshot", R"({"deviceId":")" + host.id + R"(","jpegBase64":"***"})", 400},
        {"an unknown update app", "GET", "/v1/app-update-policy?app=x&platform=macos&channel=stable&version=1", "", 400},
        // Text that is not UTF-8 is refused where it comes in, never stored to fail on the way out.
        {"a name that is not UTF-8", "POST", "/v1/devices", "{\"kind\":\"hostMac\",\"name\":\"\xff\",\"publicKey\":\"k2\"}", 400},
        {"an end reason that is not UTF-8", "POST", "/v1/sessions/S1/end",
         "{\"reporterDeviceId\":\"" + host.id + "\",\"reason\":\"\xc3\"}", 400},
        {"a session id that is not UTF-8", "POST", "/v1/sessions/%FF/end",
         R"({"reporterDeviceId":")" + host.id + R"(","reason":"done"})", 400},
        {"a query value that is not UTF-8", "GET", "/v1/app-update-policy?app=zorv-host&platform=macos&channel=stable&version=%FF", "", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = authorised(port_, host.token, c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_TRUE(r.json().contains("error")) << r.body;
    }
    // Oversized bodies are refused before they are read whole.
    auto huge = rawRequest(port_, "POST /v1/snapshot HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + host.token +
                                      "\r\nContent-Length: 9437184\r\n\r\n{");
    EXPECT_EQ(huge.status, 413);
    auto longHeader = rawRequest(port_, "GET /v1/me HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_EQ(longHeader.status, 431);
    EXPECT_EQ(rawRequest(port_, "NOT HTTP AT ALL\r\n\r\n").status, 400);
    auto noToken = httpRequest(port_, "GET", "/v1/devices");
    EXPECT_EQ(noToken.status, 401);
    // The server is still there.
    EXPECT_EQ(authorised(port_, host.token, "GET", "/v1/me").status, 200);
}

TEST_F(RestTest, UpdatePolicyAllowsEveryBuildUntilTheAdminSaysOtherwise) {
    const std::string target =
        "/v1/app-update-policy?app=zorv-host&platform=macos&channel=stable&version=1.4.2&build=187";
    auto expectAllowed = [&](const char* when) {
        SCOPED_TRACE(when);
        auto r = httpRequest(port_, "GET", target);
        ASSERT_EQ(r.status, 200) << r.body;
        auto body = r.json();
        EXPECT_EQ(body["status"], "current_supported");
        EXPECT_EQ(body["decision"]["status"], "current_supported");
        EXPECT_EQ(body["decision"]["action"], "none");
        EXPECT_EQ(body["decision"]["severity"], "none");
        EXPECT_EQ(body["current"]["version"], "1.4.2");
        EXPECT_EQ(body["current"]["build"], "187");
        EXPECT_EQ(body["policy"]["minimumRequiredVersion"], "0.0.0");
        EXPECT_EQ(body["policy"]["latestVersion"], "1.4.2");
    };
    expectAllowed("no override was ever set");
    // Members of the wrong type are no decision of the admin's: the build stays allowed.
    ASSERT_EQ(httpRequest(
                  port_, "PUT", "/admin/update-policy",
                  json{{"status", 5}, {"latestVersion", nullptr}, {"minimumRequiredVersion", {1, 2}}}.dump())
                  .status,
              200);
    expectAllowed("an override of wrongly typed members");

    ASSERT_EQ(httpRequest(port_, "PUT", "/admin/update-policy",
                          json{{"status", "update_required"}, {"latestVersion", "2.0.0"}}.dump())
                  .status,
              200);
    auto required = httpRequest(port_, "GET", target);
    ASSERT_EQ(required.status, 200) << required.body;
    EXPECT_EQ(required.json()["status"], "update_required");
    EXPECT_EQ(required.json()["policy"]["latestVersion"], "2.0.0");
}

TEST_F(RestTest, ScriptedFaultsAndTheRequestLog) {
    auto account = makeAccount("faults@example.com");
    auto fault = httpRequest(port_, "POST", "/admin/faults",
                             json{{"path", "/v1/me"}, {"status", 503}, {"body", {{"error", "maintenance"}}}, {"count", 1}}.dump());
    ASSERT_EQ(fault.status, 200) << fault.body;
    auto first = authorised(port_, account.token, "GET", "/v1/me");
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(first.json()["error"], "maintenance");
    EXPECT_EQ(authorised(port_, account.token, "GET", "/v1/me").status, 200);

    ASSERT_EQ(httpRequest(port_, "POST", "/admin/faults", json{{"path", "/v1/devices*"}, {"drop", true}}.dump()).status, 200);
    EXPECT_EQ(authorised(port_, account.token, "GET", "/v1/devices").status, 0);
    ASSERT_EQ(httpRequest(port_, "DELETE", "/admin/faults").status, 200);
    EXPECT_EQ(authorised(port_, account.token, "GET", "/v1/devices").status, 200);

    auto log = httpRequest(port_, "GET", "/admin/requests").json()["requests"];
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0]["path"], "/v1/me");
    EXPECT_EQ(log[0]["status"], 503);
    EXPECT_EQ(log[0]["authorised"], true);
    EXPECT_EQ(log.back()["status"], 200);
    EXPECT_EQ(log.dump().find(account.token), std::string::npos);
}

TEST_F(RestTest, StatePersistsInTheDatabaseAcrossRestarts) {
    const auto dir = std::filesystem::temp_directory_path() / ("devbackend-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    DevBackendOptions options;
    options.databaseFile = (dir / "state.sqlite").string();
    startBackend(options);
    auto account = makeAccount("keep@example.com");
    auto host = makeDevice(account, "hostMac");
    backend_->stop();

    startBackend(options);  // a new random signing key: only the refresh token carries over
    EXPECT_EQ(authorised(port_, host.token, "GET", "/v1/me").status, 401);
    auto refreshed = httpRequest(port_, "POST", "/v1/auth/refresh", json{{"refreshToken", host.refreshToken}}.dump());
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    auto list = authorised(port_, refreshed.json()["token"], "GET", "/v1/devices");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json().size(), 1u);
    EXPECT_EQ(list.json()[0]["id"], host.id);
    EXPECT_EQ(list.json()[0]["kind"], "hostMac");
    EXPECT_EQ(list.json()[0]["trustStatus"], "trusted");
    backend_.reset();
    std::filesystem::remove_all(dir);
}

TEST(Jwt, RejectsTamperedExpiredAndForeignTokens) {
    JwtSigner signer("key-one");
    AccessClaims claims{"user", 2000, 1000, std::string("device"), "jti"};
    const std::string token = signer.sign(claims);
    auto ok = signer.verify(token, 1500);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->subject, "user");
    EXPECT_EQ(ok->deviceId, std::optional<std::string>("device"));

    JwtError error{};
    EXPECT_FALSE(signer.verify(token, 2000, &error));
    EXPECT_EQ(error, JwtError::expired);
    EXPECT_FALSE(JwtSigner("key-two").verify(token, 1500, &error));
    EXPECT_EQ(error, JwtError::badSignature);
    std::string tampered = token;
    tampered[tampered.find('.') + 3] ^= 1;
    EXPECT_FALSE(signer.verify(tampered, 1500));
    const std::string unsignedToken = base64UrlEncode(R"({"alg":"none"})") + "." +
                                      base64UrlEncode(R"({"sub":"user","exp":9999})") + ".";
    EXPECT_FALSE(signer.verify(unsignedToken, 1500));
    EXPECT_FALSE(signer.verify("not-a-token", 1500));
    // The signature's last character carries two unused bits: set, they make another text for the
    // same bytes, which is refused.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string padded = token;
    padded.back() = alphabet[alphabet.find(padded.back()) + 1];
    EXPECT_FALSE(signer.verify(padded, 1500, &error));
    EXPECT_EQ(error, JwtError::malformed);
}

}  // namespace
}  // namespace zorv::devbackend::testing
