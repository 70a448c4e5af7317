#pragma once
// AuthController: the account session of one device kind. It knows whether the user is signed in,
// holds the account and this device's registration, keeps the kind's access token, refresh token
// and registered device id in the keychain, and keeps the backend client's bearer token in step
// with the stored access token. The host makes one for "hostMac"; a client app on the same machine
// keeps its own items under its own kind.
//
// Owned by the host runtime (make it with std::make_shared: the launch bootstrap holds it weakly
// while it waits between attempts). Lives on one single-threaded executor: every member is called
// there, observers are told there, and callers keep the controller alive while they await one of
// its operations. The backend client may live on another executor; its calls are awaited.
//
// Sign-ins, the bootstrap, refreshes and the host's credential steps may interleave at any wait;
// the last write to the stores, the bearer token and the state wins. Two exceptions: concurrent
// bootstrap() callers share one task, and token refreshes run one at a time (a second caller with
// the same refresh token awaits the refresh in flight, because spending a rotating refresh token
// twice would sign the device out).
//
// The operations are split by concern over several files: AuthController.cpp (state, stores,
// observation), AuthControllerSignIn.cpp, AuthControllerRegistration.cpp,
// AuthControllerDeviceTokens.cpp, AuthControllerTokens.cpp (refresh, TURN, sign-out),
// AuthControllerBootstrap.cpp and AuthControllerHostCredentials.cpp.
//
// In the coroutines, an awaited value is always named before it is tested: g++ 12 miscompiles some
// `if (co_await f())` conditions (the resumed frame traps).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Platform/BlockingPool.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "ZorvShared/Account/AuthControllerSupport.hpp"
#include "ZorvShared/Account/AuthError.hpp"
#include "ZorvShared/Account/DeviceDescriptorReader.hpp"
#include "ZorvShared/Account/DeviceIdentityStore.hpp"
#include "ZorvShared/Account/TokenShadow.hpp"
#include "ZorvShared/Account/TokenStore.hpp"

namespace zorv {

class AsyncLatch;

// What one controller works with besides the backend client. The program's composition root makes
// one keychain, one shadow and one identity store and hands the same ones to every controller.
struct AuthControllerEnvironment {
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<TokenShadow> shadow;
    std::optional<std::string> accessGroup;
    // Retry pauses of the launch bootstrap, the registration health cooldown and token expiry.
    std::shared_ptr<Clock> clock;
    // Deadlines of guarded keychain calls (the system clock when absent).
    std::shared_ptr<Clock> keychainGuardClock;
    // Where guarded keychain calls run (the process's pool when absent).
    BlockingPool* pool = nullptr;
    std::shared_ptr<DeviceIdentityStore> identityStore;
    // What this device tells the backend about itself (DeviceDescriptorReader when absent).
    std::function<DeviceDescriptor(DeviceKind)> describeDevice;
};

class AuthController : public AuthControllerSupport, public std::enable_shared_from_this<AuthController> {
public:
    // The session state. Every assignment is announced, also of an equal value.
    struct State {
        struct Idle {};
        struct SigningIn {};
        struct SignedIn {
            User user;
            Device device;
        };
        // `message` is the controller's account of the failure (its log shows it, the server's
        // answer included); `shown` is what the account page, the tray and the sign-in sheet show of
        // it (BackendFailureWords), the message itself when nothing else is given.
        struct Error {
            std::string message;
            std::string shown;
        };
        std::variant<Idle, SigningIn, SignedIn, Error> value;

        static State idle() { return {Idle{}}; }
        static State signingIn() { return {SigningIn{}}; }
        static State signedIn(User user, Device device) { return {SignedIn{std::move(user), std::move(device)}}; }
        static State error(std::string message, std::string shown = {}) {
            if (shown.empty()) shown = message;
            return {Error{std::move(message), std::move(shown)}};
        }

        bool isIdle() const { return std::holds_alternative<Idle>(value); }
        bool isSigningIn() const { return std::holds_alternative<SigningIn>(value); }
        bool isError() const { return std::holds_alternative<Error>(value); }
        const SignedIn* signedIn() const { return std::get_if<SignedIn>(&value); }
        const std::string* errorMessage() const;
        // What a person reads of the failure.
        const std::string* shownError() const;
        AuthStateSummary summary() const;
    };
    using SignOutResult = zorv::SignOutResult;
    using EmailOTPVerifyOutcome = zorv::EmailOTPVerifyOutcome;

    // The observable properties; observers hear which one changed.
    enum class Property { state, bootstrapTask, reportedStaleDeviceIds, lastCacheMissRePOSTAt };
    using Observer = std::function<void(Property)>;
    using ObserverId = std::uint64_t;

    static constexpr double accessTokenLeewaySeconds = 60;
    static constexpr Duration registrationCooldown = std::chrono::seconds(300);
    static const std::vector<Duration>& bootstrapRetryDelays();  // 2, 4, 8, 16, 30 s

    AuthController(Executor executor, std::shared_ptr<ZorvAPIClient> api, DeviceKind kind,
                   AuthControllerEnvironment environment);
    ~AuthController();
    AuthController(const AuthController&) = delete;
    AuthController& operator=(const AuthController&) = delete;

    // ---- observable state
    const State& state() const { return state_; }
    bool bootstrapInFlight() const { return bootstrapLatch_ != nullptr; }
    const std::set<std::string>& reportedStaleDeviceIds() const { return reportedStaleDeviceIds_; }
    const std::optional<WallTime>& lastCacheMissRePOSTAt() const { return lastCacheMissRePOSTAt_; }
    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    ZorvAPIClient& api() const { return *api_; }
    const std::shared_ptr<ZorvAPIClient>& apiClient() const { return api_; }
    DeviceKind deviceKind() const { return kind_; }
    std::string accessTokenStoreService() const { return AuthControllerSupport::accessTokenStoreService(kind_); }
    using AuthControllerSupport::accessTokenStoreService;
    using AuthControllerSupport::refreshTokenStoreService;

    // The stored access token (keychain, else the in-process copies). Synchronous: reads the
    // keychain on the caller's thread.
    std::optional<std::string> currentAccessToken();

    // ---- launch and session upkeep
    // Restores the saved session; concurrent callers share one task, which retries failures other
    // than a rejection of the credentials after 2, 4, 8, 16 and 30 s. Never fails: see state().
    Task<void> bootstrap();
    Task<std::optional<std::string>> refreshAccessTokenIfPossible();
    // The access token, refreshed first when it is missing or expires within 60 s.
    Task<std::optional<std::string>> ensureFreshAccessToken();
    // TURN credentials; an expired access token (401) is refreshed once and the call repeated.
    Task<APIResult<TurnCredentials>> turnCredentials(std::string deviceId);
    Task<SignOutResult> signOut();
    Task<void> endSessionAfterUnrecoverableAuth();
    // Host kinds only: takes the client app's credentials again after the host device lost trust.
    // The host's own tokens and device id stay until the mint has stored new ones, so a failure, or
    // a stop in the middle, leaves the host signed in as it was. A device that comes back still not
    // trusted is a failure: no tokens are issued for it, and the signed-in device shows its trust.
    Task<bool> reestablishHostDeviceTrust();
    // Re-checks the registered device and registers again when the backend lost it; a change of
    // the device's trust on the backend reaches the signed-in state. Nothing when not signed in;
    // otherwise the device to go on using.
    Task<std::optional<Device>> verifyDeviceRegistrationHealth();

    // ---- interactive sign-in
    Task<void> signInWithApple(std::string identityToken, std::optional<std::string> authorizationCode,
                               std::optional<std::string> fullName);
    Task<void> signInWithGoogle(std::string idToken);
    // Has a code mailed; the backend's failure is returned unchanged. The state is not touched.
    Task<APIResult<ZorvAPIClient::EmailOTPRequestResponse>> requestEmailOTP(std::string email);
    Task<EmailOTPVerifyOutcome> verifyEmailOTP(std::string requestId, std::string code);

    // The controller's refusals, worded like backend answers.
    static ZorvAPIError missingRefreshTokenRefusal();  // 401 {"error":"missing_refresh_token"}
    static ZorvAPIError deviceTokenRequiredRefusal();  // 403 {"error":"device_token_required"}
    static ZorvAPIError refreshBindFailedRefusal();    // 403 {"error":"refresh_bind_failed"}
    static ZorvAPIError deviceAuthRevokedRefusal();    // 403 device_auth_revoked

    // A failure as the log names it. The refusals above but the last are made here, from answers
    // the server gave with success: the log says what was found ("auth.missing_refresh_token",
    // "refused here: the server's sign-in answer had no refresh token"), never a status the server
    // did not send. Any other failure: classifyAuthError and the failure's description.
    static std::string logClassification(const AuthError& error);
    static std::string logDescription(const AuthError& error);

private:
    struct RefreshFlight;

    // ---- state and helpers (AuthController.cpp)
    void setState(State state);
    void setReportedStaleDeviceIds(std::set<std::string> ids, bool inPlace);
    void setLastCacheMissRePOSTAt(std::optional<WallTime> at);
    void setBootstrapLatch(std::shared_ptr<AsyncLatch> latch);
    void notify(Property property);
    Task<void> setBearer(std::optional<std::string> token);
    std::string baseURLText() const;
    std::string kindText() const;
    static std::optional<std::string> textOf(const std::optional<SecretBytes>& bytes);
    std::shared_ptr<TokenStore> makeStore(std::string service) const;
    Task<std::optional<std::string>> guardedTokenLoad(std::shared_ptr<TokenStore> store, std::string label);
    Task<void> guardedTokenSave(std::shared_ptr<TokenStore> store, std::string token, std::string label);
    Task<void> guardedTokenClear(std::shared_ptr<TokenStore> store, std::string label);
    BlockingPool& pool() const;
    Clock& guardClock() const;

    // ---- sign-in (AuthControllerSignIn.cpp)
    Task<void> signInWithProvider(std::string operation, std::function<Task<APIResult<AuthResponse>>()> call);
    Task<AuthResult<void>> finalize(AuthResponse response);

    // ---- registration (AuthControllerRegistration.cpp)
    // What a registration does with this device's stored id and refresh token: reuse them, or set
    // them aside and register as a device that has none (the trust re-establishment), leaving both
    // in the keychain for the caller to replace once it has new credentials.
    enum class StoredRegistration { reuse, setAside };
    Task<AuthResult<Device>> ensureDeviceRegistered(std::optional<std::string> signInRefresh,
                                                    StoredRegistration stored = StoredRegistration::reuse);
    Task<AuthResult<Device>> registerDevice(const DeviceIdentity& identity, const DeviceDescriptor& descriptor,
                                            std::optional<std::string> refreshInHand, StoredRegistration stored);
    // Keeps the registered id; a keychain failure is logged, the registration still stands.
    void saveRegisteredDeviceId(const std::string& deviceId);
    std::optional<std::string> currentRegisteredDeviceId();

    // ---- device-bound tokens (AuthControllerDeviceTokens.cpp)
    Task<AuthResult<void>> ensureDeviceBoundAccessToken(const Device& device,
                                                        std::optional<std::string> signInRefresh);
    Task<AuthResult<void>> rotateToDeviceBoundAccess(std::string deviceId, std::string refreshToken);
    // Saves a refresh answer's rotated refresh token; true (and the access token saved and in use)
    // when the answer's access token is bound to the device.
    Task<AuthResult<bool>> keepRotation(ZorvAPIClient::RefreshResponse answer, std::string deviceId);
    Task<AuthResult<void>> attachRefreshToDevice(std::string deviceId, std::string refreshToken,
                                                 std::string context);
    Task<AuthResult<void>> persistDeviceSessionTokens(ZorvAPIClient::DeviceSessionTokens tokens);
    static bool isBoundTo(const std::string& token, const std::string& deviceId);

    // ---- refresh and sign-out (AuthControllerTokens.cpp)
    Task<AuthResult<void>> refreshTokens(std::string refresh);
    Task<AuthResult<void>> sendRefresh(std::string refresh);
    Task<SignOutResult> revokeServerRefreshCredentialsForCurrentDevice();
    void clearLocalAuthArtifacts();

    // ---- launch bootstrap (AuthControllerBootstrap.cpp)
    static Task<void> runBootstrapTask(std::weak_ptr<AuthController> weak, std::shared_ptr<AsyncLatch> done,
                                       CancelToken cancel);
    Task<void> performBootstrap();
    Task<void> migrateLegacySharedTokensIfNeeded();
    Task<AuthResult<void>> resumeSignedInSession();
    Task<void> handleBootstrapFailure(const AuthError& error);

    // ---- host credentials (AuthControllerHostCredentials.cpp)
    Task<bool> bootstrapHostFromPeerCredentialsIfNeeded();
    Task<bool> discardStaleCrossAccountHostTokenIfNeeded(std::string hostAccess);
    Task<bool> recoverHostFromAuthRevokedIfNeeded(const AuthError& error);
    Task<AuthResult<void>> refreshPeerAccessForRevokedRebind(std::shared_ptr<TokenStore> peerAccessStore,
                                                             std::shared_ptr<TokenStore> peerRefreshStore);
    // Signs the host in from the client app's credentials (steps 3 to 14 of the mint, with its
    // failure handling); false when it did not. With StoredRegistration::setAside the host's own
    // credentials stay in force until new ones are stored, a device that comes back untrusted is
    // declined, and a failure hands the backend client back the host's own token.
    Task<bool> mintFromPeerCredentials(StoredRegistration stored);
    // True: minted; false: declined (the device is still not trusted).
    Task<AuthResult<bool>> runPeerMint(std::shared_ptr<TokenStore> peerAccessStore,
                                       std::shared_ptr<TokenStore> peerRefreshStore, std::string peerAccess,
                                       StoredRegistration stored);

    const Executor executor_;
    const std::shared_ptr<ZorvAPIClient> api_;
    const DeviceKind kind_;
    AuthControllerEnvironment env_;
    const Logger log_;

    std::shared_ptr<TokenStore> tokenStore_;
    std::shared_ptr<TokenStore> refreshStore_;
    std::shared_ptr<TokenStore> deviceStore_;
    std::shared_ptr<TokenStore> legacyDeviceStore_;
    std::shared_ptr<TokenStore> legacyAccessTokenStore_;
    std::shared_ptr<TokenStore> legacyRefreshTokenStore_;

    State state_ = State::idle();
    std::set<std::string> reportedStaleDeviceIds_;
    std::optional<WallTime> lastCacheMissRePOSTAt_;

    std::shared_ptr<AsyncLatch> bootstrapLatch_;  // set while one bootstrap task is in flight
    TaskHandle bootstrapTask_;
    std::shared_ptr<RefreshFlight> refreshInFlight_;

    std::map<ObserverId, Observer> observers_;
    ObserverId nextObserverId_ = 1;
};

}  // namespace zorv
