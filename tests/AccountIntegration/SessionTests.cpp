// The account controller's session upkeep against the dev backend: the launch bootstrap with its
// retries on the virtual clock, token refresh one at a time, TURN credentials, sign-out, and the
// host's use of the client app's credentials on the same machine.

#include <array>

#include "AccountIntegration/AuthControllerFixture.hpp"
#include "ZorvShared/Account/AuthErrorText.hpp"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class SessionTest : public AuthControllerTest {
protected:
    // A controller of the kind signed in by code; a new controller over the same keychain then
    // starts as a relaunched process would.
    std::shared_ptr<AuthController> signedIn(DeviceKind kind, const std::string& email = "ada@example.com") {
        auto c = makeController(kind);
        EXPECT_EQ(signInByCode(*c, email), AuthController::EmailOTPVerifyOutcome::signedIn());
        return c;
    }
    std::vector<Duration> bootstrap(AuthController& c) { return runWithPauses(tasks(c.bootstrap())); }
    static std::vector<Task<void>> tasks(Task<void> a) {
        std::vector<Task<void>> v;
        v.push_back(std::move(a));
        return v;
    }
    bool refreshWorks(const std::string& refreshToken) {
        return httpRequest(port_, "POST", "/v1/auth/refresh", json{{"refreshToken", refreshToken}}.dump()).status == 200;
    }
};

// ---- launch bootstrap

TEST_F(SessionTest, BootstrapWithoutASavedTokenOnAClientKindStaysIdle) {
    auto c = makeController(DeviceKind::clientMac);
    EXPECT_TRUE(bootstrap(*c).empty());
    EXPECT_TRUE(c->state().isIdle());
    EXPECT_TRUE(logged("bootstrap no-saved-token kind=clientMac"));
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(c->bootstrapInFlight());
}

TEST_F(SessionTest, AKeychainThatHangsReadsAsNoSavedToken) {
    signedIn(DeviceKind::hostMac);
    guardClock = clock;  // the guard's deadlines on virtual time too
    auto c = makeController(DeviceKind::hostMac);
    keychain->injectFault(KeychainOperation::copy, KeychainFault::hangs());
    const auto pauses = bootstrap(*c);
    keychain->releaseHangs();
    EXPECT_FALSE(pauses.empty());
    EXPECT_TRUE(c->state().isIdle());
    EXPECT_TRUE(logged("bootstrap no-saved-token kind=hostMac"));
    EXPECT_EQ(countLogged("ensureDevice bootstrapAccess read STALLED kind=hostMac "
                          "error=KeychainHangError(ensureDevice.bootstrapAccess.hostMac, timeout: "),
              1u);
    EXPECT_TRUE(logged("host peer-mint skipped: no clientMac access token kind=hostMac"));
}

TEST_F(SessionTest, BootstrapResumesTheSavedSessionAndRefreshesARejectedToken) {
    const Device device = signedIn(DeviceKind::clientMac)->state().signedIn()->device;
    auto relaunched = makeController(DeviceKind::clientMac);
    EXPECT_TRUE(bootstrap(*relaunched).empty());
    ASSERT_TRUE(relaunched->state().signedIn());
    EXPECT_EQ(relaunched->state().signedIn()->device, device);

    // A rejected access token is refreshed once and the session resumed in the same attempt.
    const auto oldAccess = itemText(access(DeviceKind::clientMac));
    fault({{"path", "/v1/me"}, {"status", 401}, {"body", ""}, {"count", 1}});
    auto again = makeController(DeviceKind::clientMac);
    EXPECT_TRUE(bootstrap(*again).empty());
    ASSERT_TRUE(again->state().signedIn());
    EXPECT_NE(itemText(access(DeviceKind::clientMac)), oldAccess);
    EXPECT_TRUE(logged("attempting token refresh kind=clientMac"));
}

TEST_F(SessionTest, BootstrapRejectedWithoutARefreshTokenSignsOutWithoutRetrying) {
    signedIn(DeviceKind::clientMac);
    (void)keychain->remove(item(refresh(DeviceKind::clientMac)));
    fault({{"path", "/v1/me"}, {"status", 401}, {"body", ""}});
    auto c = makeController(DeviceKind::clientMac);
    EXPECT_TRUE(bootstrap(*c).empty());
    EXPECT_TRUE(c->state().isIdle());
    EXPECT_FALSE(itemText(access(DeviceKind::clientMac)));
    EXPECT_TRUE(itemText(deviceIdItem(DeviceKind::clientMac)));
    EXPECT_EQ(countRequests("GET /v1/me"), 1u);
    EXPECT_FALSE(run(c->api().me()).ok());  // the bearer token is gone
}

TEST_F(SessionTest, BootstrapRetriesATransientFailureOnTheControllersClock) {
    signedIn(DeviceKind::clientMac);
    fault({{"path", "/v1/me"}, {"status", 503}, {"body", ""}, {"count", 6}});
    auto c = makeController(DeviceKind::clientMac);
    clearRequests();
    const auto pauses = bootstrap(*c);
    EXPECT_EQ(pauses, (std::vector<Duration>{2s, 4s, 8s, 16s, 30s}));
    ASSERT_TRUE(c->state().errorMessage());
    EXPECT_EQ(*c->state().errorMessage(), "Could not restore the saved session: Zorv server returned HTTP 503.");
    EXPECT_EQ(countRequests("GET /v1/me 503"), 6u);
    EXPECT_TRUE(logged("bootstrap transient failure — retry 1/5 in 2s kind=clientMac"));
    EXPECT_TRUE(logged("bootstrap transient failure — retry 5/5 in 30s kind=clientMac"));
    EXPECT_TRUE(itemText(access(DeviceKind::clientMac)));  // a transient failure keeps the session
}

TEST_F(SessionTest, ConcurrentBootstrapCallersShareOneTask) {
    signedIn(DeviceKind::clientMac);
    fault({{"path", "/v1/me"}, {"status", 500}, {"body", "busy"}, {"count", 1}});
    auto c = makeController(DeviceKind::clientMac);
    std::vector<std::string> seenErrors;
    c->addObserver([&](AuthController::Property p) {
        if (p == AuthController::Property::state && c->state().errorMessage())
            seenErrors.push_back(*c->state().errorMessage());
    });
    clearRequests();
    std::vector<Task<void>> both;
    both.push_back(c->bootstrap());
    both.push_back(c->bootstrap());
    EXPECT_EQ(runWithPauses(std::move(both)), std::vector<Duration>{2s});
    EXPECT_TRUE(c->state().signedIn());
    EXPECT_EQ(seenErrors, std::vector<std::string>{"Could not restore the saved session: Zorv server returned HTTP 500: busy"});
    EXPECT_EQ(countRequests("GET /v1/me"), 2u);
    EXPECT_EQ(countLogged("bootstrap awaiting in-flight task kind=clientMac"), 1u);
    EXPECT_EQ(countLogged("bootstrap done kind=clientMac state=signedIn("), 1u);
    EXPECT_FALSE(c->bootstrapInFlight());
}

TEST_F(SessionTest, ARevokedClientDeviceEndsSignedOut) {
    auto account = makeAccount("ada@example.com");
    auto other = makeDevice(account, "clientIOS");
    const std::string id = signedIn(DeviceKind::clientMac)->state().signedIn()->device.id;
    ASSERT_EQ(authorised(port_, other.token, "POST", "/v1/devices/" + id + "/revoke").status, 200);
    auto c = makeController(DeviceKind::clientMac);
    EXPECT_TRUE(bootstrap(*c).empty());
    EXPECT_TRUE(c->state().isIdle());
    EXPECT_FALSE(itemText(access(DeviceKind::clientMac)));
    EXPECT_FALSE(itemText(refresh(DeviceKind::clientMac)));
}

TEST_F(SessionTest, ARevokedHostIsSignedInAgainFromTheClientAppsCredentials) {
    auto client = signedIn(DeviceKind::clientMac);
    const std::string clientToken = *client->currentAccessToken();
    const auto clientRefresh = itemText(refresh(DeviceKind::clientMac));
    const std::string hostId = signedIn(DeviceKind::hostMac)->state().signedIn()->device.id;
    ASSERT_EQ(authorised(port_, clientToken, "POST", "/v1/devices/" + hostId + "/revoke").status, 200);

    auto host = makeController(DeviceKind::hostMac);
    EXPECT_TRUE(bootstrap(*host).empty());
    ASSERT_TRUE(host->state().signedIn());
    const Device& device = host->state().signedIn()->device;
    EXPECT_EQ(device.id, hostId);
    EXPECT_FALSE(device.isAuthRevoked());
    // The client app's tokens were renewed for the re-mint and written back to its items.
    EXPECT_NE(itemText(refresh(DeviceKind::clientMac)), clientRefresh);
    EXPECT_TRUE(refreshWorks(*itemText(refresh(DeviceKind::clientMac))));
    EXPECT_EQ(AuthController::deviceIdClaim(*host->currentAccessToken()), hostId);
    EXPECT_TRUE(run(host->api().me()).ok());
}

TEST_F(SessionTest, LegacySharedItemsMoveToAClientKindButNotToAHost) {
    auto account = makeAccount("ada@example.com");
    putItem("com.zorv.remote.auth", account.token);
    putItem("com.zorv.remote.refresh", account.refreshToken);
    // A host never adopts the shared items; it may use the access item as the client app's
    // credentials to mint tokens of its own, and leaves both items in place.
    auto host = makeController(DeviceKind::hostMac);
    EXPECT_TRUE(bootstrap(*host).empty());
    EXPECT_TRUE(host->state().signedIn());
    EXPECT_TRUE(logged("bootstrap done via=peer-client-credentials kind=hostMac"));
    EXPECT_EQ(itemText("com.zorv.remote.auth"), account.token);
    EXPECT_EQ(itemText("com.zorv.remote.refresh"), account.refreshToken);
    EXPECT_NE(itemText(access(DeviceKind::hostMac)), account.token);

    // A client kind adopts them and deletes the shared items.
    auto c = makeController(DeviceKind::clientMac);
    EXPECT_TRUE(bootstrap(*c).empty());
    ASSERT_TRUE(c->state().signedIn());
    EXPECT_FALSE(itemText("com.zorv.remote.auth"));
    EXPECT_FALSE(itemText("com.zorv.remote.refresh"));
    EXPECT_TRUE(itemText(refresh(DeviceKind::clientMac)));
}

// ---- refresh, TURN and the fresh-token check

TEST_F(SessionTest, ConcurrentRefreshesSpendTheRefreshTokenOnce) {
    auto c = signedIn(DeviceKind::clientMac);
    clearRequests();
    std::optional<std::string> first, second;
    auto refreshInto = [](AuthController& ctl, std::optional<std::string>& out) -> Task<void> {
        out = co_await ctl.refreshAccessTokenIfPossible();
    };
    std::vector<Task<void>> both;
    both.push_back(refreshInto(*c, first));
    both.push_back(refreshInto(*c, second));
    runWithPauses(std::move(both));
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(countRequests("POST /v1/auth/refresh"), 1u);
    EXPECT_TRUE(refreshWorks(*itemText(refresh(DeviceKind::clientMac))));  // not signed out
}

TEST_F(SessionTest, ARotatedRefreshTokenIsKeptWhenSavingTheAccessTokenFails) {
    auto c = signedIn(DeviceKind::clientMac);
    const auto before = itemText(refresh(DeviceKind::clientMac));
    const std::string accessService = access(DeviceKind::clientMac);
    keychain->setBeforeOperation([&](KeychainOperation op, const KeychainQuery& q) {
        if (op == KeychainOperation::update && q.service == accessService)
            keychain->injectFault(KeychainOperation::update, KeychainFault::failWith(KeychainStatus::internalError), 1);
    });
    EXPECT_FALSE(run(c->refreshAccessTokenIfPossible()));
    keychain->setBeforeOperation({});
    const auto after = itemText(refresh(DeviceKind::clientMac));
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_TRUE(refreshWorks(*after));
}

TEST_F(SessionTest, RefreshFailuresAndTheFreshTokenCheck) {
    devbackend::DevBackendOptions options;
    options.accessTokenLifetime = std::chrono::seconds(30);
    startBackend(options);
    auto c = signedIn(DeviceKind::clientMac);
    const auto access0 = c->currentAccessToken();
    // A token expiring within 60 s is refreshed first.
    const auto fresh = run(c->ensureFreshAccessToken());
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, access0);
    // A refused refresh: the caller gets nothing, the items stay; the check falls back to the old token.
    fault({{"path", "/v1/auth/refresh"}, {"status", 401}, {"body", ""}, {"count", 2}});
    const auto refreshItem = itemText(refresh(DeviceKind::clientMac));
    EXPECT_FALSE(run(c->refreshAccessTokenIfPossible()));
    EXPECT_EQ(run(c->ensureFreshAccessToken()), fresh);
    EXPECT_EQ(itemText(refresh(DeviceKind::clientMac)), refreshItem);
    // Nothing to refresh with: the stored token, without a request.
    (void)keychain->remove(item(refresh(DeviceKind::clientMac)));
    auto plain = makeController(DeviceKind::clientMac);
    clearRequests();
    EXPECT_EQ(run(plain->refreshAccessTokenIfPossible()), fresh);
    EXPECT_TRUE(requests().empty());
}

TEST_F(SessionTest, TurnCredentialsRefreshOnceOnA401AndPassOtherFailuresOn) {
    auto c = signedIn(DeviceKind::hostMac);
    const std::string id = c->state().signedIn()->device.id;
    fault({{"path", "/v1/turn/credentials"}, {"status", 401}, {"body", ""}, {"count", 1}});
    clearRequests();
    EXPECT_TRUE(run(c->turnCredentials(id)).ok());
    EXPECT_EQ(countRequests("POST /v1/auth/refresh"), 1u);
    EXPECT_EQ(countRequests("GET /v1/turn/credentials"), 2u);

    fault({{"path", "/v1/turn/credentials"}, {"status", 403}, {"body", "nope"}, {"count", 1}});
    clearRequests();
    auto refused = run(c->turnCredentials(id));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().isBadStatus(403));
    EXPECT_EQ(countRequests("POST /v1/auth/refresh"), 0u);
}

// ---- sign-out

TEST_F(SessionTest, SignOutRevokesOnTheServerAndClearsTheLocalTokens) {
    auto c = signedIn(DeviceKind::hostMac);
    const std::string id = c->state().signedIn()->device.id;
    const auto spent = itemText(refresh(DeviceKind::hostMac));
    // The first revocation is refused: one refresh, then the revocation goes through.
    fault({{"path", "/v1/devices/" + id + "/revoke"}, {"status", 401}, {"body", ""}, {"count", 1}});
    const auto result = run(c->signOut());
    EXPECT_EQ(result, AuthController::SignOutResult::serverConfirmed(1));
    EXPECT_TRUE(result.serverRevocationConfirmed());
    EXPECT_TRUE(c->state().isIdle());
    EXPECT_FALSE(c->currentAccessToken());
    EXPECT_FALSE(itemText(refresh(DeviceKind::hostMac)));
    EXPECT_EQ(itemText(deviceIdItem(DeviceKind::hostMac)), id);  // kept for the next sign-in
    EXPECT_FALSE(refreshWorks(*spent));
    EXPECT_FALSE(run(c->api().me()).ok());
}

TEST_F(SessionTest, SignOutWithoutServerConfirmationWarns) {
    const std::string prefix(AuthErrorText::signOutWarningPrefix);
    struct Case {
        const char* name;
        std::function<void()> setUp;
        AuthController::SignOutResult expected;
        std::size_t revokeRequests;
    };
    const std::vector<Case> cases = {
        {"nothing stored", [] {}, AuthController::SignOutResult::serverConfirmed(0), 0},
        {"refresh token but no device id",
         [this] { putItem(refresh(DeviceKind::hostMac), "orphan"); },
         AuthController::SignOutResult::localOnly(prefix + "Zorv could not identify this registered device."), 0},
        {"server error with an empty body",
         [this] {
             (void)signedIn(DeviceKind::hostMac);
             fault({{"path", "/v1/devices/*"}, {"method", "POST"}, {"status", 500}, {"body", ""}, {"count", 1}});
         },
         AuthController::SignOutResult::localOnly(prefix + "Zorv server returned HTTP 500."), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain = std::make_shared<InMemoryKeychain>();
        identityStore = std::make_shared<DeviceIdentityStore>(keychain, std::nullopt);
        c.setUp();
        auto controller = makeController(DeviceKind::hostMac);
        clearRequests();
        const auto result = run(controller->signOut());
        EXPECT_EQ(result, c.expected);
        if (const auto* local = std::get_if<AuthController::SignOutResult::LocalOnly>(&result.value)) {
            ASSERT_TRUE(controller->state().errorMessage());
            EXPECT_EQ(*controller->state().errorMessage(), local->message);
        } else {
            EXPECT_TRUE(controller->state().isIdle());
        }
        EXPECT_EQ(countRequests("POST /v1/devices/"), c.revokeRequests);
        EXPECT_FALSE(itemText(access(DeviceKind::hostMac)));
        EXPECT_FALSE(itemText(refresh(DeviceKind::hostMac)));
        // The bearer token is gone from the backend client too, even where the server never
        // revoked it (the access token of the failed revocation is still valid there).
        EXPECT_FALSE(controller->currentAccessToken());
        auto me = run(controller->api().me());
        ASSERT_FALSE(me.ok());
        EXPECT_EQ(me.error().kind, ZorvAPIError::Kind::unauthorised);
    }
}

TEST_F(SessionTest, EndingAfterAnUnrecoverableRejectionMakesNoRequest) {
    auto c = signedIn(DeviceKind::clientMac);
    clearRequests();
    run(c->endSessionAfterUnrecoverableAuth());
    EXPECT_TRUE(c->state().isIdle());
    EXPECT_FALSE(c->currentAccessToken());
    EXPECT_TRUE(requests().empty());
}

// ---- host credentials from the client app

TEST_F(SessionTest, AHostTokenOfAnotherAccountIsDiscardedAndTheClientAppsAccountTakesOver) {
    signedIn(DeviceKind::hostMac, "ada@example.com");
    auto bob = makeAccount("bob@example.com");
    auto bobsClient = makeDevice(bob, "clientMac");
    putItem(access(DeviceKind::clientMac), bobsClient.token);
    putItem(refresh(DeviceKind::clientMac), bobsClient.refreshToken);

    auto host = makeController(DeviceKind::hostMac);
    EXPECT_TRUE(bootstrap(*host).empty());
    ASSERT_TRUE(host->state().signedIn());
    EXPECT_EQ(host->state().signedIn()->user.id, bob.userId);
    EXPECT_EQ(host->state().signedIn()->device.userId, bob.userId);
    EXPECT_EQ(AuthController::userIdClaim(*host->currentAccessToken()), bob.userId);
    EXPECT_TRUE(logged("host/client user divergence — discarding stale hostMac token kind=hostMac"));
    EXPECT_TRUE(logged("bootstrap done via=peer-after-cross-account kind=hostMac"));
    EXPECT_EQ(itemText(access(DeviceKind::clientMac)), bobsClient.token);  // the client app's item untouched
}

// ---- trust re-establishment: the host's own credentials stay until new ones are stored

class TrustReEstablishmentTest : public SessionTest {
protected:
    // A signed-in host (the account's first device, trusted) and what it holds.
    void SetUp() override {
        SessionTest::SetUp();
        host = signedIn(DeviceKind::hostMac);
        hostDeviceId = host->state().signedIn()->device.id;
        account = TestAccount{host->state().signedIn()->user.id, {}, {}};
        before = stored();
    }
    // The client app on the same machine, signed in to the account: its tokens in its items.
    TestAccount installClientApp() {
        auto client = makeAccount("ada@example.com");
        putItem(access(DeviceKind::clientMac), client.token);
        putItem(refresh(DeviceKind::clientMac), client.refreshToken);
        return client;
    }
    std::array<std::optional<std::string>, 3> stored() const {
        return {itemText(access(DeviceKind::hostMac)), itemText(refresh(DeviceKind::hostMac)),
                itemText(deviceIdItem(DeviceKind::hostMac))};
    }
    // Whether the backend client still speaks as the host with its own token.
    bool speaksAsTheHost() {
        auto me = run(host->api().me());
        return me.ok() && host->currentAccessToken() == before[0];
    }

    std::shared_ptr<AuthController> host;
    std::string hostDeviceId;
    TestAccount account;
    std::array<std::optional<std::string>, 3> before;
};

TEST_F(TrustReEstablishmentTest, WithoutTheClientAppTheHostKeepsItsSignIn) {
    EXPECT_FALSE(run(host->reestablishHostDeviceTrust()));
    EXPECT_TRUE(logged("host peer-mint skipped: no clientMac access token kind=hostMac"));
    EXPECT_TRUE(logged("host trust re-establishment failed kind=hostMac"));
    EXPECT_EQ(stored(), before);
    ASSERT_TRUE(host->state().signedIn());
    EXPECT_EQ(host->state().signedIn()->device.id, hostDeviceId);
    EXPECT_TRUE(speaksAsTheHost());

    // A client kind has nothing to re-establish and touches nothing.
    auto client = makeController(DeviceKind::clientMac);
    const auto calls = keychain->callCount(KeychainOperation::copy);
    EXPECT_FALSE(run(client->reestablishHostDeviceTrust()));
    EXPECT_EQ(keychain->callCount(KeychainOperation::copy), calls);
}

TEST_F(TrustReEstablishmentTest, ADeviceStillPendingIsDeclinedAndShownPending) {
    const auto client = installClientApp();
    ASSERT_EQ(authorised(port_, client.token, "PATCH", "/v1/devices/" + hostDeviceId + "/trust",
                         json{{"trustStatus", "pending"}}.dump())
                  .status,
              200);
    clearRequests();
    EXPECT_FALSE(run(host->reestablishHostDeviceTrust()));
    EXPECT_TRUE(logged("host peer-mint declined: device still pending kind=hostMac id=" + hostDeviceId));
    // No tokens are issued for a device the backend does not trust; the host keeps its own.
    EXPECT_EQ(countRequests("POST /v1/devices/" + hostDeviceId + "/tokens"), 0u);
    EXPECT_EQ(stored(), before);
    ASSERT_TRUE(host->state().signedIn());
    EXPECT_EQ(host->state().signedIn()->device.id, hostDeviceId);
    EXPECT_EQ(host->state().signedIn()->device.trustStatus, DeviceTrustStatus::pending);
    EXPECT_TRUE(speaksAsTheHost());
}

TEST_F(TrustReEstablishmentTest, NewTokensReplaceTheHostsOwnOnlyOnceIssued) {
    installClientApp();
    // The token issue fails: nothing of the host's was dropped on the way.
    fault({{"path", "/v1/devices/" + hostDeviceId + "/tokens"}, {"method", "POST"}, {"status", 500}, {"count", 1}});
    EXPECT_FALSE(run(host->reestablishHostDeviceTrust()));
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(speaksAsTheHost());

    // Issued: the host's items hold the new tokens of the same device.
    EXPECT_TRUE(run(host->reestablishHostDeviceTrust()));
    const auto after = stored();
    ASSERT_TRUE(after[0] && after[1]);
    EXPECT_NE(after[0], before[0]);
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(after[2], hostDeviceId);
    EXPECT_EQ(host->currentAccessToken(), after[0]);
    EXPECT_EQ(AuthController::deviceIdClaim(*after[0]), hostDeviceId);
    EXPECT_TRUE(logged("host trust re-established kind=hostMac"));
}

}  // namespace
}  // namespace zorv::testing
