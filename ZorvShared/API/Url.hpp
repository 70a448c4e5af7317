#pragma once
// Url: an absolute http or https URL taken apart, as the HTTP client needs it. Parsing is strict
// (scheme, host, optional port, path, query; no user info, no fragment kept) so that a malformed base
// URL fails before anything is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::http {

struct Url {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // lower case; an IPv6 address without brackets
    std::uint16_t port = 0;
    std::string path;    // percent-encoded as given; empty or beginning with "/"
    std::optional<std::string> query;  // without "?"

    // Nothing for anything but an absolute http(s) URL with a host.
    static std::optional<Url> parse(std::string_view text);

    bool isTls() const { return scheme == "https"; }
    // "scheme://host:port": what must match for a connection (and a bearer token) to be shared.
    std::string origin() const;
    // The Host header value: the port only when it is not the scheme's default.
    std::string hostHeader() const;
    // The request target: path ("/" when empty) and "?query".
    std::string target() const;
    std::string text() const;

    // Resolves a reference against this URL: an absolute URL replaces everything; a reference that
    // begins with "/" replaces path and query; "?q" replaces the query; any other relative path is
    // merged with this path's folder. Dot segments are removed. Nothing when the reference is invalid.
    std::optional<Url> resolving(std::string_view reference) const;
    // This URL's path followed by `path` (one "/" between them), with `query` when given.
    Url appendingPath(std::string_view path, std::optional<std::string> query = std::nullopt) const;

    bool operator==(const Url&) const = default;
};

// "path?a=1&b=x%20y": a path with its query items, each name and value percent-encoded.
std::string pathWithQuery(std::string_view path, const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace zorv::http
