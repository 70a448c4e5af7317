#include "zorvhostd/RelayClient.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "zorvhostd/ControlFrame.hpp"
#include "zorvhostd/Log.hpp"
#include "zorvhostd/RelaySocket.hpp"
#include "zorvhostd/TunnelSession.hpp"

namespace zorv::hostd {

namespace {

std::string seconds(Millis span) { return std::to_string(span.count() / 1000) + "s"; }

// The first `count` characters of a text, without cutting a UTF-8 sequence.
std::string head(const std::string& text, std::size_t count) {
    std::size_t i = 0;
    std::size_t chars = 0;
    while (i < text.size() && chars < count) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        i += length;
        ++chars;
    }
    return text.substr(0, std::min(i, text.size()));
}

}  // namespace

RelayClient::RelayClient(boost::asio::io_context& io, Clock& clock, RelayConfig config)
    : io_(io), clock_(clock), config_(std::move(config)),
      connector_(std::make_unique<RelayConnector>(io, clock, config_)), backoff_(config_.initialBackoff) {}

RelayClient::~RelayClient() {
    reconnectTimer_.reset();
    keepaliveTimer_.reset();
    if (ws_) ws_->cancel();
}

std::optional<std::string> RelayClient::activeSessionId() const {
    if (!activeSession_) return std::nullopt;
    return activeSession_->sessionId();
}

std::size_t RelayClient::tunnelQueuedBytes() const {
    return activeSession_ ? activeSession_->queuedInboundBytes() : 0;
}

void RelayClient::connect() {
    auto load = CredentialLoad::load(config_.credentialPath);
    switch (load.kind) {
        case CredentialLoad::Kind::present:
            openWebSocket(load.credential);
            return;
        case CredentialLoad::Kind::absent:
            emit("no-credential-idle — no credential at " + config_.credentialPath +
                 " yet (P2 enrollment not installed?); will retry in " + seconds(config_.credentialRetry));
            break;
        case CredentialLoad::Kind::unreadable:
            emit("no-credential-idle — credential present but unusable (" + load.reason + "); will retry in " +
                     seconds(config_.credentialRetry),
                 LogLevel::error);
            break;
    }
    scheduleReconnect(config_.credentialRetry);
}

void RelayClient::reconnectNow() {
    if (!running_) return;
    if (phase_ == Phase::connecting) {
        emit("reachability reconnect requested but relay already connecting — ignoring");
        return;
    }
    if (phase_ == Phase::connected) {
        emit("reachability reconnect requested but relay already connected — ignoring");
        return;
    }
    emit("reachability up — reconnecting relay immediately (cancelling backoff wait)");
    reconnectTimer_.reset();
    connect();
}

void RelayClient::scheduleReconnect(Millis delay) {
    std::weak_ptr<RelayClient> weak = weak_from_this();
    reconnectTimer_ = clock_.schedule(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->reconnectTimer_.reset();
        self->connect();
    });
}

void RelayClient::openWebSocket(const DeviceCredential& credential) {
    emit("ws-connecting — " + config_.relay.text + " (deviceId " + credential.deviceId + ")");
    phase_ = Phase::connecting;
    auto socket = connector_->make({{"Authorization", "Bearer " + std::string(credential.token.view())},
                                    {"X-Zorv-Device-Id", credential.deviceId}});
    ws_ = socket;
    std::weak_ptr<RelayClient> weak = weak_from_this();
    socket->setPongHandler([weak] {
        if (auto self = weak.lock()) self->pongPending_ = false;
    });
    socket->start();
    sendRegister(credential.deviceId);
}

void RelayClient::sendRegister(const std::string& deviceId) {
    if (!ws_) return;
    auto text = ControlFrame{ControlFrame::Register{deviceId}}.jsonText();
    if (!text) {
        drop(ws_, "failed to encode register frame");
        return;
    }
    std::weak_ptr<RelayClient> weak = weak_from_this();
    // The socket keeps this handler until the send completes, so the handler holds the socket only
    // weakly: a strong reference would keep both alive forever when the send never completes.
    std::weak_ptr<RelaySocket> weakSocket = ws_;
    ws_->sendText(*text, [weak, weakSocket, deviceId](const std::optional<std::string>& error) {
        auto self = weak.lock();
        auto socket = weakSocket.lock();
        if (!self || !socket) return;
        if (error) {
            self->drop(socket, "ws upgrade/register send failed: " + *error);
            return;
        }
        // A late completion for a socket that has been dropped meanwhile changes nothing.
        if (self->ws_ != socket) return;
        emit("ws-open — relay socket up; register-sent (deviceId " + deviceId + ")");
        self->phase_ = Phase::connected;
        self->backoff_ = self->config_.initialBackoff;
        self->receiveLoop();
        self->startKeepalive();
    });
}

void RelayClient::drop(const std::shared_ptr<RelaySocket>& socket, const std::string& reason) {
    if (!ws_ || ws_ != socket) return;
    emit("ws-dropped(" + reason + ")");
    auto dropped = std::move(ws_);
    ws_.reset();
    phase_ = Phase::idle;
    keepaliveTimer_.reset();
    pongPending_ = false;
    receivePaused_ = false;
    pausedSincePing_ = false;
    dropped->cancel();
    if (auto session = std::move(activeSession_)) {
        activeSession_.reset();
        session->close("ws dropped: " + reason);
    }
    Millis delay = backoff_;
    backoff_ = std::min(backoff_ * 2, config_.maxBackoff);
    scheduleReconnect(delay);
}

void RelayClient::startKeepalive() {
    pongPending_ = false;
    pausedSincePing_ = false;
    scheduleKeepaliveTick();
}

void RelayClient::scheduleKeepaliveTick() {
    std::weak_ptr<RelayClient> weak = weak_from_this();
    keepaliveTimer_ = clock_.schedule(config_.keepaliveInterval, [weak] {
        if (auto self = weak.lock()) self->keepaliveTick();
    });
}

void RelayClient::keepaliveTick() {
    keepaliveTimer_.reset();
    if (!ws_) return;
    if (pongPending_) {
        // While reading is paused for the local server, the relay's pong waits unread behind the
        // data held back, so its absence says nothing about the relay. The ping stays outstanding;
        // a tick with no pause since the one before judges it.
        if (!receivePaused_ && !pausedSincePing_) {
            drop(ws_, "keepalive pong timeout");
            return;
        }
        pausedSincePing_ = receivePaused_;
        scheduleKeepaliveTick();
        return;
    }
    pongPending_ = true;
    pausedSincePing_ = receivePaused_;
    ws_->sendPing({});
    scheduleKeepaliveTick();
}

void RelayClient::receiveLoop() {
    if (!ws_) return;
    std::weak_ptr<RelayClient> weak = weak_from_this();
    // Held weakly for the same reason as the register send: the pending receive lives in the socket.
    std::weak_ptr<RelaySocket> weakSocket = ws_;
    ws_->receive([weak, weakSocket](std::optional<RelaySocket::Message> message, const std::string& error) {
        auto self = weak.lock();
        auto socket = weakSocket.lock();
        if (!self || !socket) return;
        if (!message) {
            self->drop(socket, "ws receive error: " + error);
            return;
        }
        if (self->ws_ != socket) return;
        if (message->binary) {
            if (auto session = self->activeSession_) {
                session->forwardInbound(std::move(message->data));
                if (session->inboundFull() && self->activeSession_ == session) {
                    self->receivePaused_ = true;
                    self->pausedSincePing_ = true;
                    return;
                }
            }
        } else {
            self->handleControl(message->data);
        }
        if (self->ws_) self->receiveLoop();
    });
}

// Reading the relay again, after the session's queue drained or the session ended.
void RelayClient::resumeReceive() {
    if (!receivePaused_) return;
    receivePaused_ = false;
    receiveLoop();
}

void RelayClient::handleControl(const std::string& text) {
    auto frame = ControlFrame::parse(text);
    if (!frame) {
        emit("relay control frame unparseable, ignoring: " + head(text, 120), LogLevel::error);
        return;
    }
    if (auto* connect = std::get_if<ControlFrame::Connect>(&frame->value)) {
        emit("connect-request — session " + connect->sessionId);
        startSession(connect->sessionId);
    } else if (auto* close = std::get_if<ControlFrame::Close>(&frame->value)) {
        emit("close-request — session " + close->sessionId + " (" + close->reason.value_or("no reason") + ")");
        // The session's end callback releases it: keep it alive until its close returns.
        if (auto session = activeSession_; session && session->sessionId() == close->sessionId)
            session->close(close->reason.value_or("backend close"));
    }
}

void RelayClient::startSession(const std::string& sessionId) {
    if (!ws_) return;
    if (activeSession_) {
        emit("rejecting connect for session " + sessionId + " — session " + activeSession_->sessionId() +
                 " already active (P3 single-session)",
             LogLevel::error);
        sendClose(sessionId, "host busy: single session only");
        return;
    }
    std::weak_ptr<RelayClient> weak = weak_from_this();
    auto onClose = [weak](const std::string& id, const std::string& reason) {
        auto self = weak.lock();
        if (!self) return;
        if (self->activeSession_ && self->activeSession_->sessionId() == id) self->activeSession_.reset();
        self->sendClose(id, reason);
        // Whatever the relay still sends for the ended session is read and dropped.
        self->resumeReceive();
    };
    auto onDrained = [weak] {
        if (auto self = weak.lock()) self->resumeReceive();
    };
    activeSession_ = std::make_shared<TunnelSession>(io_, sessionId, ws_, config_.tunnelHost, config_.tunnelPort,
                                                     std::move(onClose), std::move(onDrained));
    auto session = activeSession_;
    session->start();
}

void RelayClient::sendClose(const std::string& sessionId, const std::string& reason) {
    if (!ws_) return;
    auto text = ControlFrame{ControlFrame::Close{sessionId, reason}}.jsonText();
    if (!text) return;
    ws_->sendText(*text, {});
}

}  // namespace zorv::hostd
