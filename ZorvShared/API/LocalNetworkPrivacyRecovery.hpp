#pragma once
// LocalNetworkPrivacyRecovery: recognises a failure caused by the system denying this app access to
// the local network, and words the recovery. A denial shows either as a text about the local network
// somewhere in the error's chain, or as a request timeout whose stream details say the connection
// was never allowed to start (only for servers on the local network). Stateless; any thread.
//
// On Linux no such denial happens; the recognition still runs on the errors it is given.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/PlatformError.hpp"

namespace zorv {

enum class LocalNetworkPrivacyRecoveryPlatform { macOS, iOS };

namespace LocalNetworkPrivacyRecovery {

// The text-based test and, for a server on the local network, the connectivity-timeout test.
bool isDenied(const PlatformError& error, std::string_view serverURL);
// The text-based test alone.
bool isDenied(const PlatformError& error);
bool isDeniedMessage(std::string_view message);

// "<prefix>: <recovery>" for a denial, else "<prefix>: could not reach <url>. <description>".
std::string transportFailureMessage(std::string_view prefix, std::string_view serverURL, const PlatformError& error);
std::string recoveryMessage(std::string_view appName, std::optional<std::string_view> serverURL,
                            LocalNetworkPrivacyRecoveryPlatform platform);

// Whether a URL's host is on the local network (private IPv4 ranges, link-local, ".local", IPv6
// link-local and unique-local). Loopback is not.
bool isLocalNetworkTarget(std::string_view url);
// A number from an extra value: integers, numbers (truncated) and whole decimal texts.
std::optional<std::int64_t> intValue(const ErrorValue* value);

}  // namespace LocalNetworkPrivacyRecovery

}  // namespace zorv
