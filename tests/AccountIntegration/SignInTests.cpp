// Signing in through the account controller against the dev backend: the e-mailed code end to end,
// registration with the identity key, device-bound tokens, the registration health check, and the
// failures a user sees.

#include "AccountIntegration/AuthControllerFixture.hpp"
#include "ZorvShared/Account/AppleSignInParser.hpp"
#include "ZorvShared/Account/EmailSignInFlow.hpp"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// A sign-in answer that the backend's code check is scripted to give.
json authAnswer(const TestAccount& account, const std::string& refreshToken) {
    return json{{"token", account.token},
                {"refreshToken", refreshToken},
                {"expiresAt", "2099-01-01T00:00:00Z"},
                {"user", {{"id", account.userId}, {"createdAt", "2024-01-01T00:00:00Z"}}}};
}

TEST_F(AuthControllerTest, SignInByCodeRegistersTheIdentityKeyAndBindsTheTokensToTheDevice) {
    auto host = makeController(DeviceKind::hostMac);
    std::vector<AuthController::Property> heard;
    host->addObserver([&](AuthController::Property p) { heard.push_back(p); });
    EXPECT_TRUE(host->state().isIdle());
    EXPECT_EQ(keychain->callCount(KeychainOperation::copy), 0u);

    EXPECT_EQ(signInByCode(*host, "ada@example.com"), AuthController::EmailOTPVerifyOutcome::signedIn());
    const auto* signedIn = host->state().signedIn();
    ASSERT_NE(signedIn, nullptr);
    EXPECT_EQ(signedIn->user.email, "ada@example.com");
    const Device& device = signedIn->device;
    EXPECT_EQ(device.kind, DeviceKind::hostMac);
    EXPECT_EQ(device.name, "Test hostMac");
    EXPECT_EQ(device.publicKey, identityStore->loadOrCreate()->publicKeyBase64);
    EXPECT_EQ(device.trustStatus, DeviceTrustStatus::trusted);  // the account's first device

    // The access token in use names the registered device; the items are the host kind's own.
    const auto accessToken = host->currentAccessToken();
    ASSERT_TRUE(accessToken);
    EXPECT_EQ(AuthController::deviceIdClaim(*accessToken), device.id);
    EXPECT_EQ(itemText(access(DeviceKind::hostMac)), accessToken);
    EXPECT_EQ(itemText(deviceIdItem(DeviceKind::hostMac)), device.id);
    ASSERT_TRUE(itemText(refresh(DeviceKind::hostMac)));
    EXPECT_FALSE(makeController(DeviceKind::clientMac)->currentAccessToken());
    EXPECT_TRUE(host->lastCacheMissRePOSTAt());

    // Registered, bound, rotated to a device-bound token; the bearer token works.
    const auto log = requests();
    auto sent = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(sent("POST /v1/devices 201"));
    EXPECT_TRUE(sent("POST /v1/devices/" + device.id + "/token-binding 200"));
    EXPECT_TRUE(sent("POST /v1/auth/refresh 200"));
    auto me = run(host->api().me());
    ASSERT_TRUE(me.ok());
    auto turn = run(host->turnCredentials(device.id));
    EXPECT_TRUE(turn.ok());

    EXPECT_EQ(std::count(heard.begin(), heard.end(), AuthController::Property::state), 2);  // signingIn, signedIn
    EXPECT_EQ(std::count(heard.begin(), heard.end(), AuthController::Property::lastCacheMissRePOSTAt), 1);
}

TEST_F(AuthControllerTest, ALaterSignInReusesTheRegistrationAlsoFromTheOlderSharedIdItem) {
    auto first = makeController();
    ASSERT_EQ(signInByCode(*first, "ada@example.com"), AuthController::EmailOTPVerifyOutcome::signedIn());
    const std::string id = first->state().signedIn()->device.id;

    // Only the shared id item of the older layout knows the device now.
    keychain->putItem(item("com.zorv.remote.device-id"), SecretBytes(id));
    (void)keychain->remove(item(deviceIdItem(DeviceKind::hostMac)));
    auto second = makeController();
    clearRequests();
    ASSERT_EQ(signInByCode(*second, "ada@example.com"), AuthController::EmailOTPVerifyOutcome::signedIn());
    EXPECT_EQ(second->state().signedIn()->device.id, id);
    EXPECT_EQ(countRequests("POST /v1/devices 2"), 0u);
    EXPECT_EQ(countRequests("GET /v1/devices 200"), 1u);
    EXPECT_EQ(itemText(deviceIdItem(DeviceKind::hostMac)), id);
    EXPECT_EQ(itemText("com.zorv.remote.device-id"), id);  // the older item stays
    EXPECT_FALSE(second->lastCacheMissRePOSTAt());
}

TEST_F(AuthControllerTest, ACachedIdTheBackendListsWithAnotherKindIsAMissAndRegistersAnew) {
    auto account = makeAccount("ada@example.com");
    auto phone = makeDevice(account, "clientIOS");
    putItem(deviceIdItem(DeviceKind::hostMac), phone.id);
    auto host = makeController();
    ASSERT_EQ(signInByCode(*host, "ada@example.com"), AuthController::EmailOTPVerifyOutcome::signedIn());
    const std::string id = host->state().signedIn()->device.id;
    EXPECT_NE(id, phone.id);
    EXPECT_EQ(itemText(deviceIdItem(DeviceKind::hostMac)), id);
    EXPECT_EQ(host->reportedStaleDeviceIds(), std::set<std::string>{phone.id});
    EXPECT_TRUE(logged("ensureDevice cache-miss; backend has no matching device, will re-POST kind=hostMac cached=" +
                       phone.id));
}

TEST_F(AuthControllerTest, TheRefreshTokenIsTrimmedAndOneOfOnlySpacesFailsBeforeAnythingIsStored) {
    auto account = makeAccount("ada@example.com");
    fault({{"path", "/v1/auth/email/verify"}, {"status", 200}, {"count", 1},
           {"body", authAnswer(account, "  " + account.refreshToken + "\n").dump()}});
    auto host = makeController();
    ASSERT_EQ(signInByCode(*host, "ada@example.com"), AuthController::EmailOTPVerifyOutcome::signedIn());
    // The trimmed token was accepted by the binding; the access token is kept as received until
    // it is rotated to the device-bound one.
    EXPECT_EQ(countRequests("POST /v1/devices/"), 2u);  // bound at registration and before rotating

    auto other = makeAccount("bob@example.com");
    fault({{"path", "/v1/auth/email/verify"}, {"status", 200}, {"count", 1}, {"body", authAnswer(other, "  ").dump()}});
    auto fresh = makeController(DeviceKind::clientMac);
    const auto items = keychain->itemCount();
    const auto outcome = signInByCode(*fresh, "bob@example.com");
    const std::string expected =
        R"(Your code was accepted, but Zorv couldn't finish signing in: Zorv server returned HTTP 401: {"error":"missing_refresh_token"})";
    EXPECT_EQ(outcome, AuthController::EmailOTPVerifyOutcome::finalizeFailed(expected));
    ASSERT_TRUE(fresh->state().errorMessage());
    EXPECT_EQ(*fresh->state().errorMessage(), expected);
    // What the person reads: the code was good, the server's answer lacked the token; the server
    // refused nothing.
    ASSERT_TRUE(fresh->state().shownError());
    EXPECT_EQ(*fresh->state().shownError(),
              "Your code was accepted, but Zorv couldn't finish signing in. The Zorv server's sign-in answer "
              "had no refresh token. Try signing in again.");
    EXPECT_EQ(keychain->itemCount(), items);
    EXPECT_FALSE(itemText(access(DeviceKind::clientMac)));
    // The log says what happened: the server answered 200 and sent no 401.
    std::string failed;
    for (const auto& line : logLines())
        if (line.starts_with("verifyEmailOTP finalize failed (code accepted) kind=clientMac")) failed = line;
    EXPECT_NE(failed.find(" classification=auth.missing_refresh_token error=refused here: "),
              std::string::npos)
        << failed;
    EXPECT_EQ(failed.find("401"), std::string::npos) << failed;
}

// A code check the server answered 200 without a usable refresh token: the sheet, and the account's
// state that the Account page and the tray show, say the code was accepted and what went wrong with
// the answer; never network words, since the network worked. Nothing is stored.
TEST_F(AuthControllerTest, AnAcceptedCodeWhoseAnswerLacksARefreshTokenIsToldAsSuch) {
    const std::string accepted = "Your code was accepted, but Zorv couldn't finish signing in. ";
    const std::string undecodable = accepted + "Zorv server response could not be decoded. Try signing in again.";
    const struct {
        const char* what;
        std::optional<json> refreshToken;  // absent: the member is left out
        std::string shown;
    } cases[] = {
        {"absent", std::nullopt, undecodable},
        {"null", json(nullptr), undecodable},
        {"empty", json(""), accepted + "The Zorv server's sign-in answer had no refresh token. Try signing in again."},
        {"a number", json(42), undecodable},
    };
    auto account = makeAccount("ada@example.com");
    auto host = makeController();
    const auto items = keychain->itemCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json answer = authAnswer(account, "unused");
        answer.erase("refreshToken");
        if (c.refreshToken) answer["refreshToken"] = *c.refreshToken;
        fault({{"path", "/v1/auth/email/verify"}, {"status", 200}, {"count", 1}, {"body", answer.dump()}});
        auto flow = EmailSignInFlow::make(std::make_shared<AuthControllerEmailSignIn>(host), clock, [] {});
        flow->setEmail("ada@example.com");
        run(flow->requestCode(false));
        ASSERT_EQ(flow->state().step, EmailSignInFlow::Step::enterCode) << flow->state().errorMessage.value_or("");
        flow->setCode("424242");
        run(flow->verifyCode());
        EXPECT_EQ(flow->state().errorMessage, c.shown);
        ASSERT_TRUE(host->state().shownError());
        EXPECT_EQ(*host->state().shownError(), c.shown);
        EXPECT_EQ(flow->state().code, "424242");
        EXPECT_EQ(keychain->itemCount(), items);
    }
}

TEST_F(AuthControllerTest, AKeychainFailureDuringFinalizeIsShownWithItsStatus) {
    auto host = makeController();
    keychain->injectFault(KeychainOperation::update, KeychainFault::failWith(KeychainStatus::interactionNotAllowed), 1);
    const auto outcome = signInByCode(*host, "ada@example.com");
    const std::string expected =
        "Your code was accepted, but Zorv couldn't securely store the session on this device (keychain error "
        "-25308). This build may be missing its keychain entitlement — reinstall a properly signed build of Zorv.";
    EXPECT_EQ(outcome, AuthController::EmailOTPVerifyOutcome::finalizeFailed(expected));
    EXPECT_EQ(*host->state().errorMessage(), expected);
    EXPECT_FALSE(itemText(refresh(DeviceKind::hostMac)));  // not written after the failed access save
    EXPECT_EQ(countRequests("POST /v1/devices"), 0u);
}

TEST_F(AuthControllerTest, FailedSignInsAreWordedForTheUser) {
    auto host = makeController();
    // A wrong code.
    auto requested = run(host->requestEmailOTP("ada@example.com"));
    ASSERT_TRUE(requested.ok());
    auto outcome = run(host->verifyEmailOTP(requested->requestId, "000000"));
    EXPECT_EQ(outcome, AuthController::EmailOTPVerifyOutcome::verifyFailed(
                           R"(Email sign-in failed: Zorv server returned HTTP 400: {"error":"invalid_code","message":"The code is not right."})"));
    // What a person reads of it, on the sheet and everywhere the account's state shows: words, not
    // the server's answer (which the log keeps).
    const std::string wrong = "That code isn't right. Double-check and try again.";
    EXPECT_EQ(std::get<AuthController::EmailOTPVerifyOutcome::VerifyFailed>(outcome.value).shown, wrong);
    ASSERT_TRUE(host->state().shownError());
    EXPECT_EQ(*host->state().shownError(), wrong);
    EXPECT_TRUE(logged("invalid_code"));
    // A code request the server no longer knows (used by a check whose answer never came back):
    // only a new code helps.
    outcome = run(host->verifyEmailOTP("req-unknown", "123456"));
    EXPECT_EQ(std::get<AuthController::EmailOTPVerifyOutcome::VerifyFailed>(outcome.value).shown,
              "Session expired \u2014 please request a new code.");
    // A failed code request leaves the state alone.
    auto bad = run(host->requestEmailOTP("not-an-address"));
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().isBadStatus(400));
    EXPECT_TRUE(host->state().isError());
    // The backend cannot check Apple tokens: a 501 with its body.
    run(host->signInWithApple("identity", std::nullopt, std::nullopt));
    ASSERT_TRUE(host->state().errorMessage());
    EXPECT_EQ(host->state().errorMessage()->rfind("Sign-in failed: Zorv server returned HTTP 501: {", 0), 0u);
    EXPECT_EQ(*host->state().shownError(),
              "Sign-in failed. The Zorv server had a problem (HTTP 501). Try again later.");
    // An empty body: the status alone.
    fault({{"path", "/v1/auth/google"}, {"status", 500}, {"body", ""}, {"count", 1}});
    run(host->signInWithGoogle("id-token"));
    EXPECT_EQ(*host->state().errorMessage(), "Sign-in failed: Zorv server returned HTTP 500.");
    EXPECT_TRUE(logged("signInWithGoogle failed kind=hostMac error=badStatus(status: 500"));
}

TEST_F(AuthControllerTest, AppleAndGoogleCredentialsFinishLikeTheCodeSignIn) {
    // The backend's provider checks are scripted; the credentials are made up.
    auto account = makeAccount("ada@example.com");
    fault({{"path", "/v1/auth/apple"}, {"status", 200}, {"count", 1}, {"body", authAnswer(account, account.refreshToken).dump()}});
    SignInAuthorization authorization{AppleIDCredential{"identity-token", "code", PersonNameComponents{"Ada", "Lovelace"}}};
    auto payload = AppleSignInParser::parse(authorization);
    ASSERT_TRUE(payload);
    auto host = makeController();
    run(host->signInWithApple(payload->identityToken, payload->authorizationCode, payload->fullName));
    ASSERT_TRUE(host->state().signedIn());
    EXPECT_EQ(host->state().signedIn()->user.id, account.userId);

    auto again = makeAccount("bob@example.com");
    fault({{"path", "/v1/auth/google"}, {"status", 200}, {"count", 1}, {"body", authAnswer(again, again.refreshToken).dump()}});
    auto client = makeController(DeviceKind::clientMac);
    run(client->signInWithGoogle("google-id-token"));
    ASSERT_TRUE(client->state().signedIn());
    EXPECT_EQ(client->state().signedIn()->device.kind, DeviceKind::clientMac);
}

TEST_F(AuthControllerTest, AnUnboundRefreshAnswerNeverLeavesASpentRefreshTokenBehind) {
    // The refresh answers with a token that names no device, then the backend refuses to bind its
    // rotated refresh token: the sign-in fails, but the rotated token is kept (the one presented
    // is spent by then) and the unbound access token is never used.
    auto other = makeAccount("other@example.com");
    fault({{"path", "/v1/auth/refresh"}, {"status", 200}, {"count", 1},
           {"body", json{{"token", other.token}, {"refreshToken", "rotated-1"}, {"expiresAt", "2099-01-01T00:00:00Z"}}.dump()}});
    auto host = makeController();
    const auto outcome = signInByCode(*host, "ada@example.com");
    EXPECT_EQ(outcome, AuthController::EmailOTPVerifyOutcome::finalizeFailed(
                           R"(Your code was accepted, but Zorv couldn't finish signing in: Zorv server returned HTTP 403: {"error":"device_token_required"})"));
    EXPECT_EQ(itemText(refresh(DeviceKind::hostMac)), "rotated-1");
    EXPECT_NE(itemText(access(DeviceKind::hostMac)), other.token);
    EXPECT_TRUE(logged("refresh missing deviceId claim; retrying bind+rotate deviceId="));
    EXPECT_TRUE(logged("rotateToDeviceBoundAccess failed kind=hostMac"));
}

TEST_F(AuthControllerTest, TheHealthCheckReRegistersOnlyAfterTheCooldown) {
    auto host = makeController();
    EXPECT_FALSE(run(host->verifyDeviceRegistrationHealth()));  // not signed in: no request
    EXPECT_TRUE(requests().empty());
    ASSERT_EQ(signInByCode(*host, "ada@example.com"), AuthController::EmailOTPVerifyOutcome::signedIn());
    const Device device = host->state().signedIn()->device;

    // Still listed: nothing to do.
    auto ok = run(host->verifyDeviceRegistrationHealth());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, device.id);

    // The backend has lost the device 299 s after the registration: within the cooldown.
    fault({{"path", "/v1/devices"}, {"method", "GET"}, {"status", 200}, {"body", "[]"}, {"count", 2}});
    clock->advance(299s, io);
    clearRequests();
    auto skipped = run(host->verifyDeviceRegistrationHealth());
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->id, device.id);
    EXPECT_EQ(countRequests("POST /v1/devices"), 0u);
    EXPECT_TRUE(logged("verifyDevice mismatch within re-POST cooldown — skipping kind=hostMac cached=" + device.id));

    // At 300 s the cooldown is over: the stores are cleared and the device registers again.
    clock->advance(1s, io);
    auto again = run(host->verifyDeviceRegistrationHealth());
    ASSERT_TRUE(again);
    EXPECT_EQ(countRequests("POST /v1/devices 200"), 1u);  // the same key: the backend's record back
    EXPECT_EQ(again->id, device.id);
    EXPECT_EQ(host->state().signedIn()->device.id, device.id);
    EXPECT_TRUE(logged("verifyDevice mismatch — registered id missing on backend; re-POSTing kind=hostMac"));
    EXPECT_EQ(itemText(deviceIdItem(DeviceKind::hostMac)), device.id);
}

}  // namespace
}  // namespace zorv::testing
