#pragma once
// Backend: the dev backend's application layer. It answers every REST request, accepts the
// signaling and relay WebSockets, and keeps the state. Transport (Beast, TLS) lives in Server.
//
// Owned by DevBackend; every member runs on the one io_context thread of the server, so nothing
// here takes a lock. Route handlers are split by area over AuthRoutes.cpp, DeviceRoutes.cpp,
// SessionRoutes.cpp, FileRoutes.cpp, PolicyRoutes.cpp and AdminRoutes.cpp.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Encoding.hpp"
#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/API/BackendCoding.hpp"
#include "ZorvShared/API/ZorvAPIBodies.hpp"
#include "ZorvShared/Wire/Coding.hpp"
#include "tools/devbackend/Http.hpp"
#include "tools/devbackend/Jwt.hpp"
#include "tools/devbackend/Options.hpp"
#include "tools/devbackend/Store.hpp"

namespace zorv::devbackend {

class SignalingHub;
class RelayHub;

// Who made an authenticated request.
struct Caller {
    std::string userId;
    std::optional<std::string> deviceId;  // set for device-bound tokens
    std::int64_t issuedAtMicros = 0;      // when the presented access token was issued
};

// A scripted fault: requests matching method and path get a delay, then a canned answer or a
// dropped connection. A path ending in "*" matches by prefix.
struct Fault {
    std::optional<std::string> method;
    std::string path;
    std::optional<int> status;
    std::string body;
    std::chrono::milliseconds delay{0};
    bool drop = false;
    int remaining = -1;  // -1: until cleared
};

struct FaultAction {
    std::chrono::milliseconds delay{0};
    bool drop = false;
    std::optional<HttpResponse> response;
};

struct RequestLogEntry {
    std::string method;
    std::string path;
    int status = 0;
    bool authorised = false;  // whether a bearer token was sent (the token itself is never kept)
};

class Backend {
public:
    explicit Backend(DevBackendOptions options);
    ~Backend();

    // Loads the database when one is configured. Empty text on success.
    std::string open();

    HttpResponse handle(const HttpRequest& request);
    WsAccept acceptWebSocket(const HttpRequest& request);
    // Consulted before any request (REST or upgrade) is answered.
    std::optional<FaultAction> takeFault(const std::string& method, const std::string& path);
    void logRequest(const HttpRequest& request, int status);

    // Shared by the route areas and the hubs.
    std::variant<Caller, HttpResponse> authenticate(const HttpRequest& request);
    std::variant<Caller, HttpResponse> authenticateToken(const std::string& token);
    std::string issueAccessToken(const std::string& userId, const std::optional<std::string>& deviceId,
                                 TimePoint* expiresAt);
    std::string issueRefreshToken(const std::string& userId, const std::optional<std::string>& deviceId);
    // Revokes the device's refresh tokens, marks it revoked and closes its sockets. Returns the
    // number of refresh tokens revoked; `kicked` tells whether a live connection was closed.
    std::int64_t revokeDevice(DeviceRow& device, bool* kicked);
    bool kickDevice(const std::string& deviceId, const std::string& reason);
    Device toDevice(const DeviceRow& device) const;
    User toUser(const UserRow& user) const;
    DeviceRow* ownedDevice(const Caller& caller, const std::string& deviceId);
    // A 403 "device_not_trusted" when the token is bound to a device that is not trusted (pending
    // or blocked): such a device may not manage the account or its other devices.
    std::optional<HttpResponse> refuseUntrustedCaller(const Caller& caller) const;
    // Microseconds since 1970, strictly increasing: token issue times and revocations are ordered
    // exactly even within one clock tick.
    std::int64_t stampMicros();
    // The send budget shared by the account's WebSockets (made on first use).
    std::shared_ptr<SendBudget> sendBudget(const std::string& userId);
    void print(const std::string& line);
    TimePoint now() const { return std::chrono::system_clock::now(); }

    Store& store() { return store_; }
    const DevBackendOptions& options() const { return options_; }
    SignalingHub& signaling() { return *signaling_; }
    RelayHub& relay() { return *relay_; }

private:
    HttpResponse route(const HttpRequest& request, const std::vector<std::string>& segments);
    HttpResponse handleAuth(const HttpRequest& request, const std::vector<std::string>& segments);
    HttpResponse handleMe(const HttpRequest& request, const Caller& caller);
    HttpResponse handleDevices(const HttpRequest& request, const std::vector<std::string>& segments,
                               const Caller& caller);
    HttpResponse handleTurn(const HttpRequest& request, const Caller& caller);
    HttpResponse handleSessions(const HttpRequest& request, const std::vector<std::string>& segments,
                                const Caller& caller);
    HttpResponse handlePush(const HttpRequest& request, const std::vector<std::string>& segments,
                            const Caller& caller);
    HttpResponse handleSnapshot(const HttpRequest& request, const std::vector<std::string>& segments,
                                const Caller& caller);
    HttpResponse handleFiles(const HttpRequest& request, const std::vector<std::string>& segments,
                             const Caller& caller);
    HttpResponse handleUpdatePolicy(const HttpRequest& request);
    HttpResponse handleWebClient(const HttpRequest& request, const std::vector<std::string>& segments);
    HttpResponse handleApprovals(const HttpRequest& request, const std::vector<std::string>& segments,
                                 const Caller& caller);
    HttpResponse handleAdmin(const HttpRequest& request, const std::vector<std::string>& segments);

    DevBackendOptions options_;
    Store store_;
    JwtSigner signer_;
    std::string turnSecret_;
    std::unique_ptr<SignalingHub> signaling_;
    std::unique_ptr<RelayHub> relay_;
    std::vector<Fault> faults_;
    std::deque<RequestLogEntry> requestLog_;
    nlohmann::json updatePolicyOverride_ = nlohmann::json::object();  // set through the admin interface
    std::int64_t lastStamp_ = 0;
    std::map<std::string, std::weak_ptr<SendBudget>> sendBudgets_;
};

// Answers with a record written the way the API client reads it.
template <class T>
HttpResponse recordResponse(int status, const T& value) {
    auto text = wire::encodeJson(value, backendCoding);
    if (!text) return errorResponse(500, "internal_error", "The answer could not be written.");
    return HttpResponse{status, "application/json", std::move(*text), {}};
}

// A record as a JSON value, for answers that wrap records (the admin interface).
template <class T>
nlohmann::json recordJson(const T& value) {
    auto text = wire::encodeJson(value, backendCoding);
    return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
}

// Reads a request body as a record; a body that does not decode gets a 400 naming the field.
template <class T>
std::variant<T, HttpResponse> decodeBody(const HttpRequest& request) {
    // Text that is not UTF-8 would be stored and later fail to be written back out.
    if (!isValidUtf8(request.body)) return errorResponse(400, "bad_request", "The body is not UTF-8 text.");
    auto decoded = wire::decodeJson<T>(request.body, backendCoding);
    if (!decoded) return errorResponse(400, "bad_request", decoded.error().message());
    return std::move(*decoded);
}

// Helpers shared by the route files.
std::optional<nlohmann::json> parseJsonObject(const std::string& body);
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key);
std::string isoDate(TimePoint t);
std::string sha256Hex(const std::string& text);
bool isKnownDeviceKind(const std::string& kind);
// A session id as the API takes it: 1 to 128 printable ASCII characters (no space).
bool isValidSessionId(const std::string& id);

}  // namespace zorv::devbackend
