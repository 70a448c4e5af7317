#include "ZorvShared/Viewers/RFBViewerModel.hpp"

#include <cmath>
#include <limits>

#include "ZorvShared/Vault/CredentialVault.hpp"
#include "ZorvShared/Viewers/VaultCredentialLookup.hpp"

namespace zorv {

std::shared_ptr<RFBViewerModel> RFBViewerModel::create(Deps deps, ConnectionProfile profile,
                                                       std::shared_ptr<RFBTransport> transport,
                                                       TransportProvider transportProvider,
                                                       ClientReady onClientReady) {
    return std::shared_ptr<RFBViewerModel>(
        new RFBViewerModel(std::move(deps), std::move(profile), std::move(transport),
                           std::move(transportProvider), std::move(onClientReady)));
}

RFBViewerModel::RFBViewerModel(Deps deps, ConnectionProfile profile, std::shared_ptr<RFBTransport> transport,
                               TransportProvider provider, ClientReady onClientReady)
    : deps_(std::move(deps)),
      profile_(std::move(profile)),
      transport_(std::move(transport)),
      transportProvider_(std::move(provider)),
      onClientReady_(std::move(onClientReady)) {
    if (!deps_.credentials && deps_.vault) deps_.credentials = std::make_shared<VaultCredentialLookup>(deps_.vault);
}

Task<void> RFBViewerModel::start() {
    if (client_) co_return;
    auto self = shared_from_this();
    bool retryAllowed = true;
    if (!deps_.credentials) {
        // Given neither a vault nor a lookup: the saved passwords are in the process's vault.
        std::shared_ptr<const CredentialVault> vault = co_await CredentialVault::shared(deps_.executor);
        deps_.credentials = std::make_shared<VaultCredentialLookup>(vault);
        if (client_) co_return;  // started again meanwhile
    }
    std::shared_ptr<RFBTransport> transport = transport_;
    if (transportProvider_) transport = co_await transportProvider_();
    for (;;) {
        std::optional<ConnectionCredential> stored;
        if (deps_.credentials) stored = deps_.credentials->credential(profile_.id);
        auto client = RFBClient::create(deps_.executor, deps_.clock, profile_,
                                        stored.value_or(ConnectionCredential{}), transport);
        client_ = client;
        if (onClientReady_) onClientReady_(client);
        startStreamTasks(client);
        auto connected = co_await client->connect();
        if (connected) co_return;
        const auto* error = connected.error().rfbError();
        const bool tunnel = error && error->kind == RFBError::Kind::tunnelUnavailable;
        if (!tunnel || !retryAllowed || !transportProvider_ || client_ != client) co_return;
        // The failed client is dropped without a disconnect; a fresh transport gets one more try.
        cancelStreamTasks();
        client_.reset();
        co_await deps_.clock->sleep(retryDelay);
        retryAllowed = false;
        transport = co_await transportProvider_();
        if (client_) co_return;  // started again meanwhile
    }
}

void RFBViewerModel::stop() {
    if (auto client = std::exchange(client_, nullptr))
        spawnDetached(
            deps_.executor,
            [](std::shared_ptr<RFBClient> c) -> Task<void> { co_await c->disconnect(); }(client),
            "rfb viewer stop");
    cancelStreamTasks();
}

void RFBViewerModel::cancelStreamTasks() {
    stateTask_.cancel();
    frameTask_.cancel();
    cutTextTask_.cancel();
}

namespace {

// Runs `apply` on the model for every value of a client stream, until the stream ends, the task is
// cancelled or the model is gone.
template <class T, class F>
void follow(TaskHandle& task, const Executor& executor, std::weak_ptr<RFBViewerModel> weak,
            std::shared_ptr<ValueStream<T>> stream, F apply, const char* name) {
    task.start(
        executor,
        [weak, stream, apply](CancelToken token) -> Task<void> {
            while (auto value = co_await stream->next(token)) {
                auto model = weak.lock();
                if (!model || token.cancelled()) co_return;
                apply(*model, std::move(*value));
            }
        },
        name);
}

}  // namespace

void RFBViewerModel::startStreamTasks(const std::shared_ptr<RFBClient>& client) {
    std::weak_ptr<RFBViewerModel> weak = weak_from_this();
    follow(
        stateTask_, deps_.executor, weak, client->state(),
        [](RFBViewerModel& m, RFBState s) {
            m.state_ = std::move(s);
            m.changed();
        },
        "rfb viewer state");
    follow(
        frameTask_, deps_.executor, weak, client->frameBuffer(),
        [](RFBViewerModel& m, FrameBufferDelta d) {
            (void)m.frameBuffer_.apply(d);
            ++m.frameTick_;  // wraps from the largest value to 0
            m.changed();
        },
        "rfb viewer frames");
    follow(
        cutTextTask_, deps_.executor, weak, client->serverCutText(),
        [](RFBViewerModel& m, std::string text) {
            if (m.deps_.pasteboard)
                m.deps_.pasteboard->replaceContents(PasteboardType::string, std::move(text));
        },
        "rfb viewer cut text");
}

void RFBViewerModel::sendPointer(double normalizedX, double normalizedY, std::uint8_t buttons) {
    if (!client_) return;
    const int w = frameBuffer_.width(), h = frameBuffer_.height();
    if (w < 1 || h < 1) return;
    const double x = std::round(normalizedX * w), y = std::round(normalizedY * h);
    // Nothing is sent for a position that is not a number or does not fit an int.
    constexpr double limit = std::numeric_limits<int>::max();
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > limit || std::fabs(y) > limit) return;
    spawnDetached(
        deps_.executor,
        [](std::shared_ptr<RFBClient> c, RFBInput in) -> Task<void> {
            co_await c->send(std::move(in));
        }(client_, RFBInput{RFBInput::Pointer{buttons, static_cast<int>(x), static_cast<int>(y)}}),
        "rfb pointer");
}

void RFBViewerModel::sendKey(std::uint32_t sym, bool down) {
    if (!client_) return;
    spawnDetached(
        deps_.executor,
        [](std::shared_ptr<RFBClient> c, RFBInput in) -> Task<void> { co_await c->send(std::move(in)); }(
                                                          client_, RFBInput{RFBInput::Key{sym, down}}),
        "rfb key");
}

void RFBViewerModel::setDisplayMode(RFBDisplayMode mode) {
    if (displayMode_ == mode) return;
    displayMode_ = mode;
    changed();
}

void RFBViewerModel::requestZoomReset() {
    ++zoomResetSignal_;
    changed();
}

}  // namespace zorv
