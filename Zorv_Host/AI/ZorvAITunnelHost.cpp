#include "Zorv_Host/AI/ZorvAITunnelHost.hpp"

#include <system_error>
#include <type_traits>
#include <variant>

#include <boost/asio/dispatch.hpp>

#include "Platform/Files.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvAI/Agents/ZorvAIDiscovery.hpp"
#include "ZorvAI/Agents/ZorvAIEndpointTokenStoring.hpp"
#include "ZorvAI/Agents/ZorvAILiveEventStream.hpp"

namespace zorv {

namespace {

using control::ZorvAIProviderInfo;

ZorvAIProviderInfo::AuthHeader authHeaderFor(const ZorvAIProviderConnection::AuthStyle& style) {
    using Kind = ZorvAIProviderConnection::AuthStyle::Kind;
    switch (style.kind) {
        case Kind::header:
            return ZorvAIProviderInfo::AuthHeader::header(style.name);
        case Kind::cookie:
            return ZorvAIProviderInfo::AuthHeader::cookie(style.name);
        case Kind::bearer:
            return ZorvAIProviderInfo::AuthHeader::bearer();
        case Kind::basic:
            return ZorvAIProviderInfo::AuthHeader::basic();
        case Kind::queryParam:
        case Kind::urlFragment:
        case Kind::wsChallengeResponse:
        case Kind::none:
            break;
    }
    return ZorvAIProviderInfo::AuthHeader::none();
}

}  // namespace

std::filesystem::path ZorvAITunnelHost::defaultDebugLogFile() {
    return paths::runtimeDir() / "zorvai_chat_debug.log";
}

std::shared_ptr<ZorvAIService> ZorvAITunnelHost::makeDefaultService(Executor executor) {
    auto discovery = std::make_shared<ZorvAIDiscovery>(executor, ZorvAIEndpoint::local(),
                                                       std::make_shared<InMemoryZorvAIEndpointTokenStore>());
    auto events = std::make_shared<ZorvAILiveEventStream>(executor);
    auto upload = std::make_shared<http::HttpClient>(executor);
    return std::make_shared<ZorvAIService>(std::move(discovery), std::move(events), std::move(upload));
}

std::shared_ptr<ZorvAITunnelHost> ZorvAITunnelHost::create(Executor executor,
                                                           std::shared_ptr<ZorvAIService> service,
                                                           Options options) {
    return std::shared_ptr<ZorvAITunnelHost>(
        new ZorvAITunnelHost(std::move(executor), std::move(service), std::move(options)));
}

ZorvAITunnelHost::ZorvAITunnelHost(Executor executor, std::shared_ptr<ZorvAIService> service, Options options)
    : executor_(std::move(executor)), service_(std::move(service)), options_(std::move(options)) {
    if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
    if (!options_.http) options_.http = makeBeastTunnelHttpTransport(executor_);
    if (!options_.webSockets) {
        BeastSignalSocketOptions ws;
        ws.maxMessageBytes = options_.maxIncomingWebSocketMessageBytes;
        options_.webSockets = makeBeastSignalSocketFactory(executor_, ws);
    }
    if (!options_.launcher) options_.launcher = std::make_shared<ZorvAIProviderLauncher>(executor_);
    if (options_.homeDirectory.empty()) options_.homeDirectory = paths::home();
    if (options_.temporaryDirectory.empty()) {
        std::error_code ec;
        options_.temporaryDirectory = std::filesystem::temp_directory_path(ec);
        if (ec) options_.temporaryDirectory = "/tmp";
    }
}

ZorvAITunnelHost::~ZorvAITunnelHost() {
    session_.cancel();
    for (auto& [id, request] : inFlight_) request.cancel.cancel();
    for (auto& [id, socket] : sockets_) socket.end(1001);
}

void ZorvAITunnelHost::setSendPaths(SendControl sendControl, SendChunk sendChunk) {
    // The session sets them from its own executor; they are used on the tunnel's.
    boost::asio::dispatch(executor_, [weak = weak_from_this(), sendControl = std::move(sendControl),
                                      sendChunk = std::move(sendChunk)]() mutable {
        if (auto self = weak.lock()) {
            // Detached: the bulk path belonged to the session that ends.
            if (!sendControl && !sendChunk) self->bulk_ = {};
            self->sendControl_ = std::move(sendControl);
            self->sendChunk_ = std::move(sendChunk);
        }
    });
}

void ZorvAITunnelHost::send(const ControlMessage& message) const {
    if (sendControl_) (void)sendControl_(message);
}

void ZorvAITunnelHost::sendWaitingForRoom(std::vector<ControlMessage> messages) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (sendControl_ && sendControl_(messages[i])) {
            ++delivered_;
            continue;
        }
        if (!sendControl_) return;  // detached: nobody is left to tell
        messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(i));
        spawnDetached(executor_, deliverInOrder(weak_from_this(), std::move(messages), session_.token()),
                      "ai tunnel report");
        return;
    }
}

Task<void> ZorvAITunnelHost::deliverInOrder(std::weak_ptr<ZorvAITunnelHost> weak,
                                            std::vector<ControlMessage> messages, CancelToken token) {
    for (const auto& message : messages)
        if (co_await deliver(weak, message, token) != Flush::sent) co_return;
}

Task<ZorvAITunnelHost::Flush> ZorvAITunnelHost::deliver(std::weak_ptr<ZorvAITunnelHost> weak,
                                                        const ControlMessage& message,
                                                        const CancelToken& token) {
    auto attempt = [&message](const ZorvAITunnelHost& host) {
        return host.sendControl_ && host.sendControl_(message);
    };
    co_return co_await flushWithWaits(std::move(weak), attempt, token);
}

Task<ZorvAITunnelHost::Flush> ZorvAITunnelHost::flushWithWaits(
    std::weak_ptr<ZorvAITunnelHost> weak, std::function<bool(const ZorvAITunnelHost&)> attempt,
    const CancelToken& token) {
    std::shared_ptr<Clock> clock;
    std::vector<Duration> waits;
    std::uint64_t seen = 0;
    std::size_t step = 0;
    // The channel may be full for a moment: wait for it rather than drop a message. It gives up only
    // when it took nothing of the tunnel's for the whole wait; while other sends get through, this
    // one is as much in the running as they are.
    for (;;) {
        {
            auto self = weak.lock();
            if (!self || token.cancelled()) co_return Flush::cancelled;
            if (attempt(*self)) {
                ++self->delivered_;
                co_return Flush::sent;
            }
            // Detached from its session: nobody is left to tell.
            if (!self->sendControl_ && !self->sendChunk_) co_return Flush::cancelled;
            if (!clock) {
                clock = self->options_.clock;
                waits = self->options_.channelWaitSteps;
            } else {
                step = self->delivered_ != seen ? 0 : step + 1;
            }
            seen = self->delivered_;
        }
        if (step >= waits.size()) co_return Flush::refused;
        if (!co_await clock->sleep(waits[step], token)) co_return Flush::cancelled;
    }
}

Task<void> ZorvAITunnelHost::handle(ControlMessage message) {
    auto self = shared_from_this();
    // Each task keeps the host alive until it has started (and holds it itself from then on).
    auto spawn = [this, &self](Task<void> task, const char* name) {
        spawnDetached(
            executor_,
            [](std::shared_ptr<ZorvAITunnelHost> keep, Task<void> work) -> Task<void> {
                (void)keep;
                co_await std::move(work);
            }(self, std::move(task)),
            name);
    };
    std::visit(
        [&](const auto& m) {
            using P = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<P, control::ZorvAIProviderInfoRequest>) {
                spawn(replyWithProviderInfo(m.preferredProvider), "ai tunnel provider info");
            } else if constexpr (std::is_same_v<P, control::ZorvAISelectProvider>) {
                spawn(selectProvider(m.provider), "ai tunnel select provider");
            } else if constexpr (std::is_same_v<P, control::ZorvAILaunchDashboard>) {
                spawn(launchDashboard(m.provider), "ai tunnel dashboard");
            } else if constexpr (std::is_same_v<P, control::ZorvAIHttpRequest>) {
                startRequest(m);
            } else if constexpr (std::is_same_v<P, control::ZorvAIHttpCancel>) {
                cancelRequest(m.requestId);
            } else if constexpr (std::is_same_v<P, control::ZorvAIWsOpen>) {
                startWebSocket(m);
            } else if constexpr (std::is_same_v<P, control::ZorvAIWsFrame>) {
                forwardClientFrame(m);
            } else if constexpr (std::is_same_v<P, control::ZorvAIWsClose>) {
                closeWebSocket(m.socketId, m.code, m.reason);
            } else if constexpr (std::is_same_v<P, control::ZorvAIFetchFile>) {
                startFetch(m);
            } else if constexpr (std::is_same_v<P, control::ZorvAIStageFile>) {
                handleStageFile(m);
            }
            // Every other case, host-to-client ones included, is not the tunnel's business.
        },
        message.value);
    co_return;
}

ZorvAIProviderInfo ZorvAITunnelHost::providerInfo(const ZorvAIService& service) {
    ZorvAIProviderInfo info;
    const auto current = service.currentConnection();
    if (current) {
        info.provider = std::string(enumName(current->provider));
        info.providerDisplayName = std::string(displayName(current->provider));
        info.webPath = current->webURL.path().empty() ? "/" : current->webURL.path();
        info.webFragment = current->webURL.fragment();
        info.authHeader = authHeaderFor(current->authStyle);
        info.token = current->token;
        info.webRenderable = current->webRenderable;
    }
    std::vector<ZorvAIProviderInfo::AvailableProvider> providers;
    for (ZorvAIProvider p : allCases<ZorvAIProvider>()) {
        bool installed = false;
        for (const auto& c : service.availableConnections()) installed = installed || c.provider == p;
        providers.push_back({std::string(enumName(p)), std::string(displayName(p)), installed,
                             current && current->provider == p});
    }
    info.availableProviders = std::move(providers);
    return info;
}

Task<void> ZorvAITunnelHost::replyWithProviderInfo(std::optional<std::string> preferredProvider) {
    auto self = shared_from_this();
    (void)co_await service_->refresh();
    if (preferredProvider) {
        if (auto p = enumFromString<ZorvAIProvider>(*preferredProvider)) (void)service_->select(*p);
    }
    send(providerInfo(*service_));
}

Task<void> ZorvAITunnelHost::selectProvider(std::string provider) {
    auto self = shared_from_this();
    (void)co_await service_->refresh();
    if (auto p = enumFromString<ZorvAIProvider>(provider)) (void)service_->select(*p);
    co_await replyWithProviderInfo(std::nullopt);
}

Task<void> ZorvAITunnelHost::launchDashboard(std::string provider) {
    auto self = shared_from_this();
    if (provider != "hermes") co_return;
    (void)co_await options_.launcher->launchHermesDashboard(std::chrono::seconds(25));
    co_await replyWithProviderInfo(std::nullopt);
}

Task<void> ZorvAITunnelHost::shutdown() {
    // The session ends it from its own executor and goes on with its teardown at once: the work is
    // done on the tunnel's executor, in order with the send paths and messages handed over before
    // and after.
    boost::asio::dispatch(executor_, [self = shared_from_this()] { self->endSession(); });
    co_return;
}

void ZorvAITunnelHost::endSession() {
    // Fetches and reports still under way belong to the session that ends, never to the next one.
    session_.cancel();
    session_ = CancelSource();
    roomWake_.cancel();
    waitingFetches_.clear();
    fetchTurns_.clear();
    fetchPumpRunning_ = false;
    runningFetches_ = 0;
    auto requests = std::move(inFlight_);
    inFlight_.clear();
    for (auto& [id, request] : requests) request.cancel.cancel();
    auto sockets = std::move(sockets_);
    sockets_.clear();
    for (auto& [id, socket] : sockets) socket.end(1001);
    for (const auto& dir : stagedDirs_) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    stagedDirs_.clear();
    stageBuffers_.clear();
}

}  // namespace zorv
