#pragma once
// ScriptedRFBServer: a VNC server on a loopback port that a test scripts byte for byte. For each
// connection it answers the handshake (RFB 3.8, security None, ServerInit with its size and name
// "scripted"), then writes the script in one piece and reads whatever the client sends until the
// client hangs up; then it takes the next connection. A hostile server is a script of the updates it
// sends. It runs on a thread of its own with blocking sockets, so it goes on whatever the test's
// executor does; the destructor stops it.
//
// A stuck server: given `stallAfterBytes`, it reads that many bytes of what the client sends after
// the handshake, then writes the script and reads nothing more, so the client's writes back up.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace zorv::testing {

class ScriptedRFBServer {
public:
    ScriptedRFBServer(int width, int height, std::string script);
    ScriptedRFBServer(int width, int height, std::string script, std::size_t stallAfterBytes);
    ~ScriptedRFBServer();
    ScriptedRFBServer(const ScriptedRFBServer&) = delete;
    ScriptedRFBServer& operator=(const ScriptedRFBServer&) = delete;

    // The port it listens on (127.0.0.1), 0 when it could not listen.
    std::uint16_t port() const { return port_; }
    int connectionsServed() const { return served_.load(); }
    // What the client sent after the handshake, and whether a stuck server has stopped reading.
    std::size_t bytesReceived() const { return received_.load(); }
    bool stalled() const { return stalled_.load(); }

private:
    ScriptedRFBServer(int width, int height, std::string script, std::optional<std::size_t> stallAfterBytes);
    void run();
    void serve(int fd);

    int width_;
    int height_;
    std::string script_;
    std::optional<std::size_t> stallAfterBytes_;
    int listenFd_ = -1;
    std::atomic<int> clientFd_{-1};
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    std::atomic<std::size_t> received_{0};
    std::atomic<bool> stalled_{false};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace zorv::testing
