#include "agent/FakeAgentServer.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Encoding.hpp"

namespace zorv::testing {

namespace {

std::string hermesPage(const std::optional<std::string>& token) {
    std::string page = "<!DOCTYPE html><html><head><title>Hermes</title>";
    if (token) page += "<script>window.__HERMES_SESSION_TOKEN__ = \"" + *token + "\";</script>";
    return page + "</head><body><div id=\"root\"></div></body></html>";
}

bool challengeAnswered(const std::string& text, const FakeAgentServer::Feed& feed) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || j.value("method", "") != "connect" || !j.contains("params")) return false;
    const auto& params = j["params"];
    if (!params.is_object() || !params.contains("auth") || !params["auth"].is_object()) return false;
    const auto& auth = params["auth"];
    return auth.size() == 1 && auth.contains(feed.tokenField) && auth[feed.tokenField] == feed.token;
}

Task<void> runFeed(std::shared_ptr<FakeAgentServer::State> state, std::shared_ptr<TestWebSocket> ws,
                   RecordedRequest request) {
    ++state->feedConnections;
    const auto feed = state->feed;
    const std::string feedPath = state->kind == FakeAgentServer::Kind::hermes ? "/api/events" : "/";
    if (request.path != feedPath) {
        co_await ws->close(4404, "no such feed");
        state->feedEnded = true;
        co_return;
    }
    std::optional<std::string> queryToken;
    if (request.query && request.query->starts_with("token="))
        queryToken = percentDecode(request.query->substr(6));
    if (state->kind == FakeAgentServer::Kind::hermes &&
        (!state->pageToken || queryToken != state->pageToken)) {
        co_await ws->close(4401, "unauthorized");
        state->feedEnded = true;
        co_return;
    }
    if (feed.challenge) {
        co_await ws->sendText(R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n-1"}})");
        auto answer = co_await ws->receive();
        if (answer) state->received.push_back(answer->bytes);
        if (!answer || !challengeAnswered(answer->bytes, feed)) {
            co_await ws->close(4401, "unauthorized");
            state->feedEnded = true;
            co_return;
        }
        co_await ws->sendText(R"({"type":"res","event":"connect.ack","ok":true})");
    }
    for (const auto& m : feed.messages) {
        if (!co_await ws->send(m)) break;
    }
    switch (feed.then) {
        case FakeAgentServer::Feed::Then::close:
            co_await ws->close(feed.closeCode, "bye");
            break;
        case FakeAgentServer::Feed::Then::drop:
            ws->drop();
            break;
        case FakeAgentServer::Feed::Then::flood: {
            const std::string text =
                R"({"type":"notification","title":")" + std::string(feed.floodMessageBytes, 'x') + "\"}";
            while (co_await ws->sendText(text)) {
            }
            break;
        }
        case FakeAgentServer::Feed::Then::stayOpen:
            break;
    }
    // Read until the client closes, to learn its close code.
    while (auto m = co_await ws->receive()) state->received.push_back(m->bytes);
    state->clientCloseCode = ws->peerCloseCode();
    state->feedEnded = true;
}

}  // namespace

FakeAgentServer::FakeAgentServer(Executor executor, Kind kind)
    : state_(std::make_shared<State>()), http_(executor) {
    state_->kind = kind;
    std::weak_ptr<State> weak = state_;
    http_.setHandler([weak](const RecordedRequest& r) {
        auto state = weak.lock();
        if (!state) return ScriptedAnswer::text(503, "gone");
        if (state->kind == Kind::openClaw) {
            if (r.path == "/healthz") return ScriptedAnswer::json(state->status, R"({"ok":true})");
            return ScriptedAnswer::text(200, "<html><body>OpenClaw</body></html>", "text/html");
        }
        if (r.path == "/")
            return ScriptedAnswer::text(state->status, hermesPage(state->pageToken), "text/html");
        return ScriptedAnswer::json(404, R"({"error":"not found"})");
    });
    http_.setWebSocketHandler([weak](std::shared_ptr<TestWebSocket> ws, RecordedRequest r) -> Task<void> {
        auto state = weak.lock();
        if (!state)
            return [](std::shared_ptr<TestWebSocket> s) -> Task<void> {
                s->drop();
                co_return;
            }(ws);
        return runFeed(state, std::move(ws), std::move(r));
    });
}

}  // namespace zorv::testing
