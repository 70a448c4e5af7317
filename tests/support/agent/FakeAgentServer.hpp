#pragma once
// FakeAgentServer: a stand-in for a local AI agent on loopback, speaking the HTTP and WebSocket shapes
// the product relies on. As OpenClaw it answers "/healthz" and serves its event feed on "/"; as Hermes
// it serves a dashboard page that assigns the session token and its event feed on "/api/events",
// which wants that token as the query item "token".
//
// The feed is scripted: an optional connect challenge (the client must answer with the token in
// params.auth.<field>), then the given messages, then a close, a dropped connection, an open socket
// that waits for the client, or an endless flood. What the client sent and its close code are kept.
//
// Runs on the test's executor (the test drives its io_context).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/TestHttpServer.hpp"

namespace zorv::testing {

class FakeAgentServer {
public:
    enum class Kind { openClaw, hermes };

    struct Feed {
        enum class Then { close, drop, stayOpen, flood };
        // Send a connect challenge first and expect {"method":"connect","params":{"auth":{field: token}}}.
        bool challenge = false;
        std::string tokenField = "token";
        std::string token;
        std::vector<TestWebSocket::Message> messages;
        Then then = Then::close;
        int closeCode = 1000;  // Then::close
        std::size_t floodMessageBytes = 64;
    };

    FakeAgentServer(Executor executor, Kind kind);

    std::uint16_t port() const { return http_.port(); }
    std::string baseUrl() const { return http_.baseUrl(); }
    TestHttpServer& http() { return http_; }

    // "/healthz" status (OpenClaw) and the dashboard page status (Hermes).
    void setStatus(int status) { state_->status = status; }
    // The token the Hermes page assigns (none: a page without the assignment).
    void setPageToken(std::optional<std::string> token) { state_->pageToken = std::move(token); }
    void setFeed(Feed feed) { state_->feed = std::move(feed); }

    std::vector<std::string> receivedFromClient() const { return state_->received; }
    std::optional<int> clientCloseCode() const { return state_->clientCloseCode; }
    int feedConnections() const { return state_->feedConnections; }
    bool feedEnded() const { return state_->feedEnded; }

    struct State {
        Kind kind = Kind::openClaw;
        int status = 200;
        std::optional<std::string> pageToken;
        Feed feed;
        std::vector<std::string> received;
        std::optional<int> clientCloseCode;
        int feedConnections = 0;
        bool feedEnded = false;
    };

private:
    std::shared_ptr<State> state_;
    TestHttpServer http_;
};

}  // namespace zorv::testing
