#pragma once
// Serves another build's web client page in place of the one the dev backend has compiled in: the
// page is reloaded with DevTools' request interception on, and the backend's answer (its headers,
// so its content security policy, stay) gets the given page's text as its body. This lets one
// dev backend measure the page of another source tree without rebuilding anything.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Encoding.hpp"

namespace zorv::bench {

// Nothing once the page at `/client/` has been reloaded from `file`, else why not. `port` is
// Chromium's DevTools port.
inline std::string overrideClientPage(int port, const std::filesystem::path& file) {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    using tcp = asio::ip::tcp;
    std::ifstream in(file, std::ios::binary);
    if (!in) return "cannot read " + file.string();
    std::ostringstream text;
    text << in.rdbuf();
    const std::string page = text.str();
    try {
        asio::io_context io;
        tcp::resolver resolver(io);
        tcp::socket socket(io);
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
        if (target.empty()) return "no client page to reload";
        beast::websocket::stream<tcp::socket> ws(io);
        asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        ws.handshake("127.0.0.1", target.substr(target.find('/', std::string("ws://").size())));
        int nextId = 0;
        auto send = [&](const std::string& method, const nlohmann::json& params) {
            ws.write(asio::buffer(
                nlohmann::json{{"id", ++nextId}, {"method", method}, {"params", params}}.dump()));
            return nextId;
        };
        auto next = [&] {
            beast::flat_buffer b;
            ws.read(b);
            return nlohmann::json::parse(beast::buffers_to_string(b.data()), nullptr, false);
        };
        send("Fetch.enable", {{"patterns", {{{"urlPattern", "*/client/*"}, {"requestStage", "Response"}}}}});
        send("Page.reload", {{"ignoreCache", true}});
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < deadline;) {
            const auto m = next();
            if (m.is_discarded() || m.value("method", "") != "Fetch.requestPaused") continue;
            const auto& p = m["params"];
            const int fulfil = send("Fetch.fulfillRequest",
                                    {{"requestId", p["requestId"]},
                                     {"responseCode", 200},
                                     {"responseHeaders", p.value("responseHeaders", nlohmann::json::array())},
                                     {"body", base64Encode(page)}});
            for (;;) {
                const auto reply = next();
                if (reply.is_discarded() || reply.value("id", 0) != fulfil) continue;
                if (reply.contains("error")) return "the page was not replaced: " + reply["error"].dump();
                break;
            }
            send("Fetch.disable", nlohmann::json::object());
            return {};
        }
        return "the reload never asked for the page";
    } catch (const std::exception& e) {
        return std::string("DevTools: ") + e.what();
    }
}

}  // namespace zorv::bench
