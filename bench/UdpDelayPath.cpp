#include "UdpDelayPath.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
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

// When the kernel received a datagram (its SCM_TIMESTAMPNS), on the steady clock; `nowSteady` and
// `nowReal` are one moment on both clocks. Without a timestamp: now.
Clock::time_point arrivalOf(msghdr& message, Clock::time_point nowSteady, const timespec& nowReal) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec at;
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        const auto ago = std::chrono::seconds(nowReal.tv_sec - at.tv_sec) +
                         std::chrono::nanoseconds(nowReal.tv_nsec - at.tv_nsec);
        return nowSteady - std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(ago));
    }
    return nowSteady;
}

void raiseTo(std::atomic<std::uint64_t>& most, std::uint64_t value) {
    if (value > most) most = value;
}

// The path stands for a link, whose work is no program's of the machine: the calling thread leaves
// the cores the measured programs share, when the machine has others, and runs at a real-time
// priority, so that neither those programs nor anything else keeps a datagram from leaving when it
// is due. Says where it runs.
std::string placeForwarderThread() {
    std::string where = "on the measured cores";
    cpu_set_t mine, others;
    CPU_ZERO(&others);
    if (::sched_getaffinity(0, sizeof mine, &mine) == 0) {
        for (int cpu = 0; cpu < ::get_nprocs() && cpu < CPU_SETSIZE; ++cpu)
            if (!CPU_ISSET(cpu, &mine)) CPU_SET(cpu, &others);
        if (CPU_COUNT(&others) > 0 && ::sched_setaffinity(0, sizeof others, &others) == 0)
            where = "on cores other than the measured ones";
    }
    sched_param priority{};
    priority.sched_priority = 1;
    const int error = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
    where += error == 0 ? ", at real-time priority"
                        : ", at normal priority (" + std::string(std::strerror(error)) + ")";
    // Wakes when asked rather than up to the default 50 us later.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    return where;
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
    std::promise<std::string> placed;
    auto where = placed.get_future();
    thread_ = std::thread([this, &placed] {
        placed.set_value(placeForwarderThread());
        run();
    });
    placement_ = where.get();
    return {};
}

UdpDelayPath::Counts UdpDelayPath::counts() const {
    return {datagrams_.load(),  bytes_.load(),         dropped_.load(),   mirrorCount_.load(),
            mostQueued_.load(), lateDatagrams_.load(), mostLateUs_.load()};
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
        // Room for a burst while this thread waits for its turn on a busy core; the kernel stamps
        // each datagram as it arrives, which sets when it leaves.
        const int size = 8 << 20, on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = port;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
        mirrors_[port] = fd;
        ++mirrorCount_;
    }
}

void UdpDelayPath::enqueue(Datagram d) {
    // Datagrams from one mirror come in order; from different mirrors drained one after another,
    // a later one may be due first.
    auto at = queue_.end();
    while (at != queue_.begin() && std::prev(at)->due > d.due) --at;
    queuedBytes_ += d.bytes.size();
    queue_.insert(at, std::move(d));
}

void UdpDelayPath::drain(int fd, std::uint16_t toPort) {
    // Batches of datagrams per system call, a bounded number of batches: under a flood, what is
    // due goes out between them rather than never.
    constexpr int kBatch = 64;
    constexpr std::size_t kLargest = 2048;  // ICE, DTLS and SCTP keep well under the path's MTU
    constexpr std::size_t kControl = CMSG_SPACE(sizeof(timespec));
    static thread_local std::vector<char> buffers(kBatch * kLargest);
    static thread_local std::vector<char> controls(kBatch * kControl);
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
            messages[i].msg_hdr.msg_control = controls.data() + i * kControl;
            messages[i].msg_hdr.msg_controllen = kControl;
        }
        const int n = ::recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) return;  // drained
        const auto nowSteady = Clock::now();
        timespec nowReal;
        ::clock_gettime(CLOCK_REALTIME, &nowReal);
        for (int i = 0; i < n; ++i) {
            const auto fromPort = ntohs(from[i].sin_port);
            const std::size_t length = messages[i].msg_len;
            if (!mirrors_.count(fromPort)) mirrorNewSockets();
            if (!mirrors_.count(fromPort) || (messages[i].msg_hdr.msg_flags & MSG_TRUNC) ||
                queuedBytes_ + length > kMostQueuedBytes) {
                ++dropped_;
                continue;
            }
            enqueue({arrivalOf(messages[i].msg_hdr, nowSteady, nowReal) + oneWay_, fromPort, toPort,
                     std::string(buffers.data() + i * kLargest, length)});
        }
        raiseTo(mostQueued_, queuedBytes_);
        if (n < kBatch) return;
    }
}

void UdpDelayPath::sendDue(Clock::time_point now) {
    // Runs of due datagrams from the same port go out in one system call each.
    constexpr std::size_t kBatch = 64;
    mmsghdr messages[kBatch];
    iovec pieces[kBatch];
    sockaddr_in to[kBatch];
    while (!queue_.empty() && queue_.front().due <= now) {
        const auto fromPort = queue_.front().fromPort;
        const auto late = std::chrono::duration_cast<std::chrono::microseconds>(now - queue_.front().due);
        raiseTo(mostLateUs_, static_cast<std::uint64_t>(late.count()));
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
                if (now - queue_.front().due > std::chrono::milliseconds(1)) ++lateDatagrams_;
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
        // Woken to the nanosecond when the next datagram is due, so that each leaves on time.
        const auto wake = std::min(nextScan, queue_.empty() ? nextScan : queue_.front().due);
        const auto wait = std::max(Clock::duration::zero(), wake - now);
        const timespec timeout{
            static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()),
            static_cast<long>((wait % std::chrono::seconds(1)) / std::chrono::nanoseconds(1))};
        const int n = ::epoll_pwait2(epoll_, events, 64, &timeout, nullptr);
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
