#include "ZorvShared/Viewers/RelayRFBTransport.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"

namespace zorv {

namespace {

const Logger& relayLog() {
    static const Logger log("com.zorv.remote.client", "rfb-relay");
    return log;
}

// The "type" of a control text, or empty when the text is not a JSON object with a string "type".
std::string controlType(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    auto it = json.find("type");
    if (it == json.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

struct RelayRFBTransport::Impl {
    Impl(Executor ex, SignalSocketFactory f, std::string d, std::string t, std::string b)
        : executor(std::move(ex)),
          sockets(std::move(f)),
          deviceId(std::move(d)),
          token(std::move(t)),
          baseURL(std::move(b)) {}

    // Sends go out one at a time: the one in flight hands `writing` to the first waiter. A send
    // still waiting its turn when the transport closes fails without going out.
    Task<Result<void, SignalSocketError>> write(std::shared_ptr<SignalSocket> s, SignalSocketMessage m) {
        if (writing) {
            auto waiter = std::make_shared<boost::asio::steady_timer>(
                executor, boost::asio::steady_timer::time_point::max());
            writeWaiters.push_back(waiter);
            boost::system::error_code ec;
            co_await waiter->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (closed)
                co_return fail(SignalSocketError{SignalSocketError::Kind::closed, "closed by this device"});
        }
        writing = true;
        auto r = co_await s->send(std::move(m));
        if (writeWaiters.empty()) {
            writing = false;
        } else {
            writeWaiters.front()->cancel();
            writeWaiters.pop_front();
        }
        co_return r;
    }

    // Ends the socket. The goodbye goes out only when no send is in flight, and a goodbye that
    // cannot go out within goodbyeLimit is given up: a peer that stopped reading holds a send
    // forever, and the connection must end at once all the same. Without the goodbye, the socket
    // is dropped (1006), which fails the send in flight.
    Task<void> endSocket(std::shared_ptr<SignalSocket> s) {
        for (auto& waiter : std::exchange(writeWaiters, {})) waiter->cancel();
        if (writing) {
            s->cancel(1006, std::nullopt);
            co_return;
        }
        writing = true;
        auto said = std::make_shared<bool>(false);
        auto limit = std::make_shared<boost::asio::steady_timer>(executor, goodbyeLimit);
        spawnDetached(
            executor,
            [](std::shared_ptr<SignalSocket> relay, std::shared_ptr<bool> wentOut,
               std::shared_ptr<boost::asio::steady_timer> waiting) -> Task<void> {
                // A failed goodbye changes nothing: the socket is closed either way.
                *wentOut = static_cast<bool>(co_await relay->send(SignalSocketMessage::string(closeMessage)));
                waiting->cancel();
            }(s, said, limit),
            "rfb relay goodbye");
        boost::system::error_code ec;
        co_await limit->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        s->cancel(*said ? 1001 : 1006, std::nullopt);
    }

    Executor executor;
    SignalSocketFactory sockets;
    std::string deviceId;
    std::string token;
    std::string baseURL;
    std::shared_ptr<SignalSocket> socket;
    // Received bytes not yet read: those from inboundAt on. Reading moves the offset, so one large
    // relay message read a byte at a time costs its size, not its size squared.
    std::string inbound;
    std::size_t inboundAt = 0;
    // Reads served from held bytes since the executor last ran other work.
    std::size_t readsWithoutYield = 0;
    std::size_t bytesWithoutYield = 0;
    bool closed = false;
    bool started = false;
    bool writing = false;
    std::deque<std::shared_ptr<boost::asio::steady_timer>> writeWaiters;
};

RelayRFBTransport::RelayRFBTransport(Executor executor, SignalSocketFactory sockets, std::string deviceId,
                                     std::string token, std::string baseURL)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(sockets), std::move(deviceId),
                                   std::move(token), std::move(baseURL))) {}

RelayRFBTransport::~RelayRFBTransport() {
    impl_->closed = true;
    if (auto s = std::exchange(impl_->socket, nullptr)) s->cancel(1006, std::nullopt);
}

std::optional<SignalSocketRequest> RelayRFBTransport::relayRequest(std::string_view baseURL,
                                                                   const std::string& deviceId,
                                                                   const std::string& token) {
    return makeBackendSocketRequest(baseURL, "/v1/client-relay",
                                    encodeQueryItems({{"deviceId", deviceId}, {"token", token}}), token);
}

RFBTask<void> RelayRFBTransport::start() {
    auto self = impl_;
    if (self->started || self->closed) co_return fail(RFBError::transportClosed());
    self->started = true;
    auto request = relayRequest(self->baseURL, self->deviceId, self->token);
    if (!request) co_return fail(RFBError::tunnelUnavailable("Invalid backend URL for relay"));
    relayLog().info("opening relay {}", pub(request->redactedText()));
    auto socket = self->sockets(*request);
    if (!socket) co_return fail(RFBError::tunnelUnavailable("Could not build relay URL"));
    self->socket = socket;
    socket->resume();
    for (;;) {
        auto message = co_await socket->receive();
        if (!message) {
            self->closed = true;
            co_return fail(
                RFBError::tunnelUnavailable("Relay closed before ready: " + message.error().description));
        }
        if (self->closed) co_return fail(RFBError::transportClosed());
        if (message->kind == SignalSocketMessage::Kind::data) {
            if (self->inbound.size() + message->bytes.size() > maxUnreadBytes) {
                self->closed = true;
                co_return fail(RFBError::tunnelUnavailable(
                    "Relay sent more than " + std::to_string(maxUnreadBytes) + " bytes before ready"));
            }
            self->inbound += message->bytes;
            continue;
        }
        const std::string type = controlType(message->bytes);
        if (type == "ready") co_return Result<void, RFBFailure>{};
        if (type == "error") {
            self->closed = true;
            co_return fail(RFBError::tunnelUnavailable("Relay refused session: " + message->bytes));
        }
    }
}

RFBTask<std::string> RelayRFBTransport::recv(std::size_t count) {
    auto self = impl_;
    if (count == 0) co_return std::string();
    auto socket = self->socket;
    if (!socket) co_return fail(RFBError::transportClosed());
    if (self->inbound.size() - self->inboundAt >= count) {
        std::string out;
        if (self->inboundAt == 0 && self->inbound.size() == count) {
            out = std::move(self->inbound);  // one message, one read: handed over whole
            self->inbound.clear();
        } else {
            out = self->inbound.substr(self->inboundAt, count);
            self->inboundAt += count;
        }
        if (self->inboundAt == self->inbound.size()) {
            self->inbound.clear();
            self->inboundAt = 0;
        }
        // Reads served from held bytes never wait: let the executor run other work now and then,
        // so that one large relay message cannot hold it.
        self->bytesWithoutYield += count;
        if (++self->readsWithoutYield >= yieldAfterReads || self->bytesWithoutYield >= yieldAfterBytes) {
            self->readsWithoutYield = 0;
            self->bytesWithoutYield = 0;
            co_await boost::asio::post(self->executor, boost::asio::use_awaitable);
        }
        co_return out;
    }
    if (self->closed) co_return fail(RFBError::transportClosed());
    // More than is held: the read gathers into a buffer of its own, taking each message's bytes once,
    // and the message that passes its end is kept as it is, read from an offset. So a large read (a
    // whole Raw picture) holds its bytes once, as over TCP, not once in the buffer and once more in
    // the copy taken from it.
    std::string out;
    out.reserve(count);
    out.append(self->inbound, self->inboundAt);
    self->inbound.clear();
    self->inboundAt = 0;
    // A failed read hands out none of its bytes: they go back in front of the buffer, where a
    // smaller read after the backend's "close" still finds them.
    const auto giveBack = [&self, &out] {
        self->closed = true;
        self->inbound = std::move(out);
        self->inboundAt = 0;
    };
    while (out.size() < count) {
        auto message = co_await socket->receive();
        if (self->socket != socket) co_return fail(RFBError::transportClosed());  // closed meanwhile
        if (!message || self->closed) {
            giveBack();
            co_return fail(RFBError::transportClosed());
        }
        if (message->kind == SignalSocketMessage::Kind::data) {
            const std::size_t want = count - out.size();
            if (message->bytes.size() <= want) {
                if (out.empty() && message->bytes.size() == count)
                    out = std::move(message->bytes);
                else
                    out += message->bytes;
            } else {
                out.append(message->bytes, 0, want);
                self->inbound = std::move(message->bytes);
                self->inboundAt = want;
            }
        } else if (const auto type = controlType(message->bytes); type == "error" || type == "close") {
            giveBack();
            co_return fail(RFBError::transportClosed());
        }
    }
    co_return out;
}

RFBTask<void> RelayRFBTransport::send(std::string data) {
    auto self = impl_;
    auto socket = self->socket;
    if (!socket || self->closed) co_return fail(RFBError::transportClosed());
    auto sent = co_await self->write(socket, SignalSocketMessage::data(std::move(data)));
    if (!sent || self->closed) {
        self->closed = true;
        co_return fail(RFBError::transportClosed());
    }
    co_return Result<void, RFBFailure>{};
}

Task<void> RelayRFBTransport::close() {
    auto self = impl_;
    self->closed = true;
    if (auto socket = std::exchange(self->socket, nullptr)) co_await self->endSocket(socket);
    self->inbound.clear();
    self->inbound.shrink_to_fit();
    self->inboundAt = 0;
}

}  // namespace zorv
