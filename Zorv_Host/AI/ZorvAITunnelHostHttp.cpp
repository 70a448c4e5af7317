// The AI tunnel's HTTP relay: a client's request against the agent in use, the answer streamed back
// as head, 16000-byte body pieces and end (or an error), and the URL rules shared with the
// WebSocket relay.

#include <string>

#include "Platform/Encoding.hpp"
#include "Platform/TaskHandle.hpp"
#include "Zorv_Host/AI/ZorvAITunnelHost.hpp"

namespace zorv {

namespace {

ZorvAITunnelHttpFailure channelRefused() {
    return {ZorvAITunnelHttpFailure::Kind::other, "The session's channel did not accept the response body.",
            std::nullopt};
}

bool isUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Percent-encodes plain text for a path (or, with query set, a query): what those parts allow stays
// as it is, everything else is encoded, "%" included.
std::string percentEncodeComponent(std::string_view text, bool query) {
    static constexpr std::string_view kAllowed = "!$&'()*+,;=:@/";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isUnreserved(c) || kAllowed.find(c) != std::string_view::npos || (query && c == '?')) {
            out.push_back(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    return out;
}

// The web URL with path and query taken from a client path that begins with "/".
http::Url withClientPath(const ZorvAIURL& webURL, std::string_view path) {
    http::Url url = webURL.location();
    const auto question = path.find('?');
    url.path = percentEncodeComponent(path.substr(0, question), false);
    if (question == std::string_view::npos)
        url.query.reset();
    else
        url.query = percentEncodeComponent(path.substr(question + 1), true);
    return url;
}

std::string bracketedHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

std::optional<http::Url> ZorvAITunnelHost::httpURL(std::string_view path, const ZorvAIURL& webURL) {
    if (!path.empty() && path.front() == '/') return withClientPath(webURL, path);
    auto resolved = webURL.location().resolving(path);
    // A full URL or a network-path reference would let a client reach any host this computer can:
    // only the agent's own origin is relayed.
    if (!resolved || resolved->origin() != webURL.location().origin()) return std::nullopt;
    return resolved;
}

std::optional<ZorvAIURL> ZorvAITunnelHost::webSocketURL(std::string_view path, const ZorvAIURL& webURL) {
    const std::string scheme = webURL.scheme() == "https" ? "wss" : "ws";
    http::Url url = webURL.location();
    std::optional<std::string> fragment;
    if (!path.empty() && path.front() == '/') {
        url = withClientPath(webURL, path);
    } else {
        url.path = "/" + percentEncodeComponent(path, false);
        fragment = webURL.fragment();
    }
    std::string text = scheme + "://" + url.hostHeader() + url.target();
    if (fragment) text += "#" + *fragment;
    return ZorvAIURL::parse(text);
}

std::string ZorvAITunnelHost::controlUiOrigin(const ZorvAIURL& webURL) {
    if (webURL.host().empty()) return "http://127.0.0.1:18789";
    const std::string scheme = webURL.scheme().empty() ? "http" : webURL.scheme();
    const auto port = webURL.port();
    if (port == 0 || (scheme == "http" && port == 80) || (scheme == "https" && port == 443))
        return scheme + "://" + bracketedHost(webURL.host());
    return scheme + "://" + bracketedHost(webURL.host()) + ":" + std::to_string(port);
}

void ZorvAITunnelHost::startRequest(control::ZorvAIHttpRequest request) {
    cancelRequest(request.requestId);
    const std::uint64_t id = nextId_++;
    auto& entry = inFlight_[request.requestId];
    entry.id = id;
    const CancelToken token = entry.cancel.token();
    spawnDetached(executor_, perform(weak_from_this(), std::move(request), id, token), "ai tunnel http");
}

void ZorvAITunnelHost::cancelRequest(const std::string& requestId) {
    auto it = inFlight_.find(requestId);
    if (it == inFlight_.end()) return;
    auto request = std::move(it->second);
    inFlight_.erase(it);
    request.cancel.cancel();
}

void ZorvAITunnelHost::finishRequest(const std::string& requestId, std::uint64_t id) {
    // A newer request under the same id keeps its entry.
    auto it = inFlight_.find(requestId);
    if (it != inFlight_.end() && it->second.id == id) inFlight_.erase(it);
}

bool ZorvAITunnelHost::trySendChunk(const std::string& requestId, std::int64_t seq,
                                    const std::string& bytes) const {
    if (sendChunk_ && sendChunk_(requestId, seq, bytes)) return true;
    if (!sendControl_) return false;
    return sendControl_(control::ZorvAIHttpResponseChunk{requestId, seq, base64Encode(bytes)});
}

Task<ZorvAITunnelHost::Flush> ZorvAITunnelHost::flushChunk(std::weak_ptr<ZorvAITunnelHost> weak,
                                                           const std::string& requestId, std::int64_t seq,
                                                           const std::string& bytes,
                                                           const CancelToken& token) {
    co_return co_await flushWithWaits(
        std::move(weak),
        [&](const ZorvAITunnelHost& self) { return self.trySendChunk(requestId, seq, bytes); }, token);
}

Task<void> ZorvAITunnelHost::perform(std::weak_ptr<ZorvAITunnelHost> weak, control::ZorvAIHttpRequest request,
                                     std::uint64_t id, CancelToken token) {
    const std::string rid = request.requestId;
    // Every path ends here: the entry goes, unless a newer request under the same id holds it.
    struct Finish {
        std::weak_ptr<ZorvAITunnelHost> weak;
        const std::string& rid;
        std::uint64_t id;
        ~Finish() {
            if (auto self = weak.lock()) self->finishRequest(rid, id);
        }
    } finish{weak, rid, id};

    ZorvAITunnelHttpRequest load;
    std::shared_ptr<ZorvAITunnelHttpTransport> transport;
    std::optional<std::string> refusal;
    {
        auto self = weak.lock();
        if (!self || token.cancelled()) co_return;
        const auto connection = self->service_->currentConnection();
        std::optional<http::Url> target;
        if (!connection) {
            refusal = std::string(kNoProvider);
        } else if (target = httpURL(request.path, connection->webURL); !target) {
            refusal = "Could not resolve " + request.path + " against the provider URL.";
        } else {
            load.method = request.method;
            load.url = std::move(*target);
            for (auto& [name, value] : request.headers) load.headers.emplace_back(name, value);
            // Text that is not strict Base64 is dropped: the request goes without a body.
            if (request.bodyBase64) load.body = base64Decode(*request.bodyBase64);
            transport = self->options_.http;
        }
    }
    if (refusal) {
        const ControlMessage error = control::ZorvAIHttpError{rid, *refusal, std::nullopt};
        (void)co_await deliver(weak, error, token);
        co_return;
    }

    // A failure is told to the client; a cancelled request ends without a word.
    std::optional<ZorvAITunnelHttpFailure> failure;
    auto loaded = co_await transport->load(std::move(load), token);
    std::unique_ptr<ZorvAITunnelHttpResponse> response;
    if (!loaded)
        failure = loaded.error();
    else if (token.cancelled())
        failure = ZorvAITunnelHttpFailure::cancelled();
    else
        response = std::move(loaded).value();

    if (response) {
        control::ZorvAIHttpResponseHead fields{rid, response->status(), {}};
        for (const auto& [name, value] : response->headers()) {
            if (!isValidUtf8(name) || !isValidUtf8(value)) continue;
            fields.headers[name] = value;
        }
        const ControlMessage head = std::move(fields);
        const Flush sent = co_await deliver(weak, head, token);
        if (sent == Flush::cancelled) failure = ZorvAITunnelHttpFailure::cancelled();
        if (sent == Flush::refused) failure = channelRefused();
    }

    std::string buffer(response ? kBodyChunkBytes : 0, '\0');
    std::size_t filled = 0;
    std::int64_t seq = 0;
    while (response && !failure) {
        auto got = co_await response->read(buffer.data() + filled, kBodyChunkBytes - filled);
        if (!got) {
            failure = got.error();
            break;
        }
        if (token.cancelled()) {
            failure = ZorvAITunnelHttpFailure::cancelled();
            break;
        }
        filled += *got;
        const bool ended = *got == 0;
        if (filled == kBodyChunkBytes || (ended && filled > 0)) {
            const std::string piece = filled == kBodyChunkBytes ? buffer : buffer.substr(0, filled);
            const auto flushed = co_await flushChunk(weak, rid, seq, piece, token);
            if (flushed == Flush::cancelled) {
                failure = ZorvAITunnelHttpFailure::cancelled();
                break;
            }
            if (flushed == Flush::refused) {
                failure = channelRefused();
                break;
            }
            ++seq;
            filled = 0;
        }
        if (ended) break;
    }

    if (failure && (failure->kind == ZorvAITunnelHttpFailure::Kind::cancelled || token.cancelled())) {
        if (auto self = weak.lock()) self->log_.debug("tunnel request cancelled rid={}", pub(rid));
        co_return;
    }
    const ControlMessage last =
        failure ? ControlMessage(control::ZorvAIHttpError{rid, failure->message, failure->code})
                : ControlMessage(control::ZorvAIHttpResponseEnd{rid});
    (void)co_await deliver(weak, last, token);
}

}  // namespace zorv
