#pragma once
// AuthError: why an account operation failed: a backend call (ZorvAPIError), a keychain write, a
// keychain call that missed its deadline, or the device identity key store. The account
// controller words each for the user (AuthErrorText.hpp); the textual description is what its
// log lines and its catch-all texts show.

#include <string>
#include <variant>

#include "Platform/Result.hpp"
#include "ZorvShared/API/ZorvAPIError.hpp"
#include "ZorvShared/Account/AuthControllerSupport.hpp"
#include "ZorvShared/Account/DeviceIdentityStore.hpp"
#include "ZorvShared/Account/KeychainPrimitives.hpp"
#include "ZorvShared/Account/TokenStore.hpp"

namespace zorv {

struct AuthError {
    std::variant<ZorvAPIError, TokenStore::KeychainError, KeychainHangError, DeviceIdentityStore::StoreError> value;

    AuthError(ZorvAPIError e) : value(std::move(e)) {}                    // NOLINT: one case of the union
    AuthError(TokenStore::KeychainError e) : value(std::move(e)) {}       // NOLINT
    AuthError(KeychainHangError e) : value(std::move(e)) {}               // NOLINT
    AuthError(DeviceIdentityStore::StoreError e) : value(std::move(e)) {}  // NOLINT

    const ZorvAPIError* apiError() const { return std::get_if<ZorvAPIError>(&value); }
    const TokenStore::KeychainError* keychainError() const { return std::get_if<TokenStore::KeychainError>(&value); }

    // "unauthorised", "badStatus(503, body: …)", "status(-25308)", "KeychainHangError(…)".
    std::string description() const;
    // What the log classification and the auth-rejection test look at.
    AuthFailure failure() const;
    // A rejection of the credentials that no retry with them can cure: 401, or a 403 naming a
    // revoked device.
    bool isUnauthorisedAuthError() const { return AuthControllerSupport::isUnrecoverableAuthError(failure()); }

    bool operator==(const AuthError&) const = default;
};

template <class T>
using AuthResult = Result<T, AuthError>;

// The controller's view of a backend failure.
AuthFailure authFailureOf(const ZorvAPIError& error);

}  // namespace zorv
