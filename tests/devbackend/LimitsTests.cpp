// Resource limits of the server: the connection cap, pausing accepts while the process is out of
// descriptors, and the cap on what an account's WebSockets may have queued.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "devbackend/Fixture.hpp"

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

class LimitsTest : public DevBackendTest {};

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
