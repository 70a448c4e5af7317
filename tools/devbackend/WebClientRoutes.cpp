// The web client page: a small browser client for trying a host (sign in, pick a host, stream,
// pointer, keys, files, end), served at /client/ so that it shares the API's origin.

#include "tools/devbackend/Backend.hpp"

#include <string_view>

namespace zorv::devbackend {

extern const std::string_view kWebClientPage;

HttpResponse Backend::handleWebClient(const HttpRequest& request, const std::vector<std::string>& segments) {
    if (segments.size() > 2 || (segments.size() == 2 && segments[1] != "index.html" && !segments[1].empty()))
        return errorResponse(404, "not_found", "No such page.");
    if (request.method != "GET") return errorResponse(405, "method_not_allowed", "Use GET.");
    HttpResponse response{200, "text/html; charset=utf-8", std::string(kWebClientPage), {}};
    // The page runs only its own inline script and talks only to this origin.
    response.headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
        "connect-src 'self' ws: wss:; media-src 'self' blob:; img-src 'self' data: blob:");
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

}  // namespace zorv::devbackend
