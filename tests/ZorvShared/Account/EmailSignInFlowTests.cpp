// The e-mail sign-in flow over a scripted account controller on a virtual clock: the address test,
// code cleaning, failure wording, countdown texts, the request and verification paths and the
// one-at-a-time guard.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/AsyncLatch.hpp"
#include "ZorvShared/Account/EmailSignInFlow.hpp"
#include "support/http/RunTask.hpp"

namespace zorv {
namespace {

using testing::runTask;
using FlowState = EmailSignInFlow::State;
using Step = EmailSignInFlow::Step;

class ScriptedEmailAuth final : public EmailSignInAuth {
public:
    std::vector<APIResult<ZorvAPIClient::EmailOTPRequestResponse>> requestAnswers;
    std::vector<EmailOTPVerifyOutcome> verifyAnswers;
    std::vector<std::string> requested;
    std::vector<std::pair<std::string, std::string>> verified;
    // While set, verifyEmailOTP waits for it to open.
    std::shared_ptr<AsyncLatch> holdVerify;
    bool signingIn = false;
    std::string base = "https://api.example.test";

    bool isSigningIn() const override { return signingIn; }
    Task<APIResult<ZorvAPIClient::EmailOTPRequestResponse>> requestEmailOTP(std::string email) override {
        requested.push_back(email);
        auto answer = requestAnswers.at(std::min(requested.size(), requestAnswers.size()) - 1);
        co_return answer;
    }
    Task<EmailOTPVerifyOutcome> verifyEmailOTP(std::string requestId, std::string code) override {
        verified.emplace_back(requestId, code);
        if (auto hold = holdVerify) co_await hold->wait();
        co_return verifyAnswers.at(std::min(verified.size(), verifyAnswers.size()) - 1);
    }
    std::string baseURL() const override { return base; }
};

ZorvAPIClient::EmailOTPRequestResponse codeSent(const std::string& id, WallTime expires) {
    ZorvAPIClient::EmailOTPRequestResponse r;
    r.requestId = id;
    r.expiresAt = expires;
    r.remainingRequests = 4;
    return r;
}

class EmailSignInFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        flow = EmailSignInFlow::make(auth, clock, [this] { ++finishes; });
        auth->requestAnswers = {codeSent("req-1", clock->wall() + std::chrono::seconds(600))};
        auth->verifyAnswers = {EmailOTPVerifyOutcome::signedIn()};
    }
    void run(Task<void> task) {
        auto wrapped = [](Task<void> t) -> Task<bool> {
            co_await std::move(t);
            co_return true;
        };
        ASSERT_TRUE(runTask(io, wrapped(std::move(task))).has_value());
    }
    void toCodeStep() {
        flow->setEmail("ada@example.com");
        run(flow->requestCode(false));
        ASSERT_EQ(flow->state().step, Step::enterCode);
    }

    boost::asio::io_context io;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<ScriptedEmailAuth> auth = std::make_shared<ScriptedEmailAuth>();
    std::shared_ptr<EmailSignInFlow> flow;
    int finishes = 0;
};

TEST(EmailSignInRules, AddressTest) {
    const std::string local(248, 'a');
    const struct {
        std::string address;
        bool valid;
    } cases[] = {
        {"a@b.c", true},           // 5 characters
        {"a@bc", false},           // 4 characters, and no "." in the domain
        {local + "@b.com", true},  // 254
        {local + "a@b.com", false},  // 255
        {"  ada@example.com \n", true},
        {"a@b@c.com", false},
        {"ada.example.com", false},
        {"@example.com", false},
        {"ad a@example.com", false},
        {"ada@examplecom", false},
        {"ada@example.", false},
        {"ada@.example.com", true},
        {"\u00e9l\u00e8ve@\u00e9cole.fr", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(EmailSignInFlow::isValidEmail(c.address), c.valid);
    }
}

TEST(EmailSignInRules, CodeCleaningAndFailureRecognition) {
    EXPECT_EQ(EmailOTPCodeInput::normalizedCode("12-34 56 7"), "123456");
    EXPECT_EQ(EmailOTPCodeInput::normalizedCode("abc"), "");
    EXPECT_EQ(EmailOTPCodeInput::normalizedCode("\u0661\u0662\u0663\uff14\uff15\uff16"), "123456");  // Arabic-Indic, full-width
    EXPECT_EQ(EmailOTPCodeInput::normalizedCode("\u2469" "12"), "12");  // circled ten: value 10, dropped
    EXPECT_TRUE(EmailOTPCodeInput::isInvalidVerificationError("Email sign-in failed: unauthorised (401)."));
    EXPECT_TRUE(EmailOTPCodeInput::isInvalidVerificationError("{\"error\":\"INVALID_CODE\"}"));
    EXPECT_TRUE(EmailOTPCodeInput::isExpiredVerificationError("Zorv server returned HTTP 410: gone"));
    EXPECT_TRUE(EmailOTPCodeInput::isExpiredVerificationError("expired_code"));
    EXPECT_FALSE(EmailOTPCodeInput::isExpiredVerificationError("HTTP 429: slow down"));
}

TEST(EmailSignInRules, CountdownTexts) {
    EXPECT_EQ(EmailSignInFlow::expiryDisplay(600), "10 min");
    EXPECT_EQ(EmailSignInFlow::expiryDisplay(60), "1 min");
    EXPECT_EQ(EmailSignInFlow::expiryDisplay(60.9), "1 min");
    EXPECT_EQ(EmailSignInFlow::expiryDisplay(61), "2 min");
    EXPECT_EQ(EmailSignInFlow::expiryDisplay(59.2), "60 sec");
    EXPECT_EQ(EmailSignInFlow::expiryDisplay(0.2), "1 sec");
    EXPECT_EQ(EmailSignInFlow::resendLabel(30, false), "Resend code in 30s");
    EXPECT_EQ(EmailSignInFlow::resendLabel(0.1, false), "Resend code in 1s");
    EXPECT_EQ(EmailSignInFlow::resendLabel(0, false), "Resend code");
    EXPECT_EQ(EmailSignInFlow::resendLabel(12, true), "Resending\u2026");
}

TEST_F(EmailSignInFlowTest, RequestSendsTheCleanedAddressAndStartsTheCooldown) {
    flow->setEmail("  Ada@Example.COM ");
    run(flow->requestCode(false));
    const FlowState s = flow->state();
    EXPECT_EQ(auth->requested, std::vector<std::string>{"ada@example.com"});
    EXPECT_EQ(s.email, "ada@example.com");
    EXPECT_EQ(s.step, Step::enterCode);
    EXPECT_EQ(s.requestId, "req-1");
    EXPECT_EQ(s.remainingRequests, 4);
    const WallTime now = clock->wall();
    EXPECT_EQ(EmailSignInFlow::resendLabel(EmailSignInFlow::cooldownRemaining(s, now), s.inFlight), "Resend code in 30s");
    EXPECT_FALSE(EmailSignInFlow::canResend(s, now));
    EXPECT_EQ(EmailSignInFlow::expiryLine(s, now), "Code expires in 10 min");
    clock->advance(std::chrono::seconds(29), io);
    EXPECT_EQ(EmailSignInFlow::resendLabel(EmailSignInFlow::cooldownRemaining(s, clock->wall()), false),
              "Resend code in 1s");
    clock->advance(std::chrono::seconds(1), io);
    EXPECT_TRUE(EmailSignInFlow::canResend(s, clock->wall()));
    clock->advance(std::chrono::seconds(600), io);
    EXPECT_EQ(EmailSignInFlow::expiryLine(s, clock->wall()), "This code has expired \u2014 request a new one.");
    // Verify stays possible after the local expiry.
    flow->setCode("123456");
    EXPECT_TRUE(EmailSignInFlow::canVerify(flow->state()));
}

TEST_F(EmailSignInFlowTest, InvalidAddressSendsNothing) {
    flow->setEmail("a@bc");
    EXPECT_FALSE(EmailSignInFlow::canContinue(flow->state()));
    run(flow->requestCode(false));
    EXPECT_TRUE(auth->requested.empty());
    EXPECT_EQ(flow->state().errorMessage, "That doesn't look like a valid email address.");
    EXPECT_EQ(flow->state().email, "a@bc");
    EXPECT_FALSE(flow->state().inFlight);
}

TEST_F(EmailSignInFlowTest, RequestFailureTexts) {
    http::Error timeout{http::ErrorKind::timedOut, "timed out"};
    http::Error refused{http::ErrorKind::cannotConnect, "refused"};
    const struct {
        ZorvAPIError error;
        std::string text;
    } cases[] = {
        // E-mail is this build's only way to sign in: no other method is offered.
        {ZorvAPIError::badStatus(503, std::string("down")),
         "Email sign-in is temporarily unavailable. Try again in a few minutes."},
        {ZorvAPIError::badStatus(429, std::nullopt), "Too many sign-in attempts. Wait an hour and try again."},
        // The server's answer is never shown as it came: a JSON refusal shows its message or nothing.
        {ZorvAPIError::badStatus(400, std::string("{\"error\":\"bad_email\"}")),
         "Something went wrong. Please try again."},
        {ZorvAPIError::badStatus(400,
                                 std::string("{\"error\":\"bad_email\",\"message\":\"No mail there.\"}")),
         "No mail there."},
        {ZorvAPIError::badStatus(400, std::string("Not an address")), "Not an address"},
        {ZorvAPIError::badStatus(500, std::nullopt), "Something went wrong. Please try again."},
        {ZorvAPIError::transport(timeout),
         "Sending the code timed out. Check your connection and try again."},
        {ZorvAPIError::transport(refused),
         "Network error (api.example.test). Check your connection and try again."},
        // The server answered: no network words.
        {ZorvAPIError::unauthorised(), "Something went wrong. Please try again."},
        {ZorvAPIError::decoding(wire::DecodeError{wire::DecodeError::Kind::keyNotFound,
                                                  {wire::CodingKey::key("requestId")}, "No value for the key."}),
         "Zorv server response could not be decoded. Try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auth->requestAnswers = {APIResult<ZorvAPIClient::EmailOTPRequestResponse>(fail(c.error))};
        auth->requested.clear();
        flow->setEmail("ada@example.com");
        run(flow->requestCode(false));
        EXPECT_EQ(flow->state().errorMessage, c.text);
        EXPECT_EQ(flow->state().step, Step::enterEmail);
        EXPECT_FALSE(flow->state().inFlight);
    }
}

TEST_F(EmailSignInFlowTest, ResendKeepsTheStepAndDigitsAndAFailedOneKeepsTheCooldown) {
    toCodeStep();
    flow->setCode("12");
    const auto cooldownEnd = flow->state().resendAvailableAt;
    auth->requestAnswers.push_back(
        APIResult<ZorvAPIClient::EmailOTPRequestResponse>(fail(ZorvAPIError::badStatus(429, std::nullopt))));
    clock->advance(std::chrono::seconds(30), io);
    run(flow->requestCode(true));
    EXPECT_EQ(flow->state().step, Step::enterCode);
    EXPECT_EQ(flow->state().resendAvailableAt, cooldownEnd);
    EXPECT_EQ(flow->state().code, "12");
    auth->requestAnswers.push_back(codeSent("req-2", clock->wall() + std::chrono::seconds(600)));
    auth->requestAnswers.erase(auth->requestAnswers.begin() + 1);
    run(flow->requestCode(true));
    EXPECT_EQ(flow->state().requestId, "req-2");
    EXPECT_EQ(flow->state().code, "12");
    EXPECT_GT(*flow->state().resendAvailableAt, *cooldownEnd);
}

TEST_F(EmailSignInFlowTest, VerificationOutcomes) {
    const struct {
        EmailOTPVerifyOutcome outcome;
        std::string error;
        std::string codeAfter;
    } cases[] = {
        // The controller's words are shown; a wrong or expired code empties the field.
        {EmailOTPVerifyOutcome::verifyFailed("Email sign-in failed: unauthorised (401).",
                                             "That code isn't right. Double-check and try again."),
         "That code isn't right. Double-check and try again.", ""},
        {EmailOTPVerifyOutcome::verifyFailed("Email sign-in failed: Zorv server returned HTTP 410: gone",
                                             "This code has expired. Request a new one."),
         "This code has expired. Request a new one.", ""},
        {EmailOTPVerifyOutcome::verifyFailed(
             "Email sign-in failed: Zorv server returned HTTP 400: {\"error\":\"invalid_request\"}",
             "Session expired \u2014 please request a new code."),
         "Session expired \u2014 please request a new code.", "424242"},
        {EmailOTPVerifyOutcome::verifyFailed(
             "Email sign-in failed: Zorv server returned HTTP 429: slow",
             "Too many sign-in attempts. Wait an hour and try again."),
         "Too many sign-in attempts. Wait an hour and try again.", "424242"},
        {EmailOTPVerifyOutcome::finalizeFailed(
             "Your code was accepted, but Zorv couldn't finish signing in: x"),
         "Your code was accepted, but Zorv couldn't finish signing in: x", "424242"},
    };
    toCodeStep();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auth->verifyAnswers = {c.outcome};
        auth->verified.clear();
        flow->setCode("4-2-4-2-4-2");
        run(flow->verifyCode());
        ASSERT_EQ(auth->verified.size(), 1u);
        EXPECT_EQ(auth->verified[0], std::make_pair(std::string("req-1"), std::string("424242")));
        EXPECT_EQ(flow->state().errorMessage, c.error);
        EXPECT_EQ(flow->state().code, c.codeAfter);
        EXPECT_EQ(finishes, 0);
    }
    auth->verifyAnswers = {EmailOTPVerifyOutcome::signedIn()};
    flow->setCode("424242");
    run(flow->verifyCode());
    EXPECT_EQ(finishes, 1);
}

TEST_F(EmailSignInFlowTest, VerifyGuardsAndCancelDuringVerification) {
    run(flow->verifyCode());
    EXPECT_EQ(flow->state().errorMessage, "Session expired \u2014 please request a new code.");
    toCodeStep();
    flow->setCode("12345");
    run(flow->verifyCode());
    EXPECT_EQ(flow->state().errorMessage, "Enter the 6-digit code from your email.");
    EXPECT_TRUE(auth->verified.empty());

    // A second start while one verification runs does nothing; Cancel finishes at once, and the
    // verification that then succeeds finishes again.
    auth->holdVerify = std::make_shared<AsyncLatch>(io.get_executor());
    flow->setCode("424242");
    boost::asio::co_spawn(io, flow->verifyCode(), boost::asio::detached);
    io.restart();
    io.poll();
    EXPECT_TRUE(flow->state().inFlight);
    EXPECT_EQ(EmailSignInFlow::resendLabel(0, flow->state().inFlight), "Resending\u2026");
    run(flow->verifyCode());
    run(flow->requestCode(true));
    EXPECT_EQ(auth->verified.size(), 1u);
    EXPECT_EQ(auth->requested.size(), 1u);
    flow->cancel();
    EXPECT_EQ(finishes, 1);
    auth->holdVerify->open();
    io.restart();
    io.poll();
    EXPECT_EQ(finishes, 2);
    EXPECT_FALSE(flow->state().inFlight);
}

TEST_F(EmailSignInFlowTest, ChangeEmailKeepsTheCleanedAddress) {
    flow->setEmail(" Ada@Example.com");
    run(flow->requestCode(false));
    flow->setCode("123");
    flow->changeEmail();
    const FlowState s = flow->state();
    EXPECT_EQ(s.step, Step::enterEmail);
    EXPECT_EQ(s.email, "ada@example.com");
    EXPECT_EQ(s.code, "");
    EXPECT_FALSE(s.requestId.has_value());
    EXPECT_TRUE(EmailSignInFlow::canContinue(s));
}

}  // namespace
}  // namespace zorv
