#pragma once
// What the kernel dropped at the loopback UDP sockets of this network namespace, for a benchmark
// that sends over them: read from /proc/net/udp every few milliseconds by a thread of its own, so
// that sockets that close during a measurement (a peer connection's, once its transfer is done)
// still count, as they were last seen. Counts from start(); meant for a private namespace.

#include <atomic>
#include <cstdint>
#include <thread>

namespace zorv::bench {

class UdpDropCount {
public:
    UdpDropCount() = default;
    ~UdpDropCount();
    UdpDropCount(const UdpDropCount&) = delete;
    UdpDropCount& operator=(const UdpDropCount&) = delete;

    void start();

    // Datagrams dropped at full receive buffers of sockets bound to 127.0.0.1 (the peers') and to
    // 127.0.0.2 (a delayed path's mirrors, see UdpDelayPath.hpp).
    struct Counts {
        std::uint64_t peers = 0;
        std::uint64_t mirrors = 0;
    };
    Counts counts() const { return {peers_.load(), mirrors_.load()}; }

private:
    std::atomic<std::uint64_t> peers_{0}, mirrors_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zorv::bench
