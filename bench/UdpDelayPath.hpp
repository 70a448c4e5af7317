#pragma once
// A delayed path between two loopback peers of a network namespace, for measuring bulk transfers
// behind a round trip on a kernel without netem: every UDP socket bound to 127.0.0.1:P gets a
// mirror bound to 127.0.0.2:P. A datagram from 127.0.0.1:A to 127.0.0.2:B is delivered, `oneWay`
// after it arrived, from 127.0.0.2:A to 127.0.0.1:B. Peers that are told each other's candidates
// with 127.0.0.2 in place of 127.0.0.1 then talk only through it, each seeing the other's own port.
//
// The path is a fast link with that delay: each datagram leaves at its own arrival time (the
// kernel's receive timestamp) plus the delay, so the datagrams come out at the pace they went in,
// however late this thread got to read them. Its thread runs at a real-time priority, off the
// cores of the programs measured where the machine has others, so that it is on time to send
// them; how late it still was, counts() says.
//
// The mirrors follow the namespace's sockets (read from /proc/net/udp every few milliseconds), so
// it serves sockets opened after it started, such as ICE candidates gathered for a new session.
// Meant for a private namespace: it mirrors every such socket there is. What the kernel drops at
// the sockets' receive buffers, UdpDropCount.hpp counts.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zorv::bench {

class UdpDelayPath {
public:
    explicit UdpDelayPath(std::chrono::microseconds oneWay);
    ~UdpDelayPath();
    UdpDelayPath(const UdpDelayPath&) = delete;
    UdpDelayPath& operator=(const UdpDelayPath&) = delete;

    // Nothing once its thread runs, else why not (127.0.0.2 not usable, no epoll).
    std::string start();
    // Where its thread runs: cores and priority (see start()).
    const std::string& placement() const { return placement_; }

    // Datagrams and bytes carried so far, and those the forwarder dropped (no mirror for the
    // sender's port, the queue over its bound, a mirror's send buffer full). How far this thread
    // fell behind the pace it keeps (a busy machine's cores): the datagrams that left more than a
    // millisecond after they were due, and the latest departure.
    struct Counts {
        std::uint64_t datagrams = 0;
        std::uint64_t bytes = 0;
        std::uint64_t dropped = 0;
        std::uint64_t mirrors = 0;
        std::uint64_t mostQueuedBytes = 0;
        std::uint64_t lateDatagrams = 0;
        std::uint64_t mostLateMicroseconds = 0;
    };
    Counts counts() const;

private:
    struct Datagram {
        std::chrono::steady_clock::time_point due;
        std::uint16_t fromPort;
        std::uint16_t toPort;
        std::string bytes;
    };
    void run();
    void mirrorNewSockets();
    void drain(int fd, std::uint16_t toPort);
    void enqueue(Datagram d);
    void sendDue(std::chrono::steady_clock::time_point now);

    std::chrono::microseconds oneWay_;
    std::string placement_;
    int epoll_ = -1;
    std::map<std::uint16_t, int> mirrors_;  // port -> socket bound to 127.0.0.2:port
    std::deque<Datagram> queue_;            // by due time
    std::uint64_t queuedBytes_ = 0;
    std::atomic<std::uint64_t> datagrams_{0}, bytes_{0}, dropped_{0}, mirrorCount_{0}, mostQueued_{0},
        lateDatagrams_{0}, mostLateUs_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zorv::bench
