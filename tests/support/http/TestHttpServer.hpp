#pragma once
// TestHttpServer: a small HTTP/1.1 server on loopback for tests of HTTP and WebSocket clients.
//
// Answers come from a queue of scripted answers (in order), then from a handler, then 404. Besides
// ordinary answers it can drop the connection after reading the request, hang without answering,
// answer after a real delay, or send raw bytes that are not HTTP. Every request is logged (method,
// target, path, query, headers, body, connection number) for assertions. Keep-alive is honoured, so
// tests can count connections, and the test can close the kept-alive connections. With TLS it serves a certificate from tests/support/tls/.
//
// Runs on the executor it is given (usually the test's own io_context, driven by the test). The log
// and the script may be used from any thread; construct, stop() and destroy it on the thread that
// runs its executor (or while that executor is not running). stop() closes the listener and every
// connection.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Executor.hpp"
#include "ZorvShared/API/HttpClient.hpp"

namespace zorv::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    std::optional<std::string> query;
    http::Headers headers;
    std::string body;
    std::size_t connection = 0;  // 1 for the first connection accepted, and so on

    std::optional<std::string> header(std::string_view name) const { return http::findHeader(headers, name); }
    bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

struct ScriptedAnswer {
    enum class Action { respond, dropConnection, hang, raw };
    Action action = Action::respond;
    int status = 200;
    http::Headers headers;
    std::string body;
    std::string rawBytes;               // Action::raw: written as they are, then the connection closes
    bool keepOpen = false;              // Action::raw: the connection stays open for further requests
    std::chrono::milliseconds delay{0}; // real time before answering
    bool closeAfter = false;            // "Connection: close" and close after answering

    static ScriptedAnswer json(int status, std::string body);
    static ScriptedAnswer text(int status, std::string body, std::string contentType = "text/plain");
    static ScriptedAnswer bytes(int status, std::string body, std::string contentType = "application/octet-stream");
    static ScriptedAnswer dropConnection();
    static ScriptedAnswer hang();
    static ScriptedAnswer raw(std::string bytes);

    ScriptedAnswer& withHeader(std::string name, std::string value);
    ScriptedAnswer& after(std::chrono::milliseconds d);
    ScriptedAnswer& closingConnection();
    ScriptedAnswer& keepingConnectionOpen();
};

struct TestServerTls {
    std::filesystem::path certificateChain;
    std::filesystem::path privateKey;

    // Certificates signed by the test CA (tests/support/tls/ca.pem):
    // "localhost" and 127.0.0.1 ...
    static TestServerTls localhost();
    // ... and a certificate for another host name ("wrong-host.invalid").
    static TestServerTls wrongHost();
    static std::filesystem::path caFile();
};

// One accepted WebSocket on the server's side, for tests of WebSocket clients (an agent's event
// feed). Used on the server's executor.
class TestWebSocket {
public:
    struct Message {
        std::string bytes;
        bool binary = false;
        std::size_t fragments = 1;  // sent as this many WebSocket frames (a split message)
    };
    virtual ~TestWebSocket() = default;
    // The next message; nothing once the socket has closed or failed.
    virtual Task<std::optional<Message>> receive() = 0;
    virtual Task<bool> sendText(std::string text) = 0;
    virtual Task<bool> sendBinary(std::string bytes) = 0;
    // Sends the message as its fragments say.
    virtual Task<bool> send(Message message) = 0;
    // A close frame with this code; the client's answer ends receive().
    virtual Task<void> close(int code, std::string reason) = 0;
    // Drops the TCP connection without a close frame.
    virtual void drop() = 0;
    // The code of the client's close frame, once one has arrived.
    virtual std::optional<int> peerCloseCode() const = 0;
};

class TestHttpServer {
public:
    using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;
    // Runs for each accepted WebSocket upgrade; the connection closes when it returns.
    using WebSocketHandler = std::function<Task<void>(std::shared_ptr<TestWebSocket>, RecordedRequest)>;

    explicit TestHttpServer(Executor executor, std::optional<TestServerTls> tls = std::nullopt);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" (or https; the host can be changed, e.g. to "localhost").
    std::string baseUrl(std::string_view host = "127.0.0.1") const;

    void enqueue(ScriptedAnswer answer);
    // Answers requests once the queue is empty.
    void setHandler(Handler handler);
    // Upgrade requests are accepted and handed to this handler (logged like other requests); without
    // one they are answered like any other request.
    void setWebSocketHandler(WebSocketHandler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    std::size_t connectionCount() const;
    // The last request; fails the test (and returns an empty one) when there is none.
    RecordedRequest lastRequest() const;

    // Closes every open HTTP connection, as a server closes one it has kept alive long enough.
    // `beforeClose` is given each connection's descriptor first: a test may hand it to another
    // process, whose copy then keeps the close from reaching the client.
    void closeConnections(const std::function<void(int)>& beforeClose = {});

    void stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorv::testing
