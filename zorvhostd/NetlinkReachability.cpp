#include "zorvhostd/NetlinkReachability.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>

namespace zorv::hostd {
namespace asio = boost::asio;

namespace {

// Flags in the same sense as the watcher reads them: 0x2 reachable; loopback also local and direct.
constexpr std::uint32_t reachable = 0x2;
constexpr std::uint32_t localAndDirect = 0x10000 | 0x20000;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"))) return true;
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

// Asks the kernel for its routes; true when the main table holds a default route.
std::optional<bool> hasDefaultRoute() {
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0) return std::nullopt;
    timeval timeout{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    struct {
        nlmsghdr header;
        rtmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return std::nullopt;

    bool found = false;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        auto length = static_cast<unsigned>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_type == NLMSG_DONE) return found;
            if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
            auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
            if (route->rtm_table == RT_TABLE_MAIN && route->rtm_dst_len == 0 && route->rtm_type == RTN_UNICAST)
                found = true;
        }
    }
}

class NetlinkMonitor final : public ReachabilityMonitor {
public:
    NetlinkMonitor(asio::io_context& io, std::string host) : io_(io), loopback_(isLoopbackHost(host)) {}
    ~NetlinkMonitor() override { stop(); }

    std::optional<SetupFailure> start(std::function<void(std::uint32_t)> onFlags) override {
        stop();
        Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
        if (fd.get() < 0) return SetupFailure::create;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return SetupFailure::callback;
        auto descriptor = std::make_shared<asio::posix::stream_descriptor>(io_);
        boost::system::error_code ec;
        descriptor->assign(fd.get(), ec);
        if (ec) return SetupFailure::schedule;
        fd.release();
        descriptor_ = descriptor;
        onFlags_ = std::move(onFlags);
        waitForChange(descriptor);
        return std::nullopt;
    }

    std::optional<std::uint32_t> currentFlags() override {
        if (loopback_) return reachable | localAndDirect;
        auto route = hasDefaultRoute();
        if (!route) return std::nullopt;
        return *route ? reachable : 0u;
    }

    void stop() override {
        if (descriptor_) {
            boost::system::error_code ignored;
            descriptor_->close(ignored);
        }
        descriptor_.reset();
        onFlags_ = nullptr;
    }

private:
    void waitForChange(const std::shared_ptr<asio::posix::stream_descriptor>& descriptor) {
        descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                               [this, descriptor](const boost::system::error_code& ec) {
                                   // A closed descriptor means the monitor stopped (or is gone): touch nothing.
                                   if (ec || !descriptor->is_open()) return;
                                   drain(descriptor->native_handle());
                                   if (auto flags = currentFlags(); flags && onFlags_) onFlags_(*flags);
                                   if (descriptor_ == descriptor) waitForChange(descriptor);
                               });
    }

    static void drain(int fd) {
        char buffer[8192];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN: nothing more. ENOBUFS (events lost) needs nothing else: the routes are re-read.
            if (n < 0 && errno == ENOBUFS) continue;
            return;
        }
    }

    asio::io_context& io_;
    bool loopback_;
    std::shared_ptr<asio::posix::stream_descriptor> descriptor_;
    std::function<void(std::uint32_t)> onFlags_;
};

}  // namespace

std::unique_ptr<ReachabilityMonitor> makeNetlinkReachabilityMonitor(asio::io_context& io, std::string host) {
    return std::make_unique<NetlinkMonitor>(io, std::move(host));
}

}  // namespace zorv::hostd
