#include "devbackend/TestClient.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "Platform/Encoding.hpp"

namespace zorv::devbackend::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Runs the io_context until `done` or the deadline; on the deadline closes the socket so the
// pending operation ends with an error.
void waitFor(net::io_context& io, const bool& done, tcp::socket& socket, std::chrono::seconds deadline) {
    io.restart();
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done && std::chrono::steady_clock::now() < until) {
        if (io.run_one_until(until) == 0 && io.stopped()) io.restart();
    }
    if (!done) {
        beast::error_code ignored;
        socket.close(ignored);
        io.restart();
        while (!done && io.run_one_for(std::chrono::seconds(5)) > 0) {
        }
    }
}

}  // namespace

namespace {

HttpResult readAnswer(net::io_context& io, tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    bool done = false;
    HttpResult result;
    http::async_read(socket, buffer, parser, [&](beast::error_code readError, std::size_t) {
        done = true;
        if (readError) return;
        auto& res = parser.get();
        result.status = static_cast<int>(res.result_int());
        result.body = res.body();
        for (const auto& field : res) {
            std::string name(field.name_string());
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            result.headers[name] = std::string(field.value());
        }
    });
    waitFor(io, done, socket, std::chrono::seconds(20));
    return result;
}

}  // namespace

HttpResult httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body, const Headers& headers) {
    net::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return {};
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    if (method != "GET" || !body.empty()) req.prepare_payload();
    http::write(socket, req, ec);
    if (ec) return {};
    return readAnswer(io, socket);
}

HttpResult rawRequest(std::uint16_t port, const std::string& bytes) {
    net::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return {};
    net::write(socket, net::buffer(bytes), ec);
    if (ec) return {};
    return readAnswer(io, socket);
}

HttpResult authorised(std::uint16_t port, const std::string& token, const std::string& method,
                      const std::string& target, const std::string& body, Headers headers) {
    headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return httpRequest(port, method, target, body, headers);
}

struct TestWebSocket::Impl {
    net::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer buffer;
};

TestWebSocket::TestWebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestWebSocket::~TestWebSocket() = default;

std::unique_ptr<TestWebSocket> TestWebSocket::connect(std::uint16_t port, const std::string& target,
                                                      const Headers& headers, int* refusedStatus) {
    auto impl = std::make_unique<Impl>();
    beast::error_code ec;
    impl->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return nullptr;
    impl->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [k, v] : headers) req.set(k, v);
    }));
    websocket::response_type response;
    bool done = false;
    impl->ws.async_handshake(response, "127.0.0.1", target, [&](beast::error_code e) {
        ec = e;
        done = true;
    });
    waitFor(impl->io, done, impl->ws.next_layer(), std::chrono::seconds(20));
    if (ec) {
        if (refusedStatus) *refusedStatus = static_cast<int>(response.result_int());
        return nullptr;
    }
    return std::unique_ptr<TestWebSocket>(new TestWebSocket(std::move(impl)));
}

bool TestWebSocket::sendText(const std::string& text) {
    beast::error_code ec;
    impl_->ws.text(true);
    impl_->ws.write(net::buffer(text), ec);
    return !ec;
}

bool TestWebSocket::sendBinary(const std::string& bytes) {
    beast::error_code ec;
    impl_->ws.binary(true);
    impl_->ws.write(net::buffer(bytes), ec);
    return !ec;
}

std::optional<WsMessage> TestWebSocket::read(std::chrono::seconds deadline) {
    bool done = false;
    beast::error_code ec;
    impl_->ws.async_read(impl_->buffer, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    waitFor(impl_->io, done, impl_->ws.next_layer(), deadline);
    if (ec) return std::nullopt;
    WsMessage message{beast::buffers_to_string(impl_->buffer.data()), impl_->ws.got_binary()};
    impl_->buffer.consume(impl_->buffer.size());
    return message;
}

std::string TestWebSocket::closeReason() const { return std::string(impl_->ws.reason().reason.c_str()); }

void TestWebSocket::close() {
    beast::error_code ec;
    impl_->ws.close(websocket::close_code::normal, ec);
}

nlohmann::json jwtPayload(const std::string& token) {
    auto first = token.find('.');
    auto second = token.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos) return {};
    std::string part = token.substr(first + 1, second - first - 1);
    for (auto& c : part) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (part.size() % 4) part.push_back('=');
    auto decoded = base64Decode(part);
    return decoded ? nlohmann::json::parse(*decoded, nullptr, false) : nlohmann::json();
}

}  // namespace zorv::devbackend::testing
