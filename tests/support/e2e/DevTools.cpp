#include "support/e2e/DevTools.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fstream>

#include "Platform/Encoding.hpp"

namespace zorv::testing::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct DevTools::Connection {
    asio::io_context io;
    beast::websocket::stream<tcp::socket> ws{io};
};

DevTools::DevTools() = default;
DevTools::~DevTools() = default;

bool DevTools::connect(int port) {
    try {
        auto connection = std::make_unique<Connection>();
        tcp::resolver resolver(connection->io);
        tcp::socket socket(connection->io);
        asio::connect(socket, resolver.resolve("127.0.0.1", std::to_string(port)));
        beast::http::request<beast::http::empty_body> request{beast::http::verb::get, "/json/list", 11};
        request.set(beast::http::field::host, "127.0.0.1");
        beast::http::write(socket, request);
        beast::flat_buffer buffer;
        beast::http::response<beast::http::string_body> response;
        beast::http::read(socket, buffer, response);
        std::string target;
        for (const auto& t : nlohmann::json::parse(response.body()))
            if (t.value("type", "") == "page" && t.value("url", "").find("/client/") != std::string::npos)
                target = t.value("webSocketDebuggerUrl", "");
        if (target.empty()) return false;
        const auto path = target.substr(target.find('/', std::string("ws://").size()));
        asio::connect(connection->ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        connection->ws.handshake("127.0.0.1", path);
        connection_ = std::move(connection);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

nlohmann::json DevTools::evaluate(const std::string& expression, bool reportFailure) {
    const auto reply = call("Runtime.evaluate",
                            {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    if (!reply.contains("result") || !reply["result"].is_object()) {
        lastError = expression + "\n  failed: " + reply.dump();
        if (onError && reportFailure) onError(lastError);
        return nullptr;
    }
    const auto& result = reply["result"];
    if (result.contains("exceptionDetails")) {
        lastError = expression + "\n  threw: " + result["exceptionDetails"].dump();
        if (onError && reportFailure) onError(lastError);
        return nullptr;
    }
    return result["result"].value("value", nlohmann::json());
}

nlohmann::json DevTools::call(const std::string& method, const nlohmann::json& params) {
    const int id = ++nextId_;
    auto& ws = connection_->ws;
    ws.write(asio::buffer(nlohmann::json{{"id", id}, {"method", method}, {"params", params}}.dump()));
    for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        auto reply = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        if (!reply.is_discarded() && reply.value("id", 0) == id) return reply;
    }
}

bool DevTools::screenshot(const std::filesystem::path& file) {
    const auto reply = call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
    if (!reply.contains("result") || !reply["result"].contains("data")) return false;
    const auto bytes = base64Decode(reply["result"]["data"].get<std::string>());
    if (!bytes) return false;
    std::ofstream(file, std::ios::binary) << *bytes;
    return true;
}

}  // namespace zorv::testing::e2e
