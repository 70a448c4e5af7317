#include "ZorvAI/Agents/ZorvAIService.hpp"

#include <algorithm>
#include <system_error>

#include "Platform/Files.hpp"

namespace zorv {

namespace {

std::optional<ZorvAIProvider> pick(const std::vector<const ZorvAIProviderConnection*>& list) {
    for (auto p : allCases<ZorvAIProvider>())
        for (const auto* c : list)
            if (c->provider == p) return p;
    if (!list.empty()) return list.front()->provider;
    return std::nullopt;
}

}  // namespace

ZorvAIService::ZorvAIService(std::shared_ptr<ZorvAIDiscovering> discovery,
                             std::shared_ptr<ZorvAIEventStreaming> eventStream,
                             std::shared_ptr<http::HttpClient> uploadSession)
    : discovery_(std::move(discovery)),
      eventStream_(std::move(eventStream)),
      uploadSession_(std::move(uploadSession)) {}

std::optional<ZorvAIProvider> ZorvAIService::preferredAutoProvider(
    const std::vector<ZorvAIProviderConnection>& list) {
    std::vector<const ZorvAIProviderConnection*> renderable, all;
    for (const auto& c : list) {
        all.push_back(&c);
        if (c.webRenderable) renderable.push_back(&c);
    }
    if (auto p = pick(renderable)) return p;
    return pick(all);
}

std::optional<ZorvAIProviderConnection> ZorvAIService::currentConnection() const {
    if (selection_.kind == Selection::Kind::none) return std::nullopt;
    for (const auto& c : availableConnections_)
        if (c.provider == selection_.provider) return c;
    return std::nullopt;
}

Task<std::vector<ZorvAIProviderConnection>> ZorvAIService::activate(
    std::shared_ptr<ZorvAIDiscovering> discovery) {
    discovery_ = std::move(discovery);
    selection_ = Selection::none();
    co_return co_await refresh();
}

Task<std::vector<ZorvAIProviderConnection>> ZorvAIService::refresh() {
    auto self = shared_from_this();
    auto discovery = discovery_;
    std::vector<ZorvAIProviderConnection> list;
    if (discovery) list = co_await discovery->detect();
    self->availableConnections_ = list;
    const auto automatic = preferredAutoProvider(list);
    const bool keepUserChoice = self->selection_.kind == Selection::Kind::user &&
                                std::any_of(list.begin(), list.end(), [&](const auto& c) {
                                    return c.provider == self->selection_.provider;
                                });
    if (!keepUserChoice) self->selection_ = automatic ? Selection::automatic(*automatic) : Selection::none();
    co_return list;
}

Result<void, ZorvAIError> ZorvAIService::select(ZorvAIProvider provider) {
    for (const auto& c : availableConnections_) {
        if (c.provider == provider) {
            selection_ = Selection::user(provider);
            return {};
        }
    }
    return fail(ZorvAIError::noConnectionSelected());
}

void ZorvAIService::clearSelection() {
    const auto automatic = preferredAutoProvider(availableConnections_);
    selection_ = automatic ? Selection::automatic(*automatic) : Selection::none();
}

ZorvAIEventStream ZorvAIService::subscribeEvents() {
    auto current = currentConnection();
    if (!current || !eventStream_)
        return ZorvAIEventStream::finished(uploadSession_->executor(),
                                           {ZorvAIEventStreamEnd::Kind::noFeed, {}});
    return eventStream_->subscribe(*current);
}

Task<Result<void, ZorvAIError>> ZorvAIService::uploadFile(std::filesystem::path fileURL) {
    auto self = shared_from_this();
    auto current = currentConnection();
    if (!current) co_return fail(ZorvAIError::noConnectionSelected());
    if (!current->fileUploadURL) co_return fail(ZorvAIError::uploadNotSupported(current->provider));
    auto bytes = readWholeFile(fileURL, kMaxUploadBytes);
    if (!bytes) co_return fail(ZorvAIError::fileUnreadable(fileURL.string()));

    http::Request request;
    request.method = "POST";
    request.url = current->fileUploadURL->location();
    request.timeout = std::chrono::seconds(60);
    request.body = std::move(*bytes);
    request.headers.emplace_back("X-Zorv-AI-Filename", fileURL.filename().string());
    request.headers.emplace_back("Content-Type", "application/octet-stream");
    current->applyToken(request);
    request.maxResponseBytes = 1u << 20;  // the body is ignored

    auto response = co_await self->uploadSession_->send(std::move(request));
    if (!response) {
        if (response.error().kind == http::ErrorKind::notHttp) co_return fail(ZorvAIError::invalidResponse());
        co_return fail(ZorvAIError::transport(response.error()));
    }
    if (response->status < 200 || response->status > 299)
        co_return fail(ZorvAIError::httpStatus(response->status));
    co_return Result<void, ZorvAIError>{};
}

std::ostream& operator<<(std::ostream& os, const ZorvAIService::Selection& s) {
    switch (s.kind) {
        case ZorvAIService::Selection::Kind::user:
            return os << "user(" << s.provider << ")";
        case ZorvAIService::Selection::Kind::automatic:
            return os << "auto(" << s.provider << ")";
        case ZorvAIService::Selection::Kind::none:
            return os << "none";
    }
    return os;
}

}  // namespace zorv
