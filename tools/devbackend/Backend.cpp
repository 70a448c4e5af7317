#include "tools/devbackend/Backend.hpp"

#include <algorithm>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "tools/devbackend/Relay.hpp"
#include "tools/devbackend/Signaling.hpp"

namespace zorv::devbackend {

using nlohmann::json;

namespace {

constexpr std::size_t kRequestLogLimit = 1000;

std::optional<std::vector<std::string>> splitPath(const std::string& path) {
    std::vector<std::string> segments;
    std::size_t start = 1;
    if (path.empty() || path[0] != '/') return std::nullopt;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        auto decoded = percentDecode(std::string_view(path).substr(start, end - start));
        if (!decoded || !isValidUtf8(*decoded)) return std::nullopt;
        segments.push_back(std::move(*decoded));
        start = end + 1;
    }
    // A trailing slash leaves an empty last segment; ignore it.
    if (!segments.empty() && segments.back().empty()) segments.pop_back();
    return segments;
}

}  // namespace

std::optional<json> parseJsonObject(const std::string& body) {
    if (!isValidUtf8(body)) return std::nullopt;
    auto parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<std::string> stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string isoDate(TimePoint t) { return formatISO8601(t, true); }

std::string sha256Hex(const std::string& text) { return hexEncode(sha256Bytes(text)); }

bool isKnownDeviceKind(const std::string& kind) { return enumFromString<DeviceKind>(kind).has_value(); }

bool isValidSessionId(const std::string& id) {
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

Backend::Backend(DevBackendOptions options)
    : options_(std::move(options)),
      signer_(options_.jwtKey.empty() ? randomBytes(32) : options_.jwtKey),
      turnSecret_(options_.turnSecret.empty() ? hexEncode(randomBytes(24)) : options_.turnSecret),
      signaling_(std::make_unique<SignalingHub>(*this)),
      relay_(std::make_unique<RelayHub>(*this)) {}

Backend::~Backend() = default;

std::string Backend::open() {
    if (options_.databaseFile.empty()) return {};
    return store_.openDatabase(options_.databaseFile);
}

void Backend::print(const std::string& line) {
    if (options_.printLine) options_.printLine(line);
}

// MARK: - Tokens

std::variant<Caller, HttpResponse> Backend::authenticate(const HttpRequest& request) {
    auto header = request.header("authorization");
    if (!header || header->rfind("Bearer ", 0) != 0)
        return errorResponse(401, "unauthorized", "A bearer token is required.");
    return authenticateToken(header->substr(7));
}

std::variant<Caller, HttpResponse> Backend::authenticateToken(const std::string& token) {
    const auto nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    JwtError error{};
    auto claims = signer_.verify(token, nowSeconds, &error);
    if (!claims) {
        return errorResponse(401, error == JwtError::expired ? "token_expired" : "invalid_token",
                             "The access token is not valid.");
    }
    if (!store_.users.count(claims->subject))
        return errorResponse(401, "invalid_token", "The account no longer exists.");
    if (claims->deviceId) {
        auto device = store_.devices.find(*claims->deviceId);
        // A revocation kills every token issued up to it, even after it is lifted (a re-registration
        // or new tokens minted by a trusted device): only tokens issued later work again.
        if (device == store_.devices.end() || device->second.userId != claims->subject || device->second.authRevokedAt ||
            claims->issuedAtMicros <= device->second.tokensRevokedThrough)
            return errorResponse(403, "device_auth_revoked", "This device's access has been revoked.");
    }
    return Caller{claims->subject, claims->deviceId, claims->issuedAtMicros};
}

std::string Backend::issueAccessToken(const std::string& userId, const std::optional<std::string>& deviceId,
                                      TimePoint* expiresAt) {
    const std::int64_t stamp = stampMicros();
    const auto issued = TimePoint(std::chrono::microseconds(stamp));
    const auto expiry = issued + options_.accessTokenLifetime;
    if (expiresAt) *expiresAt = std::chrono::time_point_cast<std::chrono::seconds>(expiry);
    AccessClaims claims;
    claims.subject = userId;
    claims.deviceId = deviceId;
    claims.issuedAt = std::chrono::duration_cast<std::chrono::seconds>(issued.time_since_epoch()).count();
    claims.expiresAt = std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count();
    claims.tokenId = makeUuidString();
    claims.issuedAtMicros = stamp;
    return signer_.sign(claims);
}

std::string Backend::issueRefreshToken(const std::string& userId, const std::optional<std::string>& deviceId) {
    const std::string token = "zr_" + base64UrlEncode(randomBytes(32));
    store_.putRefreshToken(sha256Hex(token), RefreshRow{userId, deviceId, now() + options_.refreshTokenLifetime, false},
                           now());
    return token;
}

std::int64_t Backend::revokeDevice(DeviceRow& device, bool* kicked) {
    std::int64_t count = 0;
    for (auto& [hash, row] : store_.refreshTokens) {
        if (row.deviceId == device.id && !row.revoked) {
            row.revoked = true;
            store_.touchRefreshToken(hash);
            ++count;
        }
    }
    const std::int64_t stamp = stampMicros();
    device.authRevokedAt = TimePoint(std::chrono::microseconds(stamp));
    device.tokensRevokedThrough = stamp;
    store_.touchDevice(device.id);
    const bool closed = kickDevice(device.id, "device_auth_revoked");
    if (kicked) *kicked = closed;
    return count;
}

bool Backend::kickDevice(const std::string& deviceId, const std::string& reason) {
    const bool signal = signaling_->closeDevice(deviceId, reason);
    const bool relayed = relay_->closeDevice(deviceId, reason);
    return signal || relayed;
}

DeviceRow* Backend::ownedDevice(const Caller& caller, const std::string& deviceId) {
    auto it = store_.devices.find(deviceId);
    if (it == store_.devices.end() || it->second.userId != caller.userId) return nullptr;
    return &it->second;
}

std::optional<HttpResponse> Backend::refuseUntrustedCaller(const Caller& caller) const {
    if (!caller.deviceId) return std::nullopt;
    auto device = store_.devices.find(*caller.deviceId);
    if (device != store_.devices.end() && device->second.trustStatus == DeviceTrustStatus::trusted) return std::nullopt;
    return errorResponse(403, "device_not_trusted", "Only a trusted device may do this.");
}

bool Backend::isBlocked(const std::string& deviceId) const {
    auto device = store_.devices.find(deviceId);
    return device != store_.devices.end() && device->second.trustStatus == DeviceTrustStatus::blocked;
}

std::optional<HttpResponse> Backend::refuseBlockedCaller(const Caller& caller) const {
    if (!caller.deviceId || !isBlocked(*caller.deviceId)) return std::nullopt;
    return errorResponse(403, "device_blocked", "This device is blocked.");
}

std::int64_t Backend::stampMicros() {
    const auto current = std::chrono::duration_cast<std::chrono::microseconds>(now().time_since_epoch()).count();
    lastStamp_ = std::max(current, lastStamp_ + 1);
    return lastStamp_;
}

std::shared_ptr<SendBudget> Backend::sendBudget(const std::string& userId) {
    if (auto existing = sendBudgets_[userId].lock()) return existing;
    // Entries of accounts whose sockets have all gone are dropped as new ones are made.
    for (auto it = sendBudgets_.begin(); it != sendBudgets_.end();) {
        if (it->second.expired() && it->first != userId) it = sendBudgets_.erase(it);
        else ++it;
    }
    auto budget = std::make_shared<SendBudget>(options_.maxAccountQueuedBytes);
    sendBudgets_[userId] = budget;
    return budget;
}

Device Backend::toDevice(const DeviceRow& d) const {
    Device device = d;
    device.online = signaling_->isOnline(d.id);
    return device;
}

User Backend::toUser(const UserRow& u) const { return User{u.id, u.email, u.displayName, u.createdAt}; }

// MARK: - Faults and the request log

std::optional<FaultAction> Backend::takeFault(const std::string& method, const std::string& path) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->method && *it->method != method) continue;
        const bool prefix = !it->path.empty() && it->path.back() == '*';
        const bool matches = prefix ? path.rfind(it->path.substr(0, it->path.size() - 1), 0) == 0 : path == it->path;
        if (!matches) continue;
        FaultAction action;
        action.delay = it->delay;
        action.drop = it->drop;
        if (it->status) {
            HttpResponse response;
            response.status = *it->status;
            response.body = it->body;
            response.contentType = parseJsonObject(it->body) ? "application/json" : "text/plain";
            action.response = response;
        }
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        return action;
    }
    return std::nullopt;
}

void Backend::logRequest(const HttpRequest& request, int status) {
    if (request.path.rfind("/admin/", 0) == 0) return;
    requestLog_.push_back(RequestLogEntry{request.method, request.path, status, request.header("authorization").has_value()});
    while (requestLog_.size() > kRequestLogLimit) requestLog_.pop_front();
}

// MARK: - Dispatch

HttpResponse Backend::handle(const HttpRequest& request) {
    auto segments = splitPath(request.path);
    if (!segments) return errorResponse(400, "bad_request", "The path is not valid.");
    for (const auto& [name, value] : request.query)
        if (!isValidUtf8(name) || !isValidUtf8(value))
            return errorResponse(400, "bad_request", "The query is not UTF-8 text.");
    try {
        return route(request, *segments);
    } catch (const std::exception&) {
        // A handler must never take the server down; the request gets an ordinary failure.
        return errorResponse(500, "internal_error", "The request could not be handled.");
    }
}

HttpResponse Backend::route(const HttpRequest& request, const std::vector<std::string>& s) {
    if (!s.empty() && s[0] == "admin") {
        if (!request.fromLoopback) return errorResponse(403, "forbidden", "The admin interface is local only.");
        return handleAdmin(request, s);
    }
    if (!s.empty() && s[0] == "client") return handleWebClient(request, s);
    if (s.size() < 2 || s[0] != "v1") return errorResponse(404, "not_found", "No such endpoint.");
    if (s[1] == "auth") return handleAuth(request, s);
    if (s[1] == "app-update-policy" && s.size() == 2) return handleUpdatePolicy(request);

    auto authenticated = authenticate(request);
    if (auto* failure = std::get_if<HttpResponse>(&authenticated)) return *failure;
    const Caller& caller = std::get<Caller>(authenticated);

    if (s[1] == "me" && s.size() == 2) return handleMe(request, caller);
    if (s[1] == "devices") return handleDevices(request, s, caller);
    if (s[1] == "turn" && s.size() == 3 && s[2] == "credentials") return handleTurn(request, caller);
    if (s[1] == "sessions") return handleSessions(request, s, caller);
    if (s[1] == "push") return handlePush(request, s, caller);
    if (s[1] == "snapshot") return handleSnapshot(request, s, caller);
    if (s[1] == "files") return handleFiles(request, s, caller);
    if (s[1] == "approvals") return handleApprovals(request, s, caller);
    return errorResponse(404, "not_found", "No such endpoint.");
}

WsAccept Backend::acceptWebSocket(const HttpRequest& request) {
    if (request.path == "/v1/signal") return signaling_->accept(request);
    if (request.path == "/v1/host-relay") return relay_->acceptHost(request);
    if (request.path == "/v1/client-relay") return relay_->acceptClient(request);
    WsAccept refused;
    refused.refusal = errorResponse(404, "not_found", "No WebSocket endpoint here.");
    return refused;
}

}  // namespace zorv::devbackend
