// The pure parts around the account controller: the Apple credential parser and the failure texts.

#include <gtest/gtest.h>

#include "ZorvShared/Account/AppleSignInParser.hpp"
#include "ZorvShared/Account/AuthErrorText.hpp"

namespace zorv {
namespace {

TEST(AppleSignInParserTest, TakesTheTokensAndJoinsTheNameParts) {
    struct Case {
        const char* name;
        SignInAuthorization authorization;
        std::optional<AppleSignInPayload> expected;
    };
    const std::string notUtf8("\xff\xfe", 2);
    const std::vector<Case> cases = {
        {"full", {AppleIDCredential{"idt", "code", PersonNameComponents{"Given", "Family"}}},
         AppleSignInPayload{"idt", "code", "Given Family"}},
        {"family only", {AppleIDCredential{"idt", std::nullopt, PersonNameComponents{"", "Family"}}},
         AppleSignInPayload{"idt", std::nullopt, "Family"}},
        {"empty names", {AppleIDCredential{"idt", "code", PersonNameComponents{"", std::nullopt}}},
         AppleSignInPayload{"idt", "code", std::nullopt}},
        {"no name components", {AppleIDCredential{"idt", notUtf8, std::nullopt}},
         AppleSignInPayload{"idt", std::nullopt, std::nullopt}},
        {"not an Apple ID credential", {OtherCredential{}}, std::nullopt},
        {"no identity token", {AppleIDCredential{std::nullopt, "code", std::nullopt}}, std::nullopt},
        {"identity token not UTF-8", {AppleIDCredential{notUtf8, "code", std::nullopt}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppleSignInParser::parse(c.authorization), c.expected);
    }
}

TEST(AuthErrorTextTest, EachFailureIsWordedForItsAction) {
    const std::string url = "https://api.zorv.example";
    const AuthError oops = ZorvAPIError::badStatus(500, std::string("oops"));
    const AuthError empty = ZorvAPIError::badStatus(503, std::string());
    const AuthError noBody = ZorvAPIError::badStatus(500, std::nullopt);
    const AuthError unauthorised = ZorvAPIError::unauthorised();
    const AuthError keychain = TokenStore::KeychainError{-25308};
    const AuthError transport = ZorvAPIError::transport(http::Error{http::ErrorKind::cannotConnect, "connect refused"});

    EXPECT_EQ(AuthErrorText::describeAuthError("Sign-in failed", oops, url),
              "Sign-in failed: Zorv server returned HTTP 500: oops");
    EXPECT_EQ(AuthErrorText::describeAuthError("Sign-in failed", noBody, url),
              "Sign-in failed: Zorv server returned HTTP 500.");
    EXPECT_EQ(AuthErrorText::describeAuthError("Email sign-in failed", unauthorised, url),
              "Email sign-in failed: unauthorised (401).");
    EXPECT_EQ(AuthErrorText::describeAuthError("Sign-in failed", keychain, url), "Sign-in failed: status(-25308)");
    EXPECT_EQ(AuthErrorText::describeAuthError("Sign-in failed", transport, url),
              "Sign-in failed: could not reach https://api.zorv.example. connect refused");

    EXPECT_EQ(AuthErrorText::describeFinalizeError(unauthorised, url),
              "Your code was accepted, but Zorv couldn't finish signing in: unauthorised");
    EXPECT_EQ(AuthErrorText::describeBootstrapError(empty, url),
              "Could not restore the saved session: Zorv server returned HTTP 503.");
    EXPECT_EQ(AuthErrorText::describeBootstrapError(unauthorised, url),
              "Could not restore the saved session: unauthorised");
    EXPECT_EQ(AuthErrorText::describeSignOutRevocationError(empty, url), "Zorv server returned HTTP 503.");
    EXPECT_EQ(AuthErrorText::describeSignOutRevocationError(unauthorised, url),
              "Zorv server rejected the saved session before revocation completed.");
    EXPECT_EQ(AuthErrorText::describeSignOutRevocationError(transport, url),
              "Zorv could not confirm server sign-out: could not reach https://api.zorv.example. connect refused");
}

TEST(AuthErrorTextTest, RejectionsOfTheCredentialsAreRecognised) {
    EXPECT_TRUE(AuthError(ZorvAPIError::unauthorised()).isUnauthorisedAuthError());
    EXPECT_TRUE(AuthError(ZorvAPIError::badStatus(401, std::string("x"))).isUnauthorisedAuthError());
    EXPECT_TRUE(AuthError(ZorvAPIError::badStatus(403, std::string(R"({"error":"device_auth_revoked"})")))
                    .isUnauthorisedAuthError());
    EXPECT_FALSE(AuthError(ZorvAPIError::badStatus(403, std::string(R"({"error":"device_token_required"})")))
                     .isUnauthorisedAuthError());
    EXPECT_FALSE(AuthError(ZorvAPIError::badStatus(500, std::nullopt)).isUnauthorisedAuthError());
    EXPECT_FALSE(AuthError(TokenStore::KeychainError{-25308}).isUnauthorisedAuthError());
}

}  // namespace
}  // namespace zorv
