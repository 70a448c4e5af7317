#include "ZorvShared/VaultSync/GoogleDriveSyncProvider.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"
#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

namespace {

using DriveJson = nlohmann::json;
using DriveQuery = std::vector<std::pair<std::string, std::string>>;

const DriveQuery& uploadQuery() {
    static const DriveQuery q{{"uploadType", "multipart"}, {"fields", "id,md5Checksum"}};
    return q;
}

bool driveStatusIsSuccess(int status) { return status >= 200 && status <= 299; }

std::optional<std::string> driveUtf8Body(const std::string& body) {
    if (!isValidUtf8(body)) return std::nullopt;
    return body;
}

VaultSyncError badStatusOf(const http::Response& r) {
    auto error = GoogleDriveSyncError::badStatus(r.status, driveUtf8Body(r.body));
    Logger("com.zorv.remote.client", "vaultsync").error("{}", pub(error.logText()));
    return error;
}

// The HTTP client's failures pass through unchanged, except an answer that is not HTTP at all.
VaultSyncError driveTransportError(const http::Error& e) {
    if (e.kind == http::ErrorKind::notHttp) return GoogleDriveSyncError::badStatus(-1, std::nullopt);
    return e;
}

Result<DriveJson, VaultSyncError> parseDriveJson(std::string_view body) {
    DriveJson j = DriveJson::parse(body, nullptr, false);
    if (j.is_discarded()) return fail(VaultSyncError::other("The Google Drive answer is not valid JSON."));
    return j;
}

// A decimal integer with an optional sign; nothing for anything else (overflow included).
std::optional<std::int64_t> driveDecimalInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An internet date-time without fractional seconds, as written by push.
std::optional<std::chrono::system_clock::time_point> wholeSecondDate(std::string_view text) {
    if (text.find('.') != std::string_view::npos) return std::nullopt;
    return parseISO8601(text);
}

DriveJson appPropertiesOf(const SyncEnvelope& e) {
    return DriveJson{
        {"schemaVersion", std::to_string(e.schemaVersion)},
        {"uploadedAt", formatISO8601(e.uploadedAt, false)},
        {"deviceId", e.deviceId},
        {"vaultBytes", std::to_string(e.vaultBytes)},
        {"passphraseSaltB64", e.passphraseSalt ? base64Encode(*e.passphraseSalt) : std::string()},
        {"payloadScope", std::string(enumName(e.payloadScope))},
    };
}

SyncEnvelope envelopeFromProperties(const std::map<std::string, std::string>& props, std::string content,
                                    const Clock& clock) {
    auto prop = [&](const char* key) -> std::optional<std::string_view> {
        auto it = props.find(key);
        if (it == props.end()) return std::nullopt;
        return std::string_view(it->second);
    };
    SyncEnvelope e;
    auto schema = prop("schemaVersion");
    e.schemaVersion = schema ? driveDecimalInteger(*schema).value_or(1) : 1;
    auto uploaded = prop("uploadedAt");
    e.uploadedAt = (uploaded ? wholeSecondDate(*uploaded) : std::nullopt).value_or(clock.wall());
    e.deviceId = std::string(prop("deviceId").value_or("unknown"));
    auto bytes = prop("vaultBytes");
    std::optional<std::int64_t> declared = bytes ? driveDecimalInteger(*bytes) : std::nullopt;
    e.vaultBytes = declared.value_or(static_cast<std::int64_t>(content.size()));
    if (auto salt = prop("passphraseSaltB64"); salt && !salt->empty()) {
        auto decoded = base64Decode(*salt);
        if (decoded) e.passphraseSalt = SyncEnvelope::receivedSalt(std::move(*decoded));
    }
    e.payloadScope = payloadScopeOrIncluded(prop("payloadScope"));
    e.vault = std::move(content);
    return e;
}

std::string driveMultipartBody(std::string_view boundary, std::string_view metadata, std::string_view vault) {
    std::string body;
    body.reserve(metadata.size() + vault.size() + 2 * boundary.size() + 160);
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Type: application/json; charset=UTF-8\r\n\r\n");
    body.append(metadata);
    body.append("\r\n--").append(boundary).append("\r\n");
    body.append("Content-Type: application/octet-stream\r\n\r\n");
    body.append(vault);
    body.append("\r\n--").append(boundary).append("--");
    return body;
}

void replaceAuthorization(http::Headers& headers, std::string_view token) {
    for (auto& [name, value] : headers) {
        if (name == "Authorization") value = "Bearer " + std::string(token);
    }
}

}  // namespace

// Holds this operation's place in line; the next operation goes on when it ends.
class GoogleDriveSyncProvider::OperationTurn {
public:
    explicit OperationTurn(std::shared_ptr<AsyncLatch> latch) : latch_(std::move(latch)) {}
    ~OperationTurn() { latch_->open(); }
    OperationTurn(const OperationTurn&) = delete;
    OperationTurn& operator=(const OperationTurn&) = delete;

private:
    std::shared_ptr<AsyncLatch> latch_;
};

GoogleDriveSyncProvider::GoogleDriveSyncProvider(std::shared_ptr<http::HttpClient> client,
                                                 std::shared_ptr<Clock> clock, std::string apiHost, Limits limits)
    : client_(std::move(client)), clock_(std::move(clock)), limits_(limits) {
    while (!apiHost.empty() && apiHost.back() == '/') apiHost.pop_back();
    filesEndpoint_ = apiHost + "/drive/v3/files";
    uploadEndpoint_ = apiHost + "/upload/drive/v3/files";
}

GoogleDriveSyncProvider::~GoogleDriveSyncProvider() = default;

Task<std::unique_ptr<GoogleDriveSyncProvider::OperationTurn>> GoogleDriveSyncProvider::takeTurn() {
    auto previous = std::move(lastTurn_);
    auto mine = std::make_shared<AsyncLatch>(client_->executor());
    lastTurn_ = mine;
    if (previous) co_await previous->wait();
    co_return std::make_unique<OperationTurn>(std::move(mine));
}

Task<Result<std::string, VaultSyncError>> GoogleDriveSyncProvider::token(bool fresh) {
    if (!tokenProvider_) co_return fail(VaultSyncError(GoogleDriveSyncError::notSignedIn()));
    auto provider = tokenProvider_;
    co_return co_await provider(fresh);
}

Result<http::Request, VaultSyncError> GoogleDriveSyncProvider::request(std::string method,
                                                                       const std::string& endpoint,
                                                                       std::optional<std::string> fileId,
                                                                       const DriveQuery& query,
                                                                       std::string_view bearer,
                                                                       std::size_t maxAnswer) const {
    std::string text = endpoint;
    if (fileId) text += "/" + percentEncodePathSegment(*fileId);
    if (!query.empty()) text += "?" + encodeQueryItems(query);
    auto url = http::Url::parse(text);
    if (!url) return fail(VaultSyncError(http::Error{http::ErrorKind::invalidRequest, "invalid Google Drive URL"}));
    http::Request r;
    r.method = std::move(method);
    r.url = std::move(*url);
    r.headers = {{"Authorization", "Bearer " + std::string(bearer)}};
    r.timeout = requestTimeout;
    r.maxResponseBytes = maxAnswer;
    return r;
}

Task<Result<std::optional<std::string>, VaultSyncError>> GoogleDriveSyncProvider::locateFileId() {
    if (cachedFileId_) co_return cachedFileId_;
    co_return co_await searchFileId();
}

Task<Result<std::optional<std::string>, VaultSyncError>> GoogleDriveSyncProvider::searchFileId() {
    using Out = Result<std::optional<std::string>, VaultSyncError>;
    auto bearer = co_await token(false);
    if (!bearer) co_return fail(bearer.error());
    const DriveQuery query{{"spaces", "appDataFolder"},
                           {"q", "name = '" + std::string(fileName) + "' and trashed = false"},
                           {"fields", "files(id,name,modifiedTime,createdTime)"},
                           {"pageSize", "10"}};
    auto req = request("GET", filesEndpoint_, std::nullopt, query, *bearer, limits_.jsonAnswerBytes);
    if (!req) co_return fail(req.error());
    auto res = co_await client_->send(std::move(*req));
    if (!res) co_return fail(driveTransportError(res.error()));
    if (!driveStatusIsSuccess(res->status)) co_return fail(badStatusOf(*res));
    auto json = parseDriveJson(res->body);
    if (!json) co_return fail(json.error());
    if (!json->is_object()) co_return fail(VaultSyncError(GoogleDriveSyncError::invalidResponse()));
    auto files = json->find("files");
    if (files == json->end() || !files->is_array()) co_return fail(VaultSyncError(GoogleDriveSyncError::invalidResponse()));
    for (const auto& f : *files) {
        if (!f.is_object()) co_return fail(VaultSyncError(GoogleDriveSyncError::invalidResponse()));
    }
    // Several files of the name exist only after racing first pushes: every device takes the
    // earliest created, so that all of them settle on one file. Drive's order breaks ties.
    std::optional<std::string> chosen;
    std::optional<std::chrono::system_clock::time_point> chosenCreated;
    for (const auto& f : *files) {
        auto id = f.find("id");
        if (id == f.end() || !id->is_string()) continue;
        std::optional<std::chrono::system_clock::time_point> created;
        if (auto c = f.find("createdTime"); c != f.end() && c->is_string()) created = parseISO8601(c->get<std::string>());
        const bool earlier = !chosen || (created && (!chosenCreated || *created < *chosenCreated));
        if (earlier) {
            chosen = id->get<std::string>();
            chosenCreated = created;
        }
    }
    if (chosen) cachedFileId_ = chosen;
    co_return Out(chosen);
}

Task<Result<void, VaultSyncError>> GoogleDriveSyncProvider::start() {
    auto turn = co_await takeTurn();
    auto ignored = co_await locateFileId();
    (void)ignored;
    co_return Result<void, VaultSyncError>();
}

Task<void> GoogleDriveSyncProvider::stop() {
    cachedFileId_.reset();
    co_return;
}

Task<Result<std::string, VaultSyncError>> GoogleDriveSyncProvider::push(SyncEnvelope envelope) {
    auto turn = co_await takeTurn();
    if (!tokenProvider_) co_return fail(VaultSyncError(GoogleDriveSyncError::notSignedIn()));
    auto fileId = co_await locateFileId();
    if (!fileId) co_return fail(fileId.error());
    const bool creating = !fileId->has_value();
    auto revision = co_await upload(envelope, *fileId);
    if (!revision || !creating || !cachedFileId_) co_return revision;

    // A first push may have raced another device's: adopt the earliest created file.
    const std::string created = *cachedFileId_;
    auto found = co_await searchFileId();
    if (!found || !found->has_value()) {
        cachedFileId_ = created;
        co_return revision;
    }
    if (**found == created) co_return revision;
    co_return co_await upload(envelope, **found);
}

Task<Result<std::string, VaultSyncError>> GoogleDriveSyncProvider::upload(const SyncEnvelope& envelope,
                                                                         std::optional<std::string> fileId) {
    auto bearer = co_await token(false);
    if (!bearer) co_return fail(bearer.error());

    const std::string boundary = "zorv-" + makeUuidString();
    DriveJson metadata{{"name", std::string(fileName)},
                       {"appProperties", appPropertiesOf(envelope)},
                       {"mimeType", "application/octet-stream"}};
    if (!fileId) metadata["parents"] = DriveJson::array({"appDataFolder"});
    const std::string metadataText = metadata.dump(-1, ' ', false, DriveJson::error_handler_t::replace);

    auto req = request(fileId ? "PATCH" : "POST", uploadEndpoint_, fileId, uploadQuery(), *bearer, limits_.jsonAnswerBytes);
    if (!req) co_return fail(req.error());
    req->headers.emplace_back("Content-Type", "multipart/related; boundary=" + boundary);
    req->body = driveMultipartBody(boundary, metadataText, envelope.vault);

    auto res = co_await client_->send(*req);
    if (!res) {
        if (res.error().kind == http::ErrorKind::notHttp) co_return fail(VaultSyncError(GoogleDriveSyncError::transport()));
        co_return fail(VaultSyncError(res.error()));
    }
    if (res->status == 401) {
        // The token may have expired since it was handed out: one retry with a fresh one.
        auto fresh = co_await token(true);
        if (!fresh) co_return fail(fresh.error());
        replaceAuthorization(req->headers, *fresh);
        res = co_await client_->send(std::move(*req));
        if (!res) co_return fail(driveTransportError(res.error()));
    }
    if (!driveStatusIsSuccess(res->status)) co_return fail(badStatusOf(*res));
    co_return parseUploadResponse(res->body);
}

Result<std::string, VaultSyncError> GoogleDriveSyncProvider::parseUploadResponse(std::string_view body) {
    auto json = parseDriveJson(body);
    if (!json) return fail(json.error());
    if (!json->is_object()) return fail(VaultSyncError(GoogleDriveSyncError::invalidResponse()));
    std::optional<std::string> id;
    if (auto i = json->find("id"); i != json->end() && i->is_string()) id = i->get<std::string>();
    if (id) cachedFileId_ = id;
    if (auto m = json->find("md5Checksum"); m != json->end() && m->is_string()) return m->get<std::string>();
    if (id) return *id;
    return makeUuidString();
}

Task<Result<std::optional<RemoteSnapshot>, VaultSyncError>> GoogleDriveSyncProvider::fetch() {
    using Out = Result<std::optional<RemoteSnapshot>, VaultSyncError>;
    auto turn = co_await takeTurn();
    auto bearer = co_await token(false);
    if (!bearer) co_return fail(bearer.error());
    auto fileId = co_await locateFileId();
    if (!fileId) co_return fail(fileId.error());
    if (!fileId->has_value() || (*fileId)->empty()) co_return Out(std::nullopt);
    const std::string id = **fileId;

    auto metaReq = request("GET", filesEndpoint_, id, {{"fields", "id,md5Checksum,appProperties,modifiedTime"}},
                           *bearer, limits_.jsonAnswerBytes);
    if (!metaReq) co_return fail(metaReq.error());
    auto meta = co_await client_->send(std::move(*metaReq));
    if (!meta) co_return fail(driveTransportError(meta.error()));
    if (meta->status == 404) co_return Out(std::nullopt);
    if (!driveStatusIsSuccess(meta->status)) co_return fail(badStatusOf(*meta));
    auto json = parseDriveJson(meta->body);
    if (!json) co_return fail(json.error());
    if (!json->is_object()) co_return fail(VaultSyncError(GoogleDriveSyncError::invalidResponse()));
    std::map<std::string, std::string> props;
    if (auto p = json->find("appProperties"); p != json->end() && p->is_object()) {
        for (const auto& [key, value] : p->items()) {
            if (value.is_string()) props.emplace(key, value.get<std::string>());
        }
    }
    std::string revision;
    if (auto m = json->find("md5Checksum"); m != json->end() && m->is_string()) revision = m->get<std::string>();

    auto contentReq = request("GET", filesEndpoint_, id, {{"alt", "media"}}, *bearer, limits_.contentBytes);
    if (!contentReq) co_return fail(contentReq.error());
    auto content = co_await client_->send(std::move(*contentReq));
    if (!content) co_return fail(driveTransportError(content.error()));
    if (!driveStatusIsSuccess(content->status)) co_return fail(badStatusOf(*content));

    co_return Out(RemoteSnapshot{envelopeFromProperties(props, std::move(content->body), *clock_), std::move(revision)});
}

}  // namespace zorv
