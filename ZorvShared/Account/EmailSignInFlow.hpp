#pragma once
// EmailSignInFlow: the two-step sign-in with a code mailed to the user (address, then six digits),
// as a model without any toolkit: the dialog that shows it only draws the State and forwards the
// user's input. EmailOTPCodeInput: the code field's cleaning and the recognition of the account
// controller's verification failures.
//
// Ownership: the presenter makes one flow per opened dialog with make() and keeps it while the
// dialog is open; a request or verification in flight keeps the flow alive until it returns, and
// still calls onFinish when it signs the user in after the dialog has closed.
// Threads: every member runs on the executor of the account controller it drives; onChange and
// onFinish are called there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "ZorvShared/Account/AuthControllerSupport.hpp"

namespace zorv {

class AuthController;

// What the flow needs of an account controller.
class EmailSignInAuth {
public:
    virtual ~EmailSignInAuth() = default;
    virtual bool isSigningIn() const = 0;
    virtual Task<APIResult<ZorvAPIClient::EmailOTPRequestResponse>> requestEmailOTP(std::string email) = 0;
    virtual Task<EmailOTPVerifyOutcome> verifyEmailOTP(std::string requestId, std::string code) = 0;
    // The backend's base URL, for the network failure texts.
    virtual std::string baseURL() const = 0;
};

class AuthControllerEmailSignIn final : public EmailSignInAuth {
public:
    explicit AuthControllerEmailSignIn(std::shared_ptr<AuthController> controller)
        : controller_(std::move(controller)) {}
    bool isSigningIn() const override;
    Task<APIResult<ZorvAPIClient::EmailOTPRequestResponse>> requestEmailOTP(std::string email) override;
    Task<EmailOTPVerifyOutcome> verifyEmailOTP(std::string requestId, std::string code) override;
    std::string baseURL() const override;

private:
    std::shared_ptr<AuthController> controller_;
};

namespace EmailOTPCodeInput {
// The first six characters whose numeric value is a whole number from 0 to 9, as ASCII digits
// (digits of other scripts and full-width digits included); everything else is dropped.
std::string normalizedCode(std::string_view text);
// A failure text that means a wrong code: "unauthorised", "unauthorized", "invalid_code", "401".
bool isInvalidVerificationError(std::string_view text);
// A failure text that means an expired code: "expired_code", "410".
bool isExpiredVerificationError(std::string_view text);
}  // namespace EmailOTPCodeInput

class EmailSignInFlow : public std::enable_shared_from_this<EmailSignInFlow> {
public:
    enum class Step { enterEmail, enterCode };

    struct State {
        Step step = Step::enterEmail;
        std::string email;
        std::string code;
        std::optional<std::string> requestId;
        std::optional<WallTime> expiresAt;
        std::optional<std::int64_t> remainingRequests;
        bool inFlight = false;
        std::optional<std::string> errorMessage;
        std::optional<WallTime> resendAvailableAt;
        // The account controller is signing in (read whenever the state is published).
        bool authSigningIn = false;
        bool operator==(const State&) const = default;
    };

    static constexpr Duration kResendCooldown = std::chrono::seconds(30);
    // The words of a refused code that empty the code field.
    static constexpr std::string_view kWrongCodeText = "That code isn't right. Double-check and try again.";
    static constexpr std::string_view kExpiredCodeText = "This code has expired. Request a new one.";

    static std::shared_ptr<EmailSignInFlow> make(std::shared_ptr<EmailSignInAuth> auth, std::shared_ptr<Clock> clock,
                                                 std::function<void()> onFinish);
    EmailSignInFlow(const EmailSignInFlow&) = delete;
    EmailSignInFlow& operator=(const EmailSignInFlow&) = delete;

    State state() const;
    // Told after every change of the state.
    std::function<void()> onChange;

    // The fields as the user edits them; the code is cleaned on every edit.
    void setEmail(std::string email);
    void setCode(std::string code);
    // Continue / Return in the address field (resend false), and the resend button (resend true).
    Task<void> requestCode(bool resend);
    // Verify / Return in the code field.
    Task<void> verifyCode();
    // "Change email": back to the address, keeping it.
    void changeEmail();
    // "Cancel": finishes without touching anything else.
    void cancel();

    // ---- what the dialog shows, from a state and the time of drawing
    static bool isValidEmail(std::string_view text);
    static std::string expiryDisplay(double seconds);
    static std::string resendLabel(double cooldownRemaining, bool inFlight);
    // The expiry line: empty without a code; "Code expires in …" or the expired wording.
    static std::string expiryLine(const State& state, WallTime now);
    static bool codeExpired(const State& state, WallTime now);
    static double cooldownRemaining(const State& state, WallTime now);
    static bool canContinue(const State& state);
    static bool canVerify(const State& state);
    static bool canResend(const State& state, WallTime now);
    static std::string title(Step step);

private:
    EmailSignInFlow(std::shared_ptr<EmailSignInAuth> auth, std::shared_ptr<Clock> clock, std::function<void()> onFinish);
    void changed();

    std::shared_ptr<EmailSignInAuth> auth_;
    std::shared_ptr<Clock> clock_;
    std::function<void()> onFinish_;
    State state_;
};

}  // namespace zorv
