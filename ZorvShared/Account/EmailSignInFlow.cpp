#include "ZorvShared/Account/EmailSignInFlow.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ZorvShared/Account/AuthController.hpp"
#include "ZorvShared/Account/BackendFailureWords.hpp"
#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv {

bool AuthControllerEmailSignIn::isSigningIn() const { return controller_->state().isSigningIn(); }

Task<APIResult<ZorvAPIClient::EmailOTPRequestResponse>> AuthControllerEmailSignIn::requestEmailOTP(std::string email) {
    auto controller = controller_;
    auto answer = co_await controller->requestEmailOTP(std::move(email));
    co_return answer;
}

Task<EmailOTPVerifyOutcome> AuthControllerEmailSignIn::verifyEmailOTP(std::string requestId, std::string code) {
    auto controller = controller_;
    auto outcome = co_await controller->verifyEmailOTP(std::move(requestId), std::move(code));
    co_return outcome;
}

std::string AuthControllerEmailSignIn::baseURL() const { return controller_->api().baseURL().text(); }

namespace {

bool emailContains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

std::string emailCleaned(std::string_view text) {
    return unicode::lowercased(unicode::trimBlanksAndLineBreaks(text));
}

double emailSecondsBetween(WallTime from, WallTime to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

namespace EmailOTPCodeInput {

std::string normalizedCode(std::string_view text) {
    std::string digits;
    for (std::size_t at = 0; at < text.size() && digits.size() < 6;) {
        const auto cp = unicode::codePointAt(text, at);
        at += cp.length;
        if (!cp.valid) continue;
        const double value = u_getNumericValue(static_cast<UChar32>(cp.value));
        if (value == U_NO_NUMERIC_VALUE || value != std::floor(value) || value < 0 || value > 9) continue;
        digits.push_back(static_cast<char>('0' + static_cast<int>(value)));
    }
    return digits;
}

bool isInvalidVerificationError(std::string_view text) {
    const std::string lower = unicode::lowercased(text);
    return emailContains(lower, "unauthorised") || emailContains(lower, "unauthorized") ||
           emailContains(lower, "invalid_code") || emailContains(lower, "401");
}

bool isExpiredVerificationError(std::string_view text) {
    const std::string lower = unicode::lowercased(text);
    return emailContains(lower, "expired_code") || emailContains(lower, "410");
}

}  // namespace EmailOTPCodeInput

std::shared_ptr<EmailSignInFlow> EmailSignInFlow::make(std::shared_ptr<EmailSignInAuth> auth,
                                                       std::shared_ptr<Clock> clock, std::function<void()> onFinish) {
    return std::shared_ptr<EmailSignInFlow>(new EmailSignInFlow(std::move(auth), std::move(clock), std::move(onFinish)));
}

EmailSignInFlow::EmailSignInFlow(std::shared_ptr<EmailSignInAuth> auth, std::shared_ptr<Clock> clock,
                                 std::function<void()> onFinish)
    : auth_(std::move(auth)), clock_(std::move(clock)), onFinish_(std::move(onFinish)) {}

EmailSignInFlow::State EmailSignInFlow::state() const {
    State s = state_;
    s.authSigningIn = auth_->isSigningIn();
    return s;
}

void EmailSignInFlow::changed() {
    if (onChange) onChange();
}

void EmailSignInFlow::setEmail(std::string email) {
    if (email == state_.email) return;
    state_.email = std::move(email);
    changed();
}

void EmailSignInFlow::setCode(std::string code) {
    std::string cleaned = EmailOTPCodeInput::normalizedCode(code);
    if (cleaned == state_.code) return;
    state_.code = std::move(cleaned);
    changed();
}

void EmailSignInFlow::changeEmail() {
    state_.step = Step::enterEmail;
    state_.code.clear();
    state_.requestId.reset();
    state_.errorMessage.reset();
    changed();
}

void EmailSignInFlow::cancel() {
    if (onFinish_) onFinish_();
}

Task<void> EmailSignInFlow::requestCode(bool resend) {
    // The flag is tested and set before the first wait: a second start while one runs does nothing.
    if (state_.inFlight) co_return;
    auto self = shared_from_this();
    state_.errorMessage.reset();
    state_.inFlight = true;
    const std::string address = emailCleaned(state_.email);
    if (!isValidEmail(address)) {
        state_.errorMessage = "That doesn't look like a valid email address.";
        state_.inFlight = false;
        changed();
        co_return;
    }
    state_.email = address;
    changed();
    auto auth = auth_;
    auto answer = co_await auth->requestEmailOTP(address);
    if (answer.ok()) {
        state_.requestId = answer->requestId;
        state_.expiresAt = answer->expiresAt;
        state_.remainingRequests = answer->remainingRequests;
        state_.resendAvailableAt = clock_->wall() + std::chrono::duration_cast<WallTime::duration>(kResendCooldown);
        if (!resend) state_.step = Step::enterCode;
    } else {
        state_.errorMessage = BackendFailureWords::text(BackendFailureWords::Call::requestCode,
                                                        answer.error(), auth_->baseURL());
    }
    state_.inFlight = false;
    changed();
}

Task<void> EmailSignInFlow::verifyCode() {
    if (state_.inFlight) co_return;
    auto self = shared_from_this();
    if (!state_.requestId) {
        state_.errorMessage = "Session expired \u2014 please request a new code.";
        changed();
        co_return;
    }
    const std::string digits = EmailOTPCodeInput::normalizedCode(state_.code);
    if (digits.size() != 6) {
        state_.code = digits;
        state_.errorMessage = "Enter the 6-digit code from your email.";
        changed();
        co_return;
    }
    state_.code = digits;
    state_.errorMessage.reset();
    state_.inFlight = true;
    changed();
    auto auth = auth_;
    const EmailOTPVerifyOutcome outcome = co_await auth->verifyEmailOTP(*state_.requestId, digits);
    state_.inFlight = false;
    if (std::holds_alternative<EmailOTPVerifyOutcome::SignedIn>(outcome.value)) {
        changed();
        if (onFinish_) onFinish_();
        co_return;
    }
    // The controller's words for the failure (BackendFailureWords): a wrong or expired code also
    // empties the field, any other failure keeps the digits for another try.
    if (const auto* failed = std::get_if<EmailOTPVerifyOutcome::VerifyFailed>(&outcome.value)) {
        state_.errorMessage = failed->shown;
        if (failed->shown == kWrongCodeText || failed->shown == kExpiredCodeText) state_.code.clear();
    } else if (const auto* finalize = std::get_if<EmailOTPVerifyOutcome::FinalizeFailed>(&outcome.value)) {
        state_.errorMessage = finalize->shown;
    }
    changed();
}

bool EmailSignInFlow::isValidEmail(std::string_view text) {
    const std::string_view trimmed = unicode::trimBlanksAndLineBreaks(text);
    const std::size_t length = unicode::graphemeCount(trimmed);
    if (length < 5 || length > 254) return false;
    std::size_t at = 0;
    std::size_t atSign = std::string_view::npos;
    int atSigns = 0;
    while (at < trimmed.size()) {
        const auto cp = unicode::codePointAt(trimmed, at);
        if (cp.valid && unicode::isBlankOrLineBreak(cp.value)) return false;
        if (cp.value == '@' && cp.valid) {
            ++atSigns;
            atSign = at;
        }
        at += cp.length;
    }
    if (atSigns != 1 || atSign == 0) return false;
    const std::string_view domain = trimmed.substr(atSign + 1);
    return emailContains(domain, ".") && domain.back() != '.';
}

std::string EmailSignInFlow::expiryDisplay(double seconds) {
    if (seconds >= 60) {
        const auto whole = static_cast<std::int64_t>(seconds);
        return std::to_string((whole + 59) / 60) + " min";
    }
    const auto up = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(seconds)));
    return std::to_string(up) + " sec";
}

std::string EmailSignInFlow::resendLabel(double cooldownRemaining, bool inFlight) {
    if (inFlight) return "Resending\u2026";
    if (!(cooldownRemaining > 0)) return "Resend code";
    const auto up = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(cooldownRemaining)));
    return "Resend code in " + std::to_string(up) + "s";
}

bool EmailSignInFlow::codeExpired(const State& state, WallTime now) {
    return state.expiresAt && !(emailSecondsBetween(now, *state.expiresAt) > 0);
}

std::string EmailSignInFlow::expiryLine(const State& state, WallTime now) {
    if (!state.expiresAt) return {};
    const double remaining = emailSecondsBetween(now, *state.expiresAt);
    if (remaining > 0) return "Code expires in " + expiryDisplay(remaining);
    return "This code has expired \u2014 request a new one.";
}

double EmailSignInFlow::cooldownRemaining(const State& state, WallTime now) {
    return state.resendAvailableAt ? emailSecondsBetween(now, *state.resendAvailableAt) : 0;
}

bool EmailSignInFlow::canContinue(const State& state) { return !state.inFlight && isValidEmail(state.email); }

bool EmailSignInFlow::canVerify(const State& state) { return !state.inFlight && state.code.size() == 6; }

bool EmailSignInFlow::canResend(const State& state, WallTime now) {
    return !state.inFlight && !(cooldownRemaining(state, now) > 0);
}

std::string EmailSignInFlow::title(Step step) {
    return step == Step::enterEmail ? "Sign in with email" : "Enter the code";
}

}  // namespace zorv
