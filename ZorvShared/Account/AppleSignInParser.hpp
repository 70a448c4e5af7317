#pragma once
// Sign in with Apple and Google start in a platform sign-in sheet that hands back a credential; the
// account controller only takes the tokens out of it. This build has no such sheet: the types
// below describe what a platform sign-in delivers, a PlatformSignInProvider is where one plugs in,
// and AppleSignInParser turns an Apple ID credential into the values the backend wants.
// Stateless values; any thread.

#include <optional>
#include <string>
#include <variant>

#include "Platform/Executor.hpp"

namespace zorv {

// The name parts a credential may carry (each absent or empty when the user did not share it).
struct PersonNameComponents {
    std::optional<std::string> givenName;
    std::optional<std::string> familyName;
};

// An Apple ID credential as the platform hands it over: the tokens are raw bytes.
struct AppleIDCredential {
    std::optional<std::string> identityToken;      // bytes
    std::optional<std::string> authorizationCode;  // bytes
    std::optional<PersonNameComponents> fullName;
};

// Any other credential a sign-in sheet may return (a password, a passkey): not an Apple ID one.
struct OtherCredential {};

struct SignInAuthorization {
    std::variant<AppleIDCredential, OtherCredential> credential;
};

struct AppleSignInPayload {
    std::string identityToken;
    std::optional<std::string> authorizationCode;
    std::optional<std::string> fullName;
    bool operator==(const AppleSignInPayload&) const = default;
};

class AppleSignInParser {
public:
    // Nothing when the credential is not an Apple ID one or its identity token is missing or not
    // UTF-8. A code that is missing or not UTF-8 is left out; the full name is the given and family
    // names that are present and not empty, joined by one space.
    static std::optional<AppleSignInPayload> parse(const SignInAuthorization& authorization);
};

// Where a platform's sign-in sheet plugs in. Nothing on Linux implements it yet.
class PlatformSignInProvider {
public:
    virtual ~PlatformSignInProvider() = default;
    // The user's Apple authorization, or nothing when cancelled or unavailable.
    virtual Task<std::optional<SignInAuthorization>> authorizeWithApple() = 0;
    // A Google ID token, or nothing when cancelled or unavailable.
    virtual Task<std::optional<std::string>> googleIdToken() = 0;
};

}  // namespace zorv
