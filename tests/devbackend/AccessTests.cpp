// Who may do what: revocation against token issue times, and what a device that is not trusted
// (pending or blocked) may not do.

#include "Platform/Encoding.hpp"
#include "devbackend/Fixture.hpp"

namespace zorv::devbackend::testing {
namespace {

using nlohmann::json;

class AccessTest : public DevBackendTest {};

TEST_F(AccessTest, RevokedTokensStayDeadWhenTheDeviceRegistersItsKeyAgain) {
    auto account = makeAccount("again@example.com");
    auto host = makeDevice(account, "hostMac");
    const auto client = makeDevice(account, "clientMac", "trusted", "CLIENT-KEY");
    const std::string clientId = client.id;
    const std::string oldToken = client.token;
    ASSERT_EQ(authorised(port_, oldToken, "GET", "/v1/me").status, 200);

    ASSERT_EQ(authorised(port_, host.token, "POST", "/v1/devices/" + clientId + "/revoke").status, 200);
    EXPECT_EQ(authorised(port_, oldToken, "GET", "/v1/me").status, 403);

    // The same key registering again gets its record back without the revocation...
    auto again = authorised(port_, account.token, "POST", "/v1/devices",
                            json{{"kind", "clientMac"}, {"name", "Laptop"}, {"publicKey", "CLIENT-KEY"}}.dump());
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json()["id"], clientId);
    EXPECT_FALSE(again.json().contains("authRevokedAt"));
    // ...but the tokens issued before the revocation never work again.
    auto stale = authorised(port_, oldToken, "GET", "/v1/me");
    EXPECT_EQ(stale.status, 403);
    EXPECT_NE(stale.body.find("device_auth_revoked"), std::string::npos);
    // Tokens minted afterwards do, even within the same second as the revocation.
    auto fresh = authorised(port_, host.token, "POST", "/v1/devices/" + clientId + "/tokens");
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    EXPECT_EQ(authorised(port_, fresh.json()["token"], "GET", "/v1/me").status, 200);
    EXPECT_EQ(authorised(port_, oldToken, "GET", "/v1/me").status, 403);
}

TEST_F(AccessTest, ASignInAfterTheRevocationSignsTheDeviceInAgain) {
    auto account = makeAccount("back@example.com");
    const auto host = makeDevice(account, "hostMac", "trusted", "HOST-KEY");
    const std::string hostId = host.id;
    const std::string oldToken = host.token;
    const std::string oldRefresh = host.refreshToken;
    auto client = makeDevice(account, "clientMac");
    // The host signs itself out.
    ASSERT_EQ(authorised(port_, oldToken, "POST", "/v1/devices/" + hostId + "/revoke").status, 200);

    auto bind = [&](const std::string& bearer, const std::string& refresh) {
        return authorised(port_, bearer, "POST", "/v1/devices/" + hostId + "/token-binding",
                          json{{"refreshToken", refresh}}.dump());
    };
    // Sessions from before the revocation, and another device's, cannot sign it in again.
    const struct {
        const char* who;
        std::string bearer;
        std::string refresh;
    } refused[] = {{"the account's session from before", account.token, account.refreshToken},
                   {"another device", client.token, client.refreshToken}};
    for (const auto& row : refused) {
        SCOPED_TRACE(row.who);
        auto r = bind(row.bearer, row.refresh);
        EXPECT_EQ(r.status, 403) << r.body;
    }

    // A sign-in made afterwards (an e-mailed code) binds its refresh token and lifts the revocation.
    auto code =
        httpRequest(port_, "POST", "/v1/auth/email/request", json{{"email", "back@example.com"}}.dump());
    ASSERT_EQ(code.status, 200) << code.body;
    auto signIn = httpRequest(port_, "POST", "/v1/auth/email/verify",
                              json{{"requestId", code.json()["requestId"]}, {"code", "424242"}}.dump());
    ASSERT_EQ(signIn.status, 200) << signIn.body;
    const std::string freshRefresh = signIn.json()["refreshToken"];
    auto bound = bind(signIn.json()["token"], freshRefresh);
    ASSERT_EQ(bound.status, 200) << bound.body;
    auto rotated =
        httpRequest(port_, "POST", "/v1/auth/refresh", json{{"refreshToken", freshRefresh}}.dump());
    ASSERT_EQ(rotated.status, 200) << rotated.body;
    EXPECT_EQ(authorised(port_, rotated.json()["token"], "GET", "/v1/me").status, 200);
    for (const auto& d : authorised(port_, client.token, "GET", "/v1/devices").json()) {
        if (d["id"] == hostId) {
            EXPECT_FALSE(d.contains("authRevokedAt")) << d.dump();
        }
    }
    // What the revocation ended stays ended.
    EXPECT_EQ(authorised(port_, oldToken, "GET", "/v1/me").status, 403);
    EXPECT_EQ(
        httpRequest(port_, "POST", "/v1/auth/refresh", json{{"refreshToken", oldRefresh}}.dump()).status,
        401);
}

TEST_F(AccessTest, PendingAndBlockedDevicesCannotManageTheAccount) {
    auto account = makeAccount("manage@example.com");
    auto trusted = makeDevice(account, "hostMac");
    auto target = makeDevice(account, "clientIOS");
    const std::string deviceTarget = "/v1/devices/" + target.id;
    struct Action {
        const char* name;
        const char* method;
        std::string path;
        std::string body;
    } actions[] = {
        {"trust another device", "PATCH", deviceTarget + "/trust", R"({"trustStatus":"trusted"})"},
        {"block another device", "PATCH", deviceTarget + "/trust", R"({"trustStatus":"blocked"})"},
        {"rename another device", "PATCH", deviceTarget + "/trust", R"({"trustStatus":"trusted","name":"Mine now"})"},
        {"revoke a device", "POST", deviceTarget + "/revoke", ""},
        {"kick a device", "POST", deviceTarget + "/kick", ""},
        {"delete a device", "DELETE", deviceTarget, ""},
        {"pull the kill switch", "POST", "/v1/approvals/kill-switch", ""},
        {"delete the account", "DELETE", "/v1/me", ""},
    };
    for (const char* state : {"pending", "blocked"}) {
        auto untrusted = makeDevice(account, "clientMac", state);
        for (const auto& a : actions) {
            SCOPED_TRACE(std::string(state) + " device may not " + a.name);
            auto r = authorised(port_, untrusted.token, a.method, a.path, a.body);
            EXPECT_EQ(r.status, 403) << r.body;
            EXPECT_NE(r.body.find("device_not_trusted"), std::string::npos) << r.body;
        }
    }
    // Nothing happened: the target is as it was and the account still there.
    auto list = authorised(port_, trusted.token, "GET", "/v1/devices");
    ASSERT_EQ(list.status, 200);
    for (const auto& d : list.json())
        if (d["id"] == target.id) {
            EXPECT_EQ(d["trustStatus"], "trusted");
            EXPECT_NE(d["name"], "Mine now");
            EXPECT_FALSE(d.contains("authRevokedAt"));
        }
    // A trusted device may.
    EXPECT_EQ(authorised(port_, trusted.token, "POST", deviceTarget + "/kick").status, 200);
    EXPECT_EQ(authorised(port_, trusted.token, "PATCH", deviceTarget + "/trust", R"({"trustStatus":"blocked"})").status, 200);
}

TEST_F(AccessTest, OnlyTrustedCallersSeeAHostsSnapshot) {
    auto account = makeAccount("snapshot@example.com");
    auto host = makeDevice(account, "hostMac");
    const std::string jpeg = "\xff\xd8 a screen \xff\xd9";
    ASSERT_EQ(authorised(port_, host.token, "POST", "/v1/snapshot",
                         nlohmann::json{{"deviceId", host.id}, {"jpegBase64", base64Encode(jpeg)}}.dump())
                  .status,
              200);
    const std::string target = "/v1/snapshot/" + host.id;
    for (const char* state : {"pending", "blocked"}) {
        SCOPED_TRACE(std::string(state) + " device");
        auto untrusted = makeDevice(account, "clientMac", state);
        auto r = authorised(port_, untrusted.token, "GET", target);
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_NE(r.body.find("device_not_trusted"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("a screen"), std::string::npos);
    }
    auto trusted = makeDevice(account, "clientMac");
    for (const auto* token : {&trusted.token, &account.token}) {
        auto r = authorised(port_, *token, "GET", target);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, jpeg);
    }
}

TEST_F(AccessTest, ABlockedDeviceSeesAndReportsNoSessions) {
    auto account = makeAccount("sessions@example.com");
    auto host = makeDevice(account, "hostMac");
    auto blocked = makeDevice(account, "clientMac", "blocked");
    const std::string end = R"({"reporterDeviceId":")" + blocked.id + R"(","reason":"ended_by_client"})";
    const struct {
        const char* method;
        std::string path;
        std::string body;
    } requests[] = {
        {"GET", "/v1/sessions", ""},
        {"POST", "/v1/sessions/S1/end", end},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path);
        auto answer = authorised(port_, blocked.token, r.method, r.path, r.body);
        EXPECT_EQ(answer.status, 403) << answer.body;
        EXPECT_NE(answer.body.find("device_blocked"), std::string::npos) << answer.body;
    }
    EXPECT_EQ(authorised(port_, host.token, "GET", "/v1/sessions").status, 200);
}

TEST_F(AccessTest, AKeyIsNotTakenOverByAnotherDevicesRegistration) {
    auto account = makeAccount("takeover@example.com");
    const auto host = makeDevice(account, "hostMac", "trusted", "HOST-KEY");
    const std::string hostId = host.id;
    const std::string hostToken = host.token;
    auto pending = makeDevice(account, "clientMac", "pending");
    ASSERT_EQ(authorised(port_, hostToken, "POST", "/v1/devices/" + hostId + "/revoke").status, 200);

    // Another device's token may not register the host's key as a host.
    auto taken =
        authorised(port_, pending.token, "POST", "/v1/devices",
                   json{{"kind", "hostMac"}, {"name", "Not the host"}, {"publicKey", "HOST-KEY"}}.dump());
    EXPECT_EQ(taken.status, 409) << taken.body;
    EXPECT_NE(taken.body.find("public_key_in_use"), std::string::npos);
    // The host is as it was: its name kept, still revoked.
    auto list = authorised(port_, account.token, "GET", "/v1/devices");
    ASSERT_EQ(list.status, 200);
    for (const auto& d : list.json()) {
        EXPECT_NE(d["name"], "Not the host");
        if (d["id"] == hostId) {
            EXPECT_TRUE(d.contains("authRevokedAt")) << d.dump();
        }
    }
}

TEST_F(AccessTest, ABlockedHostCannotRegisterOnTheHostRelay) {
    auto account = makeAccount("blockedhost@example.com");
    auto host = makeDevice(account, "hostMac", "blocked");
    auto daemon = TestWebSocket::connect(port_, "/v1/host-relay", {{"Authorization", "Bearer " + host.token}});
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(daemon->sendText(json{{"type", "register"}, {"deviceId", host.id}}.dump()));
    auto refusal = daemon->read();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->json()["type"], "error");
    EXPECT_EQ(refusal->json()["reason"], "device_not_trusted");
    EXPECT_FALSE(daemon->read());
    EXPECT_EQ(daemon->closeReason(), "device_not_trusted");
}

}  // namespace
}  // namespace zorv::devbackend::testing
