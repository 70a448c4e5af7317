// The HTTP half of a connection: reads requests with bounded headers and bodies, applies scripted
// faults, hands requests to the Backend and writes its answers; passes WebSocket upgrades on.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <optional>

#include "Platform/Encoding.hpp"
#include "tools/devbackend/Backend.hpp"
#include "tools/devbackend/Options.hpp"
#include "tools/devbackend/ServerDetail.hpp"

namespace zorv::devbackend::server {

namespace {

using tcp = net::ip::tcp;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        auto item = query.substr(start, end - start);
        if (!item.empty()) {
            auto eq = item.find('=');
            auto name = percentDecode(item.substr(0, eq));
            auto value = eq == std::string_view::npos ? std::optional<std::string>("") : percentDecode(item.substr(eq + 1));
            if (name && value) items.emplace_back(std::move(*name), std::move(*value));
        }
        start = end + 1;
    }
    return items;
}

HttpRequest toRequest(const Request& req, bool loopback) {
    HttpRequest out;
    out.method = std::string(req.method_string());
    std::string_view target(req.target().data(), req.target().size());
    auto q = target.find('?');
    out.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) out.query = parseQuery(target.substr(q + 1));
    for (const auto& field : req) {
        out.headers[lower(std::string_view(field.name_string().data(), field.name_string().size()))] =
            std::string(field.value());
    }
    out.body = req.body();
    out.fromLoopback = loopback;
    return out;
}

http::response<http::string_body> toBeast(const HttpResponse& r, unsigned version, bool keepAlive) {
    http::response<http::string_body> res{static_cast<http::status>(r.status), version};
    res.set(http::field::server, "zorv-devbackend");
    res.set(http::field::content_type, r.contentType);
    for (const auto& [k, v] : r.headers) res.set(k, v);
    res.keep_alive(keepAlive);
    res.body() = r.body;
    res.prepare_payload();
    return res;
}

template <class S>
net::awaitable<void> respond(S& stream, const HttpResponse& response, unsigned version, bool keepAlive,
                             beast::error_code& ec) {
    auto res = toBeast(response, version, keepAlive);
    co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
}

template <class S>
net::awaitable<void> serve(std::shared_ptr<Shared> shared, Slot slot, S stream, bool loopback) {
    Backend& backend = shared->backend;
    beast::flat_buffer buffer;
    tcp::socket& socket = beast::get_lowest_layer(stream).socket();
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(shared->options.maxBodyBytes);
        // The request and its answer within the idle limit, else the connection is shut down.
        ShutdownTimer idle(shared->io, socket, shared->options.idleConnectionLimit);
        beast::error_code ec;
        co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
        if (ec) {
            std::optional<HttpResponse> refusal;
            if (ec == http::error::body_limit)
                refusal = errorResponse(413, "payload_too_large", "The request body is too large.");
            else if (ec == http::error::header_limit)
                refusal = errorResponse(431, "headers_too_large", "The request headers are too large.");
            else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                     ec != http::error::end_of_stream && ec != http::error::partial_message)
                refusal = errorResponse(400, "bad_request", "The request could not be read.");
            if (refusal) {
                beast::error_code ignored;
                co_await respond(stream, *refusal, 11, false, ignored);
            }
            break;
        }
        auto& req = parser.get();
        HttpRequest request = toRequest(req, loopback);
        const bool keepAlive = req.keep_alive();
        const unsigned version = req.version();

        if (auto fault = backend.takeFault(request.method, request.path)) {
            if (fault->delay.count() > 0) {
                net::steady_timer timer(shared->io, fault->delay);
                beast::error_code ignored;
                co_await timer.async_wait(net::redirect_error(net::use_awaitable, ignored));
            }
            if (fault->drop) {
                backend.logRequest(request, 0);
                break;
            }
            if (fault->response) {
                backend.logRequest(request, fault->response->status);
                co_await respond(stream, *fault->response, version, keepAlive, ec);
                if (ec || !keepAlive) break;
                continue;
            }
        }

        if (beast::websocket::is_upgrade(req)) {
            WsAccept accept = backend.acceptWebSocket(request);
            if (accept.refusal) {
                backend.logRequest(request, accept.refusal->status);
                co_await respond(stream, *accept.refusal, version, false, ec);
                break;
            }
            backend.logRequest(request, 101);
            idle.disarm();
            co_await upgradeWebSocket(std::move(slot), std::move(stream), parser.release(), std::move(accept));
            co_return;
        }

        HttpResponse response = backend.handle(request);
        backend.logRequest(request, response.status);
        co_await respond(stream, response, version, keepAlive, ec);
        if (ec || !keepAlive) break;
    }
    shutDownAndClose(socket);
}

}  // namespace

ShutdownTimer::ShutdownTimer(net::io_context& io, tcp::socket& socket, std::chrono::steady_clock::duration limit)
    : timer_(io, limit) {
    // The handler may run after the timer's owner is gone: the flag, shared, says so first.
    timer_.async_wait([disarmed = disarmed_, &socket](const beast::error_code& ec) {
        if (ec || *disarmed) return;
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    });
}

void ShutdownTimer::disarm() {
    *disarmed_ = true;
    timer_.cancel();
}

void shutDownAndClose(tcp::socket& socket) {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

net::awaitable<void> serveHttp(std::shared_ptr<Shared> shared, Slot slot, PlainStream stream, bool loopback) {
    return serve(std::move(shared), std::move(slot), std::move(stream), loopback);
}

net::awaitable<void> serveHttp(std::shared_ptr<Shared> shared, Slot slot, TlsStream stream, bool loopback) {
    return serve(std::move(shared), std::move(slot), std::move(stream), loopback);
}

}  // namespace zorv::devbackend::server
