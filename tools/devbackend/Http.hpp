#pragma once
// The transport-free shape of one HTTP exchange: the server turns a Beast request into an
// HttpRequest, the backend answers with an HttpResponse. Keeps Beast out of the route files.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorv::devbackend {

struct HttpRequest {
    std::string method;
    std::string path;  // without the query, still percent-encoded
    std::vector<std::pair<std::string, std::string>> query;  // decoded items in order
    std::map<std::string, std::string> headers;               // lower-case names
    std::string body;
    bool fromLoopback = false;

    std::optional<std::string> header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> queryItem(const std::string& name) const {
        for (const auto& [k, v] : query)
            if (k == name) return v;
        return std::nullopt;
    }
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

inline HttpResponse jsonResponse(int status, const nlohmann::json& body) {
    return HttpResponse{status, "application/json", body.dump(), {}};
}

// Every failure answers {"error": code, "message": text}: clients search the body for the code.
inline HttpResponse errorResponse(int status, const std::string& code, const std::string& message) {
    return jsonResponse(status, nlohmann::json{{"error", code}, {"message", message}});
}

// Bytes queued for sending on all WebSockets of one account together. A socket whose send would
// take the account past `limit` is closed instead ("send queue overflow"), as is one that passes
// its own limit: a peer that stops reading never makes the server hold unbounded memory.
struct SendBudget {
    explicit SendBudget(std::size_t l) : limit(l) {}
    std::size_t limit;
    std::size_t used = 0;
};

// One open WebSocket, whichever stream (plain or TLS) it runs on. Sends are queued and written in
// order; close() is queued after them. Handlers run on the backend's io_context thread.
class WsPeer {
public:
    virtual ~WsPeer() = default;
    virtual void sendText(std::string text) = 0;
    virtual void sendBinary(std::string bytes) = 0;
    virtual void close(std::uint16_t code, std::string reason) = 0;
    virtual std::size_t queuedBytes() const = 0;

    std::function<void(std::string&& data, bool binary)> onMessage;
    std::function<void()> onClosed;
    // Set by whoever takes the socket when it belongs to an account; shared by its sockets.
    std::shared_ptr<SendBudget> budget;
};

// The backend's answer to a WebSocket upgrade: either a refusal (an ordinary HTTP answer) or the
// function that takes the accepted socket.
struct WsAccept {
    std::optional<HttpResponse> refusal;
    std::function<void(const std::shared_ptr<WsPeer>&)> attach;
    std::size_t maxMessageBytes = 1 << 20;
};

}  // namespace zorv::devbackend
