#pragma once
// UrlComponents: any URL split into its RFC 3986 components without resolving it against a base,
// for the few places that rebuild a URL of a scheme the HTTP client does not take (ws, wss) or need
// its percent-encoded path and query exactly as written. Url (beside it) stays the strict parser for
// http(s) requests.
//
// split() refuses text that holds characters a URL cannot hold (controls, spaces, non-ASCII), a
// scheme with characters a scheme cannot have, and a port that is not decimal digits. Components
// keep their percent-encoding and letter case as written; text() joins them back.

#include <optional>
#include <string>
#include <string_view>

namespace zorv::http {

struct UrlComponents {
    std::optional<std::string> scheme;    // without ":"
    std::optional<std::string> user;      // user information, without "@"
    std::optional<std::string> host;      // present when the URL has an authority ("//")
    std::optional<std::string> port;      // decimal digits, without ":"
    std::string path;                     // percent-encoded
    std::optional<std::string> query;     // percent-encoded, without "?"
    std::optional<std::string> fragment;  // without "#"

    static std::optional<UrlComponents> split(std::string_view text);
    std::string text() const;

    // Replaces the query with one item, its value percent-encoded as a query value.
    void setSingleQueryItem(std::string_view name, std::string_view value);

    bool operator==(const UrlComponents&) const = default;
};

}  // namespace zorv::http
