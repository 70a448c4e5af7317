// The account controller's state, stores, observation and the small helpers every flow uses.

#include "ZorvShared/Account/AuthController.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/AsyncLatch.hpp"
#include "ZorvShared/Account/KeychainHangGuard.hpp"

namespace zorv {

namespace asio = boost::asio;

const std::string* AuthController::State::errorMessage() const {
    const auto* e = std::get_if<Error>(&value);
    return e ? &e->message : nullptr;
}

const std::string* AuthController::State::shownError() const {
    const auto* e = std::get_if<Error>(&value);
    return e ? &e->shown : nullptr;
}

AuthStateSummary AuthController::State::summary() const {
    if (isSigningIn()) return AuthStateSummary::signingIn();
    if (const auto* m = errorMessage()) return AuthStateSummary::error(*m);
    if (const auto* s = signedIn()) return AuthStateSummary::signedIn(s->user.id, s->device.id, s->device.kind);
    return AuthStateSummary::idle();
}

const std::vector<Duration>& AuthController::bootstrapRetryDelays() {
    static const std::vector<Duration> delays = {std::chrono::seconds(2), std::chrono::seconds(4),
                                                 std::chrono::seconds(8), std::chrono::seconds(16),
                                                 std::chrono::seconds(30)};
    return delays;
}

AuthController::AuthController(Executor executor, std::shared_ptr<ZorvAPIClient> api, DeviceKind kind,
                               AuthControllerEnvironment environment)
    : executor_(std::move(executor)),
      api_(std::move(api)),
      kind_(kind),
      env_(std::move(environment)),
      log_("com.zorv.remote.auth", "controller") {
    if (!env_.shadow) env_.shadow = std::make_shared<TokenShadow>();
    if (!env_.clock) env_.clock = std::make_shared<SystemClock>();
    if (!env_.describeDevice) env_.describeDevice = [](DeviceKind k) { return DeviceDescriptorReader::describe(k); };
    if (!env_.identityStore) env_.identityStore = std::make_shared<DeviceIdentityStore>(env_.keychain, env_.accessGroup);
    auto stores = makeStores(kind_, env_.keychain, env_.shadow, env_.accessGroup);
    tokenStore_ = std::move(stores.tokenStore);
    refreshStore_ = std::move(stores.refreshStore);
    deviceStore_ = std::move(stores.deviceStore);
    legacyDeviceStore_ = std::move(stores.legacyDeviceStore);
    legacyAccessTokenStore_ = makeStore(std::string(legacyAccessTokenService));
    legacyRefreshTokenStore_ = makeStore(std::string(legacyRefreshTokenService));
}

AuthController::~AuthController() = default;

// ---- observation

AuthController::ObserverId AuthController::addObserver(Observer observer) {
    const ObserverId id = nextObserverId_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void AuthController::removeObserver(ObserverId id) { observers_.erase(id); }

void AuthController::notify(Property property) {
    // An observer may add or remove observers while it is told.
    auto copy = observers_;
    for (auto& [id, observer] : copy) {
        if (observers_.count(id)) observer(property);
    }
}

void AuthController::setState(State state) {
    state_ = std::move(state);
    notify(Property::state);
}

void AuthController::setReportedStaleDeviceIds(std::set<std::string> ids, bool inPlace) {
    // Changing the set in place always tells observers; assigning tells them only of a real change.
    if (!inPlace && ids == reportedStaleDeviceIds_) return;
    reportedStaleDeviceIds_ = std::move(ids);
    notify(Property::reportedStaleDeviceIds);
}

void AuthController::setLastCacheMissRePOSTAt(std::optional<WallTime> at) {
    if (at == lastCacheMissRePOSTAt_) return;
    lastCacheMissRePOSTAt_ = at;
    notify(Property::lastCacheMissRePOSTAt);
}

void AuthController::setBootstrapLatch(std::shared_ptr<AsyncLatch> latch) {
    if (latch == bootstrapLatch_) return;
    bootstrapLatch_ = std::move(latch);
    notify(Property::bootstrapTask);
}

// ---- stores and helpers

std::shared_ptr<TokenStore> AuthController::makeStore(std::string service) const {
    return std::make_shared<TokenStore>(std::move(service), env_.keychain, env_.shadow, env_.accessGroup);
}

std::optional<std::string> AuthController::textOf(const std::optional<SecretBytes>& bytes) {
    if (!bytes) return std::nullopt;
    return bytes->copyString();
}

std::optional<std::string> AuthController::currentAccessToken() { return textOf(tokenStore_->load()); }

std::string AuthController::baseURLText() const { return api_->baseURL().text(); }

std::string AuthController::kindText() const { return std::string(enumName(kind_)); }

BlockingPool& AuthController::pool() const { return env_.pool ? *env_.pool : BlockingPool::shared(); }

Clock& AuthController::guardClock() const {
    return env_.keychainGuardClock ? *env_.keychainGuardClock : detail::keychainGuardSystemClock();
}

Task<void> AuthController::setBearer(std::optional<std::string> token) {
    // The client's token belongs to its executor; hop there when it is not ours.
    const Executor current = co_await asio::this_coro::executor;
    if (current == api_->executor()) {
        api_->setToken(std::move(token));
        co_return;
    }
    auto api = api_;
    // Named first: g++ 12 mishandles a lambda temporary written inside a co_await expression.
    auto assign = [api, token]() -> Task<void> {
        api->setToken(token);
        co_return;
    };
    co_await asio::co_spawn(api_->executor(), assign, asio::use_awaitable);
}

Task<std::optional<std::string>> AuthController::guardedTokenLoad(std::shared_ptr<TokenStore> store,
                                                                  std::string label) {
    auto body = [store] { return store->load(); };
    const std::string guardLabel = "ensureDevice." + label + "." + kindText();
    auto result = co_await withKeychainHangGuard(guardLabel, keychainHangGuardTimeout, body, guardClock(), pool());
    if (!result.ok()) {
        log_.error("ensureDevice {} read STALLED kind={} error={}", pub(label), pub(kindText()),
                   pub(result.error().description()));
        co_return std::nullopt;
    }
    co_return textOf(*result);
}

Task<void> AuthController::guardedTokenSave(std::shared_ptr<TokenStore> store, std::string token, std::string label) {
    auto body = [store, token] { return store->save(token); };
    const std::string guardLabel = "ensureDevice." + label + "." + kindText();
    auto result = co_await withKeychainHangGuard(guardLabel, keychainHangGuardTimeout, body, guardClock(), pool());
    if (!result.ok()) {
        log_.error("ensureDevice {} write STALLED kind={} error={}", pub(label), pub(kindText()),
                   pub(result.error().description()));
    } else if (!result->ok()) {
        log_.error("ensureDevice {} write STALLED kind={} error={}", pub(label), pub(kindText()),
                   pub(result->error().description()));
    }
}

Task<void> AuthController::guardedTokenClear(std::shared_ptr<TokenStore> store, std::string label) {
    auto body = [store] { return store->clear(); };
    const std::string guardLabel = "ensureDevice." + label + "." + kindText();
    auto result = co_await withKeychainHangGuard(guardLabel, keychainHangGuardTimeout, body, guardClock(), pool());
    if (!result.ok()) {
        log_.error("ensureDevice {} clear STALLED kind={} error={}", pub(label), pub(kindText()),
                   pub(result.error().description()));
    }
}

// ---- the controller's own refusals

ZorvAPIError AuthController::missingRefreshTokenRefusal() {
    return ZorvAPIError::badStatus(401, std::string(R"({"error":"missing_refresh_token"})"));
}
ZorvAPIError AuthController::deviceTokenRequiredRefusal() {
    return ZorvAPIError::badStatus(403, std::string(R"({"error":"device_token_required"})"));
}
ZorvAPIError AuthController::refreshBindFailedRefusal() {
    return ZorvAPIError::badStatus(403, std::string(R"({"error":"refresh_bind_failed"})"));
}
ZorvAPIError AuthController::deviceAuthRevokedRefusal() {
    return ZorvAPIError::badStatus(403, std::string("device_auth_revoked"));
}

namespace {

struct OwnRefusal {
    ZorvAPIError error;
    const char* classification;
    const char* description;
};

// The controller's own refusal that `error` is, if any.
const OwnRefusal* ownRefusal(const AuthError& error) {
    static const OwnRefusal refusals[] = {
        {AuthController::missingRefreshTokenRefusal(), "auth.missing_refresh_token",
         "refused here: the server's sign-in answer had no refresh token"},
        {AuthController::deviceTokenRequiredRefusal(), "auth.device_token_required",
         "refused here: the server's answers gave no access token bound to this device"},
        {AuthController::refreshBindFailedRefusal(), "auth.refresh_bind_failed",
         "refused here: the server answered ok=false to binding the refresh token to this device"},
    };
    const ZorvAPIError* api = error.apiError();
    if (!api) return nullptr;
    for (const auto& refusal : refusals)
        if (*api == refusal.error) return &refusal;
    return nullptr;
}

}  // namespace

std::string AuthController::logClassification(const AuthError& error) {
    if (const auto* own = ownRefusal(error)) return own->classification;
    return classifyAuthError(error.failure());
}

std::string AuthController::logDescription(const AuthError& error) {
    if (const auto* own = ownRefusal(error)) return own->description;
    return error.description();
}

}  // namespace zorv
