#include "ZorvShared/AI/ZorvAITunnel.hpp"

#include <algorithm>
#include <cctype>

#include "ZorvShared/Wire/Json.hpp"

namespace zorv {

std::string ZorvAITunnel::escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ZorvAITunnel::loadFailureHTML(std::string_view providerDisplayName, std::string_view hostName,
                                          std::string_view reason) {
    const std::string name = escapeHTML(providerDisplayName);
    const std::string host = escapeHTML(hostName);
    const std::string why = escapeHTML(reason);
    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, viewport-fit=cover\">\n";
    html +=
        "<style>\n"
        ":root { color-scheme: light dark; }\n"
        "html, body { margin: 0; padding: 0; height: 100%; }\n"
        "body { font: -apple-system-body; font-family: -apple-system, system-ui, sans-serif;"
        " background: #ffffff; color: #1c1c1e; display: flex; align-items: center; justify-content: center; "
        "}\n"
        ".wrap { max-width: 420px; padding: 32px 24px; text-align: center; }\n"
        ".icon { font-size: 44px; margin-bottom: 16px; }\n"
        "h1 { font-size: 20px; font-weight: 600; margin: 0 0 12px; }\n"
        "p { font-size: 15px; line-height: 1.4; margin: 0 0 8px; color: #6c6c70; }\n"
        ".hint { font-size: 13px; text-align: left; margin-top: 16px; padding: 12px 14px;"
        " border-radius: 10px; background: #f2f2f7; }\n"
        ".detail { font-size: 12px; margin-top: 12px; opacity: 0.8; word-break: break-word; }\n"
        "@media (prefers-color-scheme: dark) {\n"
        "  body { background: #1c1c1e; color: #f2f2f7; }\n"
        "  p, .hint { color: #aeaeb2; }\n"
        "  .hint { background: #2c2c2e; }\n"
        "}\n"
        "</style>\n</head>\n<body>\n";
    html += "<div class=\"wrap\" id=\"" + std::string(loadFailureMarker) + "\" role=\"alert\">\n";
    html += "<div class=\"icon\" aria-hidden=\"true\">&#9888;&#65039;</div>\n";
    html += "<h1>Couldn&rsquo;t load " + name + "</h1>\n";
    html += "<p>Zorv AI reached " + host + ", but " + name +
            "&rsquo;s web interface didn&rsquo;t load over the secure tunnel.</p>\n";
    html += "<div class=\"hint\">Make sure " + name + " is running and serving its web UI on " + host +
            ", then tap <strong>Reload</strong> above to try again.</div>\n";
    html += "<p class=\"detail\">" + why + "</p>\n";
    html += "</div>\n</body>\n</html>\n";
    return html;
}

const std::string& ZorvAITunnel::pageLoadProbeJavaScript() {
    static const std::string script = std::string(R"JS((function () {
  return new Promise(function (resolve) {
    setTimeout(function () {
      try {
        if (document.getElementById(')JS") +
                                      std::string(loadFailureMarker) + R"JS(')) {
          resolve(JSON.stringify({ kind: 'zorvFailurePage' }));
          return;
        }
        var body = document.body;
        var text = body ? (body.innerText || '').replace(/\s+/g, ' ').trim() : '';
        var markup = document.documentElement ? document.documentElement.outerHTML.length : 0;
        if (markup < 80 || text.length < 2) {
          resolve(JSON.stringify({ kind: 'empty', detail: 'The provider returned an empty page.' }));
          return;
        }
        var shell = document.getElementById('root') || document.getElementById('app') ||
          document.querySelector('main, [data-reactroot], #__next');
        var children = body ? body.children.length : 0;
        if (!shell && children <= 1 && text.length < 140) {
          resolve(JSON.stringify({ kind: 'minimal', detail: text.slice(0, 200) }));
          return;
        }
        resolve(JSON.stringify({ kind: 'ok' }));
      } catch (e) {
        resolve(JSON.stringify({ kind: 'ok' }));
      }
    }, 350);
  });
})())JS";
    return script;
}

std::optional<ZorvAITunnel::PageProbeResult> ZorvAITunnel::parsePageProbeResult(std::string_view json) {
    auto doc = wire::JsonDocument::parse(json);
    if (!doc || !doc->root().isObject()) return std::nullopt;
    auto kind = doc->root().find("kind");
    if (!kind || !kind->isString()) return std::nullopt;
    auto k = enumFromString<PageProbeKind>(kind->stringValue());
    if (!k) return std::nullopt;
    PageProbeResult result{*k, std::nullopt};
    if (auto detail = doc->root().find("detail");
        detail && detail->isString() && !detail->stringValue().empty())
        result.detail = std::string(detail->stringValue());
    return result;
}

std::optional<std::string> ZorvAITunnel::loadFailureReason(const PageProbeResult& result) {
    switch (result.kind) {
        case PageProbeKind::ok:
        case PageProbeKind::zorvFailurePage:
            return std::nullopt;
        case PageProbeKind::empty:
            return result.detail.value_or("The provider returned an empty page.");
        case PageProbeKind::minimal:
            if (!result.detail || result.detail->empty())
                return std::string(
                    "The provider web UI did not load \xE2\x80\x94 only a blank or error stub was returned.");
            return "The provider web UI did not load (page shows: \"" + *result.detail + "\").";
    }
    return std::nullopt;
}

bool ZorvAITunnel::httpEmptyBodyShouldFailLoad(int statusCode, long long bytesReceived,
                                               std::string_view method) {
    const bool isGet =
        method.size() == 3 && std::equal(method.begin(), method.end(), "GET", [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) == b;
        });
    return isGet && statusCode >= 200 && statusCode <= 299 && bytesReceived == 0;
}

}  // namespace zorv
