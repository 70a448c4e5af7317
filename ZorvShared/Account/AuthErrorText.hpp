#pragma once
// The account controller's user-facing failure texts: one line naming the failed action, then the
// cause chosen by the kind of failure. Stateless; any thread.

#include <string>
#include <string_view>

#include "Platform/PlatformError.hpp"
#include "ZorvShared/API/HttpClient.hpp"
#include "ZorvShared/Account/AuthError.hpp"
#include "ZorvShared/Account/BackendFailureWords.hpp"

namespace zorv::AuthErrorText {

// A transport failure in the shape the Local Network recognition reads (URL error domain).
PlatformError platformErrorOf(const http::Error& error);

// "<prefix>: Zorv server returned HTTP 500: oops", "<prefix>: unauthorised (401).", ...
std::string describeAuthError(std::string_view prefix, const AuthError& error, std::string_view baseURL);
// The failure after an e-mailed code was accepted.
std::string describeFinalizeError(const AuthError& error, std::string_view baseURL);
// The failure of restoring the saved session at launch.
std::string describeBootstrapError(const AuthError& error, std::string_view baseURL);
// The cause appended to the sign-out warning.
std::string describeSignOutRevocationError(const AuthError& error, std::string_view baseURL);

// What a person reads of a failure whose controller text is one of the above: the lead ("Sign-in
// failed"; none for a failed code check, whose words stand alone) and the words of a backend failure,
// or `described` itself when the failure is not the backend's.
std::string shownAuthError(std::string_view lead, BackendFailureWords::Call call, const AuthError& error,
                           std::string_view baseURL, const std::string& described);

inline constexpr std::string_view signOutWarningPrefix =
    "Signed out locally, but Zorv could not confirm server sign-out. The saved local tokens were deleted. A server "
    "refresh credential for this device may remain active until it expires or you revoke this device from another "
    "signed-in device. ";

}  // namespace zorv::AuthErrorText
