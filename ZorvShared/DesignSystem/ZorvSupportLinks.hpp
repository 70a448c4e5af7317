#pragma once
// The service's outside links (help, privacy, terms, download page, support mail) in one place.
// A screen names the destination; the URL is built here. Opening it is the views' business
// (openSupportLink in DesignSystem/Views).

#include <optional>
#include <string>
#include <string_view>

namespace zorv::ZorvSupportLinks {

// Deployment values: the web site (scheme and host, no path, no trailing slash) and the mailbox.
inline constexpr std::string_view base = "https://zorv.app";
inline constexpr std::string_view supportEmail = "support@zorv.app";

enum class Destination { help, privacy, terms, support, downloadPage };

// The destination's URL text, or none when it would not be a valid URL.
std::optional<std::string> url(Destination destination);

// The same for another deployment's values; exposed so the URL rules can be checked with any base.
std::optional<std::string> url(Destination destination, std::string_view base, std::string_view supportEmail);

}  // namespace zorv::ZorvSupportLinks
