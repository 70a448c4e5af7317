#include "UdpDelayPath.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace zorv::bench {

namespace {

using Clock = std::chrono::steady_clock;

// More than this queued (a path holding a quarter second of a fast transfer) and new datagrams are
// dropped, as a router's full queue would.
constexpr std::uint64_t kMostQueuedBytes = 64u << 20;
constexpr auto kRescan = std::chrono::milliseconds(10);

sockaddr_in loopback(const char* address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// The ports of the UDP sockets bound to 127.0.0.1 in this namespace.
std::vector<std::uint16_t> loopbackUdpPorts() {
    std::ifstream in("/proc/net/udp");
    std::vector<std::uint16_t> ports;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.rfind("0100007F:", 0) != 0) continue;
        ports.push_back(static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
    }
    return ports;
}

}  // namespace

UdpDelayPath::UdpDelayPath(std::chrono::microseconds oneWay) : oneWay_(oneWay) {}

UdpDelayPath::~UdpDelayPath() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const auto& [port, fd] : mirrors_) ::close(fd);
    if (epoll_ >= 0) ::close(epoll_);
}

std::string UdpDelayPath::start() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return "no epoll";
    // 127.0.0.2 answers on loopback like 127.0.0.1; a socket bound there proves it.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto any = loopback("127.0.0.2", 0);
    const bool bound = ::bind(probe, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
    ::close(probe);
    if (!bound) return "cannot bind 127.0.0.2";
    mirrorNewSockets();
    thread_ = std::thread([this] { run(); });
    return {};
}

UdpDelayPath::Counts UdpDelayPath::counts() const {
    Counts c{
        datagrams_.load(), bytes_.load(), dropped_.load(), mirrorCount_.load(), mostQueued_.load(), 0, 0};
    // What the kernel dropped on the way in, its receive buffers full: the path's own losses.
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;) f.push_back(field);
        if (f.size() > 12 && f[1].rfind("0200007F:", 0) == 0) c.kernelDropped += std::stoull(f.back());
        if (f.size() > 12 && f[1].rfind("0100007F:", 0) == 0) c.peerDropped += std::stoull(f.back());
    }
    return c;
}

void UdpDelayPath::mirrorNewSockets() {
    for (const auto port : loopbackUdpPorts()) {
        if (mirrors_.count(port)) continue;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const auto at = loopback("127.0.0.2", port);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        // Room for a burst while this thread waits for its turn on a busy core.
        const int size = 8 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = port;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
        mirrors_[port] = fd;
        ++mirrorCount_;
    }
}

void UdpDelayPath::drain(int fd, std::uint16_t toPort) {
    // Batches of datagrams per system call, a bounded number of batches: under a flood, what is
    // due goes out between them rather than never.
    constexpr int kBatch = 64;
    constexpr std::size_t kLargest = 2048;  // ICE, DTLS and SCTP keep well under the path's MTU
    static thread_local std::vector<char> buffers(kBatch * kLargest);
    mmsghdr messages[kBatch];
    iovec pieces[kBatch];
    sockaddr_in from[kBatch];
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < kBatch; ++i) {
            pieces[i] = {buffers.data() + i * kLargest, kLargest};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &from[i];
            messages[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        const int n = ::recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) return;  // drained
        const auto now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const auto fromPort = ntohs(from[i].sin_port);
            const std::size_t length = messages[i].msg_len;
            if (!mirrors_.count(fromPort)) mirrorNewSockets();
            if (!mirrors_.count(fromPort) || (messages[i].msg_hdr.msg_flags & MSG_TRUNC) ||
                queuedBytes_ + length > kMostQueuedBytes) {
                ++dropped_;
                continue;
            }
            queue_.push_back(
                {now + oneWay_, fromPort, toPort, std::string(buffers.data() + i * kLargest, length)});
            queuedBytes_ += length;
        }
        if (queuedBytes_ > mostQueued_) mostQueued_ = queuedBytes_;
        if (n < kBatch) return;
    }
}

void UdpDelayPath::sendDue(Clock::time_point now) {
    // Runs of datagrams from the same port go out in one system call each.
    constexpr std::size_t kBatch = 64;
    mmsghdr messages[kBatch];
    iovec pieces[kBatch];
    sockaddr_in to[kBatch];
    while (!queue_.empty() && queue_.front().due <= now) {
        const auto fromPort = queue_.front().fromPort;
        std::size_t n = 0;
        for (; n < kBatch && n < queue_.size() && queue_[n].due <= now && queue_[n].fromPort == fromPort;
             ++n) {
            auto& d = queue_[n];
            to[n] = loopback("127.0.0.1", d.toPort);
            pieces[n] = {d.bytes.data(), d.bytes.size()};
            messages[n] = {};
            messages[n].msg_hdr.msg_iov = &pieces[n];
            messages[n].msg_hdr.msg_iovlen = 1;
            messages[n].msg_hdr.msg_name = &to[n];
            messages[n].msg_hdr.msg_namelen = sizeof to[n];
        }
        const int sent = ::sendmmsg(mirrors_[fromPort], messages, static_cast<unsigned>(n), 0);
        // What the socket would not take now is dropped, as a full link would.
        for (std::size_t i = 0; i < n; ++i) {
            const auto size = queue_.front().bytes.size();
            if (static_cast<int>(i) < sent) {
                ++datagrams_;
                bytes_ += size;
            } else {
                ++dropped_;
            }
            queuedBytes_ -= size;
            queue_.pop_front();
        }
    }
}

void UdpDelayPath::run() {
    auto nextScan = Clock::now() + kRescan;
    epoll_event events[64];
    while (!stop_) {
        auto now = Clock::now();
        auto wake = std::min(nextScan, queue_.empty() ? nextScan : queue_.front().due);
        const auto waitMs = std::max<long>(
            0, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()));
        const int n = ::epoll_wait(epoll_, events, 64, static_cast<int>(waitMs));
        for (int i = 0; i < n; ++i) {
            const auto port = static_cast<std::uint16_t>(events[i].data.u32);
            drain(mirrors_[port], port);
        }
        now = Clock::now();
        sendDue(now);
        if (now >= nextScan) {
            mirrorNewSockets();
            nextScan = now + kRescan;
        }
    }
}

}  // namespace zorv::bench
