#pragma once
// Small blocking HTTP and WebSocket clients for the dev backend's tests. Every wait has a generous
// deadline (a real event, never a sleep), after which the call reports failure instead of hanging.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorv::devbackend::testing {

struct HttpResult {
    int status = 0;  // 0: no answer (connection dropped or timed out)
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

HttpResult httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body = {}, const Headers& headers = {});
// Writes raw bytes (which need not be well-formed HTTP) and reads one answer.
HttpResult rawRequest(std::uint16_t port, const std::string& bytes);
// The same with "Authorization: Bearer <token>".
HttpResult authorised(std::uint16_t port, const std::string& token, const std::string& method,
                      const std::string& target, const std::string& body = {}, Headers headers = {});

struct WsMessage {
    std::string data;
    bool binary = false;
    nlohmann::json json() const { return nlohmann::json::parse(data, nullptr, false); }
};

class TestWebSocket {
public:
    ~TestWebSocket();
    // Connects and upgrades. On a refused upgrade returns nothing and sets *refusedStatus.
    static std::unique_ptr<TestWebSocket> connect(std::uint16_t port, const std::string& target,
                                                  const Headers& headers = {}, int* refusedStatus = nullptr);
    bool sendText(const std::string& text);
    bool sendBinary(const std::string& bytes);
    // The next message; nothing when the socket closed or nothing came before the deadline.
    std::optional<WsMessage> read(std::chrono::seconds deadline = std::chrono::seconds(10));
    // After read() returned nothing because the server closed: its close reason.
    std::string closeReason() const;
    void close();

private:
    struct Impl;
    explicit TestWebSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The JSON payload of a JWT, without checking it.
nlohmann::json jwtPayload(const std::string& token);

}  // namespace zorv::devbackend::testing
