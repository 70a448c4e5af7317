#pragma once
// Test peers for the daemon, on loopback, each on its own thread:
// - FakeRelay: a host relay WebSocket server (TLS with the test CA, or plain). It records each
//   connection's upgrade request and every frame it receives, answers pings unless told not to,
//   and sends text and binary frames on request. Frames are parsed by hand after the upgrade so the
//   tests see pings and close codes exactly as they came.
// - FakeTcpServer: a TCP server standing in for the VNC server; it can stop reading.
// All accessors are thread-safe; tests wait for them with `waitFor` while running the daemon's io.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace zorv::hostd::test {

std::string certPath(const std::string& name);

// Runs `io` until `done` is true or the (real-time) limit passes; returns `done()`.
bool waitFor(boost::asio::io_context& io, const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

struct RelayFrame {
    enum class Kind { text, binary, ping, close };
    Kind kind;
    std::string data;
    int closeCode = 0;
};

class FakeRelay {
public:
    explicit FakeRelay(bool tls);
    ~FakeRelay();

    std::string url() const;  // wss://localhost:{port}/v1/host-relay or ws://127.0.0.1:{port}/v1/host-relay
    std::uint16_t port() const;

    // Upgrades answered with this HTTP status instead (0: accept).
    void setRejectStatus(int status);
    void setAnswerPings(bool answer);
    // Off: a close frame is recorded but never answered, and the connection stays open.
    void setAnswerCloses(bool answer);

    std::size_t connectionCount() const;
    // Lower-case header names of the upgrade request of connection i.
    std::map<std::string, std::string> headers(std::size_t i) const;
    std::string target(std::size_t i) const;
    std::vector<RelayFrame> frames(std::size_t i) const;
    std::vector<RelayFrame> frames(std::size_t i, RelayFrame::Kind kind) const;
    bool ended(std::size_t i) const;

    void sendText(std::size_t i, const std::string& text);
    void sendBinary(std::size_t i, const std::string& bytes);
    // Bytes written as they are, for frames that break the protocol.
    void sendRaw(std::size_t i, const std::string& bytes);
    // Bytes queued for connection i that the daemon has not taken yet.
    std::size_t unsentBytes(std::size_t i) const;
    // Ends the TCP connection without a close frame.
    void abort(std::size_t i);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class FakeTcpServer {
public:
    FakeTcpServer();
    ~FakeTcpServer();
    std::uint16_t port() const;
    std::size_t connectionCount() const;
    std::string received(std::size_t i) const;
    std::size_t receivedSize(std::size_t i) const;
    bool peerClosed(std::size_t i) const;
    void send(std::size_t i, const std::string& bytes);
    // Shuts down the sending side; the daemon sees the end of the stream.
    void close(std::size_t i);
    // While off, no connection reads, like a server that has stopped taking input.
    void setReading(bool reading);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback port with nothing listening on it.
std::uint16_t unusedPort();

}  // namespace zorv::hostd::test
