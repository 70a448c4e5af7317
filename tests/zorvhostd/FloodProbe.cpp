// Measures the daemon's memory under a flood: a viewer that sends far faster than the local VNC
// server reads. Not a test and not built by default (`cmake --build <dir> --target
// zorvhostd_flood_probe`): it runs the relay client in a child process of its own, drives a fake
// relay and a VNC stand-in from this one, and prints the child's resident memory from /proc.
//
//   zorvhostd_flood_probe [megabytes, default 800]
//
// The stand-in first reads nothing while the relay pushes (the daemon must hold its queue at its
// limit and leave the rest with the relay), then reads everything, then the viewer leaves.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "zorvhostd/Clock.hpp"
#include "zorvhostd/RelayClient.hpp"
#include "zorvhostd/support/FakeRelay.hpp"
#include "zorvhostd/support/TestSupport.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using zorv::hostd::test::FakeRelay;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t frameBytes = 1 << 20;

int runDaemon(const std::string& url, const std::string& port, const std::string& credentialPath) {
    asio::io_context io;
    zorv::hostd::SteadyClock clock(io);
    zorv::hostd::RelayConfig config;
    config.relay = *zorv::hostd::RelayEndpoint::parse(url);
    config.credentialPath = credentialPath;
    config.tunnelPort = static_cast<std::uint16_t>(std::stoi(port));
    auto client = std::make_shared<zorv::hostd::RelayClient>(io, clock, config);
    client->setRunning();
    client->connect();
    io.run();
    return 0;
}

// "VmHWM" (peak) or "VmRSS" (now) of a process, in KiB.
long memoryKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A VNC stand-in that counts what it reads and can stop reading.
struct VncStandIn {
    asio::io_context io;
    tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::atomic<bool> reading{false};
    std::atomic<bool> connected{false};
    std::atomic<std::size_t> received{0};
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
        acceptor.non_blocking(true);
        tcp::socket socket(io);
        for (boost::system::error_code ec; !stop; std::this_thread::sleep_for(1ms)) {
            acceptor.accept(socket, ec);
            if (!ec) break;
        }
        if (stop) return;
        socket.non_blocking(true);
        connected = true;
        std::string buffer(1 << 16, '\0');
        while (!stop) {
            boost::system::error_code ec;
            std::size_t n = reading ? socket.read_some(asio::buffer(buffer), ec) : 0;
            if (n > 0) received += n;
            if (ec && ec != asio::error::would_block) break;
            if (n == 0) std::this_thread::sleep_for(1ms);
        }
    }};
    ~VncStandIn() {
        stop = true;
        thread.join();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--daemon") return runDaemon(argv[2], argv[3], argv[4]);
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 800;
    const std::size_t total = megabytes * frameBytes;

    FakeRelay relay(false);
    VncStandIn vnc;
    zorv::hostd::test::TempDir dir;
    const std::string credential = dir.file("zorvhostd-token.json");
    zorv::hostd::test::writeFile(credential, R"({"deviceId":"probe","token":"probe-token"})");
    const std::string port = std::to_string(vnc.acceptor.local_endpoint().port());
    std::string self = "/proc/self/exe";
    std::string mode = "--daemon";
    std::string url = relay.url();
    char* childArgs[] = {self.data(), mode.data(), url.data(), const_cast<char*>(port.c_str()),
                         const_cast<char*>(credential.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, childArgs, environ) != 0) return 1;

    bool ok = waitUntil([&] { return relay.connectionCount() == 1 && !relay.frames(0).empty(); });
    if (ok) {
        relay.sendText(0, R"({"type":"connect","sessionId":"flood"})");
        ok = waitUntil([&] { return vnc.connected.load(); });
    }
    if (!ok) {
        std::fprintf(stderr, "the daemon did not connect\n");
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return 1;
    }
    const long idle = memoryKiB(child, "VmRSS");

    // The relay keeps up to 32 MiB queued toward the daemon, as a relay with a fast viewer would.
    std::string frame(frameBytes, 'v');
    std::size_t sent = 0;
    auto push = [&] {
        while (sent < total && relay.unsentBytes(0) < 32 * frameBytes) {
            relay.sendBinary(0, frame);
            sent += frameBytes;
        }
    };
    const auto stallEnd = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < stallEnd) {
        push();
        std::this_thread::sleep_for(5ms);
    }
    const long stalledPeak = memoryKiB(child, "VmHWM");
    const std::size_t stalledSent = sent - relay.unsentBytes(0);

    vnc.reading = true;
    const auto started = std::chrono::steady_clock::now();
    ok = waitUntil(
        [&] {
            push();
            return vnc.received.load() >= total;
        },
        600s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long peak = memoryKiB(child, "VmHWM");

    relay.sendText(0, R"({"type":"close","sessionId":"flood","reason":"viewer left"})");
    waitUntil([&] {
        for (const auto& f : relay.frames(0, zorv::hostd::test::RelayFrame::Kind::text))
            if (f.data.find("\"close\"") != std::string::npos) return true;
        return false;
    });
    std::this_thread::sleep_for(500ms);
    const long after = memoryKiB(child, "VmRSS");

    std::printf("daemon RSS connected, idle:            %6.1f MiB\n", idle / 1024.0);
    std::printf("daemon peak RSS, local server stalled: %6.1f MiB (relay had pushed %zu MiB, the rest waited)\n",
                stalledPeak / 1024.0, stalledSent / frameBytes);
    std::printf("daemon peak RSS after %zu MiB through:  %6.1f MiB (%s, %.1f s)\n", megabytes, peak / 1024.0,
                ok ? "all delivered" : "NOT all delivered", seconds);
    std::printf("daemon RSS after the viewer left:      %6.1f MiB\n", after / 1024.0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return ok ? 0 : 1;
}
