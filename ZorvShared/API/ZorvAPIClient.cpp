#include "ZorvShared/API/ZorvAPIClient.hpp"

#include "ZorvShared/API/ContentRange.hpp"

// GCC 12 takes Asio's recycling frame allocator, once inlined into the operations' lambdas, for a
// mismatched new/delete pair; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvShared/API/BackendCoding.hpp"

namespace zorv {

namespace asio = boost::asio;

namespace {

std::string segment(std::string_view id) { return percentEncodePathSegment(id); }

std::optional<std::string> utf8Text(std::string body) {
    if (!isValidUtf8(body)) return std::nullopt;
    return body;
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A failed exchange: an answer that is not HTTP is a bad status -1, anything else a transport error.
ZorvAPIError exchangeError(http::Error e) {
    if (e.kind == http::ErrorKind::notHttp) return ZorvAPIError::badStatus(-1, std::nullopt);
    return ZorvAPIError::transport(std::move(e));
}

template <class T>
APIResult<T> decodeBody(const std::string& body) {
    auto value = wire::decodeJson<T>(body, backendCoding);
    if (!value) return fail(ZorvAPIError::decoding(std::move(value).error()));
    return std::move(*value);
}

// The shared judgement of a JSON answer.
template <class T>
APIResult<T> judge(Result<http::Response, http::Error> res) {
    if (!res) return fail(exchangeError(std::move(res).error()));
    http::Response& r = *res;
    if (isSuccess(r.status)) return decodeBody<T>(r.body);
    if (r.status == 401) return fail(ZorvAPIError::unauthorised());
    return fail(ZorvAPIError::badStatus(r.status, utf8Text(std::move(r.body))));
}


FileError fileError(std::string_view what, const std::filesystem::path& path) {
    const int code = errno;
    return FileError{code, std::string(what) + " " + path.string() + ": " + std::strerror(code)};
}

// The download's destination: created afresh (never through a link left at its path).
class DestinationFile {
public:
    ~DestinationFile() { close(); }
    Result<void, FileError> open(const std::filesystem::path& path) {
        path_ = path;
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) return fail(fileError("create", path));
        return {};
    }
    // Writes a piece at `offset`; on failure the file is cut back to `offset`, so a retry never
    // leaves half a piece in the middle of the file.
    Result<void, FileError> write(std::int64_t offset, std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                FileError e = fileError("write", path_);
                [[maybe_unused]] int cut = ::ftruncate(fd_, offset);
                return fail(e);
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace

// ---- construction and the request core -------------------------------------------------------

ZorvAPIClient::ZorvAPIClient(Executor executor, http::Url baseURL, Options options)
    : executor_(std::move(executor)),
      baseURL_(std::move(baseURL)),
      options_(std::move(options)),
      usesInjectedSession_(options_.session != nullptr),
      log_("com.zorv.remote", "api") {
    if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
    if (usesInjectedSession_) {
        session_ = options_.session;
    } else {
        http::ClientOptions o;
        o.profile = http::SessionProfile::waiting();
        o.tls = options_.tls;
        o.clock = options_.clock;
        session_ = std::make_shared<http::HttpClient>(executor_, o);
    }
}

ZorvAPIClient::~ZorvAPIClient() = default;

void ZorvAPIClient::setToken(std::optional<std::string> token) { bearerToken_ = std::move(token); }

http::HttpClient& ZorvAPIClient::sessionFor(SessionKind kind) {
    if (kind == SessionKind::standard || usesInjectedSession_) return *session_;
    if (!interactiveSession_) {
        http::ClientOptions o;
        o.profile = http::SessionProfile::interactive();
        o.tls = options_.tls;
        o.clock = options_.clock;
        interactiveSession_ = std::make_shared<http::HttpClient>(executor_, o);
    }
    return *interactiveSession_;
}

Task<Result<http::Response, http::Error>> ZorvAPIClient::send(SessionKind kind, http::Request request,
                                                              const CancelToken& token) {
    http::HttpClient& session = sessionFor(kind);
    if (options_.onRequest) options_.onRequest(request, session.profile());
    const std::string method = request.method, target = request.url.target();
    auto res = co_await session.send(std::move(request), token);
    // Every failure of every operation, with its kind: a time-out is a request that waited out a
    // whole limit.
    if (!res)
        log_.notice("{} {} failed ({}): {}", pub(method), target, pub(http::kindName(res.error().kind)),
                    pub(res.error().description));
    co_return res;
}

std::vector<std::pair<std::string, std::string>> ZorvAPIClient::authorization() const {
    if (!bearerToken_) return {};
    return {{"Authorization", "Bearer " + *bearerToken_}};
}

namespace {
// The body of an operation run on another executor. A plain function, not a capturing lambda: GCC 12
// destroys the captures of a coroutine lambda handed to co_spawn twice.
template <class T>
Task<std::optional<T>> runBody(std::function<Task<T>()> body) {
    co_return std::optional<T>(co_await body());
}
}  // namespace

// Runs an operation on the client's executor, hopping there when awaited from elsewhere.
template <class T>
Task<T> ZorvAPIClient::isolated(std::function<Task<T>()> body) {
    if ((co_await asio::this_coro::executor) == executor_) co_return co_await body();
    auto result = co_await asio::co_spawn(executor_, runBody<T>(std::move(body)), asio::use_awaitable);
    co_return std::move(*result);
}

Task<Result<http::Response, http::Error>> ZorvAPIClient::exchange(std::string method, std::string path,
                                                                  std::optional<std::string> body,
                                                                  SessionKind session, const CancelToken& token) {
    http::Request r;
    r.method = method;
    // The endpoint path replaces the base URL's path; a query in it stays.
    auto url = baseURL_.resolving(path);
    r.url = url ? *url : baseURL_.appendingPath(path);
    r.timeout = session == SessionKind::interactive ? interactiveAuthRequestTimeout : requestTimeout;
    r.headers.emplace_back("Accept", "application/json");
    for (auto& h : authorization()) r.headers.push_back(std::move(h));
    if (body) {
        r.headers.emplace_back("Content-Type", "application/json");
        r.body = std::move(body);
    }
    auto res = co_await send(session, std::move(r), token);
    if (res) log_.debug("{} {} -> {}", pub(method), path, pub(res->status));
    co_return res;
}

template <class T>
Task<APIResult<T>> ZorvAPIClient::requestJson(std::string method, std::string path, SessionKind session,
                                              const CancelToken& token) {
    co_return judge<T>(co_await exchange(std::move(method), std::move(path), std::nullopt, session, token));
}

template <class T, class Body>
Task<APIResult<T>> ZorvAPIClient::requestJson(std::string method, std::string path, const Body& body,
                                              SessionKind session, const CancelToken& token) {
    auto json = wire::encodeJson(body, backendCoding);
    if (!json) co_return fail(ZorvAPIError::encoding(std::move(json).error()));
    co_return judge<T>(co_await exchange(std::move(method), std::move(path), std::move(*json), session, token));
}

// ---- account and sign-in ---------------------------------------------------------------------

Task<APIResult<AuthResponse>> ZorvAPIClient::signInWithApple(std::string identityToken,
                                                            std::optional<std::string> authorizationCode,
                                                            std::optional<std::string> fullName, CancelToken token) {
    AppleSignInBody body{std::move(identityToken), std::move(authorizationCode), std::move(fullName)};
    return isolated<APIResult<AuthResponse>>([this, body, token] {
        return requestJson<AuthResponse>("POST", "/v1/auth/apple", body, SessionKind::standard, token);
    });
}

Task<APIResult<AuthResponse>> ZorvAPIClient::signInWithGoogle(std::string idToken, CancelToken token) {
    GoogleSignInBody body{std::move(idToken)};
    return isolated<APIResult<AuthResponse>>([this, body, token] {
        return requestJson<AuthResponse>("POST", "/v1/auth/google", body, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::EmailOTPRequestResponse>> ZorvAPIClient::requestEmailOTP(std::string email,
                                                                                       CancelToken token) {
    EmailOTPRequestBody body{std::move(email)};
    return isolated<APIResult<EmailOTPRequestResponse>>([this, body, token] {
        return requestJson<EmailOTPRequestResponse>("POST", "/v1/auth/email/request", body, SessionKind::interactive,
                                                    token);
    });
}

Task<APIResult<AuthResponse>> ZorvAPIClient::verifyEmailOTP(std::string requestId, std::string code,
                                                           CancelToken token) {
    EmailOTPVerifyBody body{std::move(requestId), std::move(code)};
    return isolated<APIResult<AuthResponse>>([this, body, token] {
        return requestJson<AuthResponse>("POST", "/v1/auth/email/verify", body, SessionKind::interactive, token);
    });
}

Task<APIResult<User>> ZorvAPIClient::me(CancelToken token) {
    return isolated<APIResult<User>>(
        [this, token] { return requestJson<User>("GET", "/v1/me", SessionKind::standard, token); });
}

Task<APIResult<ZorvAPIClient::DeleteResponse>> ZorvAPIClient::deleteAccount(CancelToken token) {
    return isolated<APIResult<DeleteResponse>>(
        [this, token] { return requestJson<DeleteResponse>("DELETE", "/v1/me", SessionKind::standard, token); });
}

Task<APIResult<ZorvAPIClient::RefreshResponse>> ZorvAPIClient::refresh(std::string refreshToken, CancelToken token) {
    RefreshBody body{std::move(refreshToken)};
    return isolated<APIResult<RefreshResponse>>([this, body, token] {
        return requestJson<RefreshResponse>("POST", "/v1/auth/refresh", body, SessionKind::standard, token);
    });
}

// ---- devices ---------------------------------------------------------------------------------

Task<APIResult<Device>> ZorvAPIClient::registerDevice(DeviceRegistration registration, CancelToken token) {
    return isolated<APIResult<Device>>([this, registration, token] {
        return requestJson<Device>("POST", "/v1/devices", registration, SessionKind::standard, token);
    });
}

Task<APIResult<std::vector<Device>>> ZorvAPIClient::listDevices(CancelToken token) {
    return isolated<APIResult<std::vector<Device>>>([this, token] {
        return requestJson<std::vector<Device>>("GET", "/v1/devices", SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::RevokeResponse>> ZorvAPIClient::revokeDevice(std::string id, CancelToken token) {
    std::string path = "/v1/devices/" + segment(id) + "/revoke";
    return isolated<APIResult<RevokeResponse>>(
        [this, path, token] { return requestJson<RevokeResponse>("POST", path, SessionKind::standard, token); });
}

Task<APIResult<Device>> ZorvAPIClient::updateDeviceTrust(std::string id, DeviceTrustStatus trustStatus,
                                                         std::optional<std::string> name, CancelToken token) {
    std::string path = "/v1/devices/" + segment(id) + "/trust";
    DeviceTrustUpdateBody body{trustStatus, std::move(name)};
    return isolated<APIResult<Device>>([this, path, body, token] {
        return requestJson<Device>("PATCH", path, body, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::DeviceTokenBindingResponse>> ZorvAPIClient::registerDeviceTokenBinding(
    std::string deviceId, std::string refreshToken, CancelToken token) {
    std::string path = "/v1/devices/" + segment(deviceId) + "/token-binding";
    DeviceTokenBindingBody body{std::move(refreshToken)};
    return isolated<APIResult<DeviceTokenBindingResponse>>([this, path, body, token] {
        return requestJson<DeviceTokenBindingResponse>("POST", path, body, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::DeviceSessionTokens>> ZorvAPIClient::issueDeviceSessionTokens(std::string deviceId,
                                                                                           CancelToken token) {
    std::string path = "/v1/devices/" + segment(deviceId) + "/tokens";
    return isolated<APIResult<DeviceSessionTokens>>([this, path, token] {
        return requestJson<DeviceSessionTokens>("POST", path, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::KickResponse>> ZorvAPIClient::kickDevice(std::string id, CancelToken token) {
    std::string path = "/v1/devices/" + segment(id) + "/kick";
    return isolated<APIResult<KickResponse>>(
        [this, path, token] { return requestJson<KickResponse>("POST", path, SessionKind::standard, token); });
}

Task<APIResult<ZorvAPIClient::DeleteResponse>> ZorvAPIClient::deleteDevice(std::string id, CancelToken token) {
    std::string path = "/v1/devices/" + segment(id);
    return isolated<APIResult<DeleteResponse>>(
        [this, path, token] { return requestJson<DeleteResponse>("DELETE", path, SessionKind::standard, token); });
}

// ---- TURN, sessions and push -----------------------------------------------------------------

Task<APIResult<TurnCredentials>> ZorvAPIClient::turnCredentials(std::string deviceId, CancelToken token) {
    std::string path = http::pathWithQuery("/v1/turn/credentials", {{"deviceId", deviceId}});
    return isolated<APIResult<TurnCredentials>>(
        [this, path, token] { return requestJson<TurnCredentials>("GET", path, SessionKind::standard, token); });
}

Task<APIResult<ZorvAPIClient::SessionRecord>> ZorvAPIClient::reportSessionStats(std::string sessionId,
                                                                               SessionStatsReport report,
                                                                               CancelToken token) {
    std::string path = "/v1/sessions/" + segment(sessionId) + "/stats";
    return isolated<APIResult<SessionRecord>>([this, path, report, token] {
        return requestJson<SessionRecord>("POST", path, report, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::SessionRecord>> ZorvAPIClient::reportEncoderFallback(std::string sessionId,
                                                                                  EncoderFallbackEvent event,
                                                                                  CancelToken token) {
    std::string path = "/v1/sessions/" + segment(sessionId) + "/encoder-fallback";
    return isolated<APIResult<SessionRecord>>([this, path, event, token] {
        return requestJson<SessionRecord>("POST", path, event, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::SessionRecord>> ZorvAPIClient::endSessionRecord(std::string sessionId,
                                                                             std::string reporterDeviceId,
                                                                             std::string reason, CancelToken token) {
    std::string path = "/v1/sessions/" + segment(sessionId) + "/end";
    SessionEndBody body{std::move(reporterDeviceId), std::move(reason)};
    return isolated<APIResult<SessionRecord>>([this, path, body, token] {
        return requestJson<SessionRecord>("POST", path, body, SessionKind::standard, token);
    });
}

Task<APIResult<std::vector<RemoteSessionDTO>>> ZorvAPIClient::listSessions(std::int64_t limit, CancelToken token) {
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 100);
    std::string path = http::pathWithQuery("/v1/sessions", {{"limit", std::to_string(clamped)}});
    return isolated<APIResult<std::vector<RemoteSessionDTO>>>([this, path, token] {
        return requestJson<std::vector<RemoteSessionDTO>>("GET", path, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::OkResponse>> ZorvAPIClient::pushRegister(std::string deviceId, std::string pushToken,
                                                                      std::string environment,
                                                                      std::optional<std::string> bundleId,
                                                                      CancelToken token) {
    PushRegisterBody body{std::move(deviceId), std::move(pushToken), std::move(environment), std::move(bundleId)};
    return isolated<APIResult<OkResponse>>([this, body, token] {
        return requestJson<OkResponse>("POST", "/v1/push/register", body, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::OkResponse>> ZorvAPIClient::pushUnregister(std::string deviceId, CancelToken token) {
    api::PushUnregisterBody body{std::move(deviceId)};
    return isolated<APIResult<OkResponse>>([this, body, token] {
        return requestJson<OkResponse>("POST", "/v1/push/unregister", body, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::OkResponse>> ZorvAPIClient::pushSubscribe(std::string subscriberDeviceId,
                                                                       std::string hostDeviceId, CancelToken token) {
    PushSubscriptionBody body{std::move(subscriberDeviceId), std::move(hostDeviceId)};
    return isolated<APIResult<OkResponse>>([this, body, token] {
        return requestJson<OkResponse>("POST", "/v1/push/subscribe", body, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::OkResponse>> ZorvAPIClient::pushUnsubscribe(std::string subscriberDeviceId,
                                                                         std::string hostDeviceId, CancelToken token) {
    PushSubscriptionBody body{std::move(subscriberDeviceId), std::move(hostDeviceId)};
    return isolated<APIResult<OkResponse>>([this, body, token] {
        return requestJson<OkResponse>("POST", "/v1/push/unsubscribe", body, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::OkResponse>> ZorvAPIClient::pushNotify(PushNotifyBody body, CancelToken token) {
    return isolated<APIResult<OkResponse>>([this, body, token] {
        return requestJson<OkResponse>("POST", "/v1/push/notify", body, SessionKind::standard, token);
    });
}

// ---- snapshots and file transfers ------------------------------------------------------------

Task<APIResult<ZorvAPIClient::SnapshotUploadResponse>> ZorvAPIClient::uploadSnapshot(std::string deviceId,
                                                                                    std::string jpeg,
                                                                                    CancelToken token) {
    SnapshotUploadBody body{std::move(deviceId), base64Encode(jpeg)};
    return isolated<APIResult<SnapshotUploadResponse>>([this, body, token] {
        return requestJson<SnapshotUploadResponse>("POST", "/v1/snapshot", body, SessionKind::standard, token);
    });
}

Task<APIResult<std::optional<std::string>>> ZorvAPIClient::fetchSnapshot(std::string deviceId, CancelToken token) {
    using Out = APIResult<std::optional<std::string>>;
    return isolated<Out>([this, deviceId, token]() -> Task<Out> {
        http::Request r;
        r.url = baseURL_.appendingPath("/v1/snapshot/" + segment(deviceId));
        r.timeout = requestTimeout;
        r.headers.emplace_back("Accept", "image/jpeg");
        for (auto& h : authorization()) r.headers.push_back(std::move(h));
        auto res = co_await send(SessionKind::standard, std::move(r), token);
        if (!res) co_return fail(exchangeError(std::move(res).error()));
        if (res->status == 404) co_return std::optional<std::string>();
        if (res->status == 401) co_return fail(ZorvAPIError::unauthorised());
        if (isSuccess(res->status)) co_return std::optional<std::string>(std::move(res->body));
        co_return fail(ZorvAPIError::badStatus(res->status, utf8Text(std::move(res->body))));
    });
}

Task<APIResult<ZorvAPIClient::FileTransferCreate>> ZorvAPIClient::createFileTransfer(
    std::string hostDeviceId, std::optional<std::string> clientDeviceId, std::string name, std::string mime,
    std::int64_t size, std::optional<std::string> sha256, CancelToken token) {
    api::FileTransferCreateBody body{std::move(hostDeviceId), std::move(clientDeviceId), std::move(name),
                                     std::move(mime), size, std::move(sha256), "hostToClient"};
    using Out = APIResult<FileTransferCreate>;
    return isolated<Out>([this, body, token]() -> Task<Out> {
        auto created = co_await requestJson<api::FileTransferCreateResponse>("POST", "/v1/files", body,
                                                                             SessionKind::standard, token);
        if (!created) co_return fail(std::move(created).error());
        co_return FileTransferCreate{created->transferId, created->chunkSize};
    });
}

Task<APIResult<ZorvAPIClient::OkResponse>> ZorvAPIClient::deleteFileTransfer(std::string transferId,
                                                                             CancelToken token) {
    std::string path = "/v1/files/" + segment(transferId);
    return isolated<APIResult<OkResponse>>([this, path, token] {
        return requestJson<OkResponse>("DELETE", path, SessionKind::standard, token);
    });
}

Task<APIResult<std::int64_t>> ZorvAPIClient::putFileChunk(std::string transferId, std::string data,
                                                          std::int64_t start, std::int64_t total, CancelToken token) {
    using Out = APIResult<std::int64_t>;
    auto shared = std::make_shared<std::string>(std::move(data));
    return isolated<Out>([this, transferId, shared, start, total, token]() -> Task<Out> {
        const auto count = static_cast<std::int64_t>(shared->size());
        if (count == 0) co_return start;  // nothing to upload: a range of no bytes cannot be written
        http::Request r;
        r.method = "PUT";
        r.url = baseURL_.appendingPath("/v1/files/" + segment(transferId));
        r.timeout = requestTimeout;
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                    std::to_string(start + count - 1) + "/" + std::to_string(total));
        for (auto& h : authorization()) r.headers.push_back(std::move(h));
        r.body = *shared;
        auto res = co_await send(SessionKind::standard, std::move(r), token);
        if (!res) co_return fail(exchangeError(std::move(res).error()));
        if (res->status == 401) co_return fail(ZorvAPIError::unauthorised());
        if (isSuccess(res->status)) co_return start + count;
        co_return fail(ZorvAPIError::badStatus(res->status, utf8Text(std::move(res->body))));
    });
}

Task<APIResult<void>> ZorvAPIClient::downloadFileTransfer(std::string transferId, std::int64_t size,
                                                          std::optional<std::string> expectedSha256Base64,
                                                          std::filesystem::path destination, CancelToken token) {
    return isolated<APIResult<void>>([this, transferId, size, expectedSha256Base64, destination, token] {
        return download(transferId, size, expectedSha256Base64, destination, token);
    });
}

Task<APIResult<void>> ZorvAPIClient::download(std::string transferId, std::int64_t size,
                                              std::optional<std::string> expectedSha256Base64,
                                              std::filesystem::path destination, CancelToken token) {
    DestinationFile file;
    if (auto opened = file.open(destination); !opened) co_return fail(ZorvAPIError::localFile(opened.error()));

    Sha256 hash;
    std::int64_t offset = 0;
    int failedTries = 0;
    const http::Url url = baseURL_.appendingPath("/v1/files/" + segment(transferId));
    // A server that ignores "Range" answers 200 with the whole file, which must fit in memory.
    const std::size_t maxAnswer = static_cast<std::size_t>(
        std::clamp<std::int64_t>(size, downloadRangeBytes, std::int64_t{256} << 20));

    while (offset < size) {
        const std::int64_t last = std::min(size, offset + downloadRangeBytes) - 1;
        http::Request r;
        r.url = url;
        r.timeout = requestTimeout;
        r.maxResponseBytes = maxAnswer;
        r.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(last));
        for (auto& h : authorization()) r.headers.push_back(std::move(h));
        auto res = co_await send(SessionKind::standard, std::move(r), token);

        // What this try gave: the bytes to append at `offset`, or why it failed.
        std::optional<std::string_view> piece;
        std::optional<ZorvAPIError> failure;
        if (!res) {
            failure = exchangeError(std::move(res).error());
        } else if (res->status == 401) {
            co_return fail(ZorvAPIError::unauthorised());
        } else if ((res->status == 200 || res->status == 206) && !res->body.empty()) {
            const std::string& body = res->body;
            const auto bodySize = static_cast<std::int64_t>(body.size());
            if (res->status == 206) {
                // The piece must be the start of the range asked for, exactly as long as it says.
                auto range = parseContentRange(res->header("Content-Range").value_or(""));
                if (range && range->first == offset && range->last <= last &&
                    range->last - range->first + 1 == bodySize && (!range->total || *range->total == size))
                    piece = std::string_view(body);
                else
                    failure = ZorvAPIError::badStatus(-4, "range_mismatch");
            } else if (bodySize != size) {
                // 200 is the whole file from its first byte; one of another size is not the file asked for.
                co_return fail(ZorvAPIError::badStatus(-5, "size_mismatch"));
            } else {
                // The whole file: keep what is already written and take the rest.
                piece = std::string_view(body).substr(static_cast<std::size_t>(offset));
            }
        } else {
            failure = ZorvAPIError::badStatus(res->status, std::nullopt);
        }

        if (piece) {
            if (auto written = file.write(offset, *piece); !written) {
                failure = ZorvAPIError::localFile(written.error());
            } else {
                hash.update(*piece);
                offset += static_cast<std::int64_t>(piece->size());
                failedTries = 0;
                continue;
            }
        }
        if (token.cancelled()) co_return fail(ZorvAPIError::transport({http::ErrorKind::cancelled, "download cancelled"}));
        if (failedTries >= downloadMaxRetries) co_return fail(std::move(*failure));
        ++failedTries;
        log_.notice("download range at {} failed ({}), try {} of {}", pub(offset), pub(kindName(failure->kind)),
                    pub(failedTries + 1), pub(downloadMaxRetries + 1));
        co_await options_.clock->sleep(downloadRetryPause, token);
    }

    if (offset != size) co_return fail(ZorvAPIError::badStatus(-5, "size_mismatch"));
    if (expectedSha256Base64) {
        const Sha256Digest digest = hash.finish();
        const std::string text = base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
        if (text != *expectedSha256Base64) co_return fail(ZorvAPIError::badStatus(-3, "checksum_mismatch"));
    }
    co_return APIResult<void>();
}

// ---- update policy and approvals -------------------------------------------------------------

Task<APIResult<AppUpdatePolicyLookupResult>> ZorvAPIClient::fetchAppUpdatePolicy(AppUpdatePolicyRequest request,
                                                                                 CancelToken token) {
    using Out = APIResult<AppUpdatePolicyLookupResult>;
    std::string path = http::pathWithQuery("/v1/app-update-policy", request.queryItems());
    return isolated<Out>([this, path, token]() -> Task<Out> {
        auto res = co_await exchange("GET", path, std::nullopt, SessionKind::standard, token);
        if (!res) co_return fail(exchangeError(std::move(res).error()));
        if (res->status == 401) co_return fail(ZorvAPIError::unauthorised());
        if (res->status == 503) {
            auto unavailable = decodeBody<AppUpdatePolicyUnavailable>(res->body);
            if (!unavailable) co_return fail(std::move(unavailable).error());
            co_return AppUpdatePolicyLookupResult{std::move(*unavailable)};
        }
        if (!isSuccess(res->status))
            co_return fail(ZorvAPIError::badStatus(res->status, utf8Text(std::move(res->body))));
        auto policy = decodeBody<AppUpdatePolicyResponse>(res->body);
        if (!policy) co_return fail(std::move(policy).error());
        co_return AppUpdatePolicyLookupResult{std::move(*policy)};
    });
}

Task<APIResult<ZorvAPIClient::ApprovalHistoryResponse>> ZorvAPIClient::fetchApprovalHistory(std::int64_t limit,
                                                                                           CancelToken token) {
    std::string path = "/v1/approvals/requests?limit=" + std::to_string(limit);
    return isolated<APIResult<ApprovalHistoryResponse>>([this, path, token] {
        return requestJson<ApprovalHistoryResponse>("GET", path, SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::ApprovalPolicyResponse>> ZorvAPIClient::fetchApprovalPolicy(CancelToken token) {
    return isolated<APIResult<ApprovalPolicyResponse>>([this, token] {
        return requestJson<ApprovalPolicyResponse>("GET", "/v1/approvals/policy", SessionKind::standard, token);
    });
}

Task<APIResult<ZorvAPIClient::KillSwitchResponse>> ZorvAPIClient::triggerKillSwitch(CancelToken token) {
    return isolated<APIResult<KillSwitchResponse>>([this, token] {
        return requestJson<KillSwitchResponse>("POST", "/v1/approvals/kill-switch", SessionKind::standard, token);
    });
}

}  // namespace zorv
