#pragma once
// ZorvAITunnel: the rules a client's web view of a tunnelled agent page shares with the rest of the
// product: the URL scheme and authority of tunnelled pages, the failure page shown in place of a page
// that did not load, the script that tells a real page from an empty or stub page, the reading of
// that script's answer, and the two HTTP rules that fail a load. Constants and pure functions only;
// any thread may call them.

#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

struct ZorvAITunnel {
    static constexpr std::string_view scheme = "zorv-ai-tunnel";
    static constexpr std::string_view authority = "provider";
    // The element id that marks the failure page, so the probe script recognises it.
    static constexpr std::string_view loadFailureMarker = "zorvAI.tunnel.loadError";

    enum class PageProbeKind { ok, zorvFailurePage, empty, minimal };

    struct PageProbeResult {
        PageProbeKind kind = PageProbeKind::ok;
        std::optional<std::string> detail;
        bool operator==(const PageProbeResult&) const = default;
    };

    // A complete HTML document; the three texts are escaped, so none of them can add markup.
    static std::string loadFailureHTML(std::string_view providerDisplayName, std::string_view hostName,
                                       std::string_view reason);
    // Evaluated in the loaded page; its value resolves (after 350 ms) to a JSON text {"kind", "detail"}.
    static const std::string& pageLoadProbeJavaScript();
    static std::optional<PageProbeResult> parsePageProbeResult(std::string_view json);
    // The user-facing reason a probe result stands for; nothing when the page is fine.
    static std::optional<std::string> loadFailureReason(const PageProbeResult& result);
    static bool httpStatusShouldFailLoad(int statusCode) { return statusCode >= 400; }
    static bool httpEmptyBodyShouldFailLoad(int statusCode, long long bytesReceived, std::string_view method);

    // The five HTML replacements, ampersand first.
    static std::string escapeHTML(std::string_view text);
};

ZORV_ENUM(ZorvAITunnel::PageProbeKind, ok, zorvFailurePage, empty, minimal)

}  // namespace zorv
