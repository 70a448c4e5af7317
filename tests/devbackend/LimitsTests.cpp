// Resource limits of the server: the connection cap, pausing accepts while the process is out of
// descriptors, the close of an idle connection, and the cap on what an account's WebSockets may
// have queued.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "devbackend/Fixture.hpp"
#include "support/HeldDescriptors.hpp"

namespace zorv::devbackend::testing {
namespace {

using nlohmann::json;

// A blocking loopback TCP socket made with the system calls alone: the descriptor test must know
// exactly how many descriptors each step takes.
int connectRaw(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends a request for the admin request log and returns the status line of the answer.
std::string askStatus(int fd) {
    const std::string request = "GET /admin/requests HTTP/1.1\r\nHost: x\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
    char buffer[512];
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    const std::string text(buffer, static_cast<std::size_t>(n));
    return text.substr(0, text.find("\r\n"));
}

// The inode of this process's IPv4 TCP socket in `state` (as /proc/net/tcp numbers it: 0x0A
// listening, 0x01 established) whose local port is `local` and remote port `remote`; 0 if none.
unsigned long tcpSocketInode(std::uint16_t local, std::uint16_t remote, unsigned state) {
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        unsigned localPort = 0, remotePort = 0, st = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), "%*d: %*8s:%4x %*8s:%4x %2x %*8s:%*8s %*2s:%*8s %*8s %*d %*d %lu", &localPort,
                        &remotePort, &st, &inode) == 4 &&
            localPort == local && remotePort == remote && st == state)
            return inode;
    }
    return 0;
}

// This process's descriptor of the socket with that inode; -1 if none.
int descriptorOfSocket(unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (inode != 0 && std::filesystem::read_symlink(entry.path(), ec).string() == wanted)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

class LimitsTest : public DevBackendTest {};

// The backend's close of a kept-alive connection reaches its client even while another process
// holds copies of the backend's sockets (a program forked beside it that has not closed them): a
// client that never hears of the close would write its next request where nobody reads it. And the
// sockets it listens and accepts on are closed in any program started after a fork.
TEST_F(LimitsTest, AnIdleConnectionsCloseReachesItsClientWhileAnotherProcessHoldsTheSocket) {
    DevBackendOptions options;
    options.idleConnectionLimit = std::chrono::seconds(1);
    startBackend(options);
    const int client = connectRaw(port_);
    ASSERT_GE(client, 0);
    ASSERT_EQ(askStatus(client), "HTTP/1.1 200 OK");  // kept alive, now idle

    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length), 0);
    const int accepted = descriptorOfSocket(tcpSocketInode(port_, ntohs(local.sin_port), 0x01));
    const int listening = descriptorOfSocket(tcpSocketInode(port_, 0, 0x0A));
    ASSERT_GE(accepted, 0);
    ASSERT_GE(listening, 0);
    EXPECT_NE(::fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(listening, F_GETFD) & FD_CLOEXEC, 0);

    zorv::testing::DescriptorHolder holder;  // every descriptor of this process, the backend's among them
    ASSERT_TRUE(holder.started());
    timeval wait{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    const auto got = ::recv(client, &byte, 1, 0);
    EXPECT_EQ(got, 0) << "the backend's close did not reach the client in 10 s";
    ::close(client);
}

TEST_F(LimitsTest, ConnectionsPastTheCapAreRefusedUntilOneCloses) {
    DevBackendOptions options;
    options.maxConnections = 2;
    startBackend(options);
    const int first = connectRaw(port_);
    const int second = connectRaw(port_);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(askStatus(first), "HTTP/1.1 200 OK");  // both are being served
    ASSERT_EQ(askStatus(second), "HTTP/1.1 200 OK");

    auto refused = httpRequest(port_, "GET", "/admin/requests");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.json()["error"], "too_many_connections");

    ::close(first);
    int status = 0;
    for (int attempt = 0; attempt < 1000 && status != 200; ++attempt)  // until the server sees the close
        status = httpRequest(port_, "GET", "/admin/requests").status;
    EXPECT_EQ(status, 200);
    ::close(second);
}

TEST_F(LimitsTest, AcceptPausesWhileOutOfDescriptorsAndResumes) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers probe memory through a pipe: with no descriptor left they report false errors.
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    // A backend of our own whose printed lines can be waited for from this thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    auto waitForLine = [&](const std::string& text) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& line : lines)
                if (line.find(text) != std::string::npos) return true;
            return false;
        });
    };
    DevBackendOptions options;
    options.printLine = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
        changed.notify_all();
    };
    DevBackend backend(options);
    ASSERT_EQ(backend.start(), "");

    // Leave the process exactly three free descriptors: the test's first socket, the server's end
    // of it, and the test's second socket. The server cannot accept the second connection.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;  // fill every gap below the limit
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
    tight.rlim_cur += 3;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    const int first = connectRaw(backend.port());
    ASSERT_GE(first, 0);
    EXPECT_EQ(askStatus(first), "HTTP/1.1 200 OK");
    const int second = connectRaw(backend.port());
    ASSERT_GE(second, 0);
    auto answer = std::async(std::launch::async, [&] { return askStatus(second); });
    const bool paused = waitForLine("pausing new connections");

    ::close(first);  // frees the server's descriptor for the waiting connection
    const std::string status = answer.get();
    ::close(second);
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_TRUE(paused);
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
    EXPECT_TRUE(waitForLine("accepting connections again"));
}

TEST_F(LimitsTest, AnAccountsQueuedWebSocketBytesAreCapped) {
    DevBackendOptions options;
    options.maxAccountQueuedBytes = 4 * 1024 * 1024;
    startBackend(options);
    auto account = makeAccount("flood@example.com");
    auto host = makeDevice(account, "hostMac");
    auto client = makeDevice(account, "clientMac");
    auto daemon = TestWebSocket::connect(port_, "/v1/host-relay", {{"Authorization", "Bearer " + host.token}});
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(daemon->sendText(json{{"type", "register"}, {"deviceId", host.id}}.dump()));
    std::unique_ptr<TestWebSocket> viewer;
    for (int attempt = 0; attempt < 100 && !viewer; ++attempt) {  // until the registration is in
        viewer = TestWebSocket::connect(port_, "/v1/client-relay?deviceId=" + host.id,
                                        {{"Authorization", "Bearer " + client.token}});
        ASSERT_TRUE(viewer);
        auto first = viewer->read();
        ASSERT_TRUE(first);
        if (first->json()["type"] != "ready") viewer.reset();
    }
    ASSERT_TRUE(viewer);
    auto connect = daemon->read();
    ASSERT_TRUE(connect);
    ASSERT_EQ(connect->json()["type"], "connect");

    // The daemon stops reading; the viewer sends far more than the socket buffers and the cap hold.
    const std::string frame(256 * 1024, 'x');
    for (int i = 0; i < 160; ++i)
        if (!viewer->sendBinary(frame)) break;
    while (daemon->read()) {
    }
    EXPECT_EQ(daemon->closeReason(), "send queue overflow");
}

}  // namespace
}  // namespace zorv::devbackend::testing
