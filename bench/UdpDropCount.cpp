#include "UdpDropCount.hpp"

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zorv::bench {

namespace {

struct SocketDrops {
    std::uint64_t drops = 0;
    bool mirror = false;
};

// The drop count of each UDP socket bound to 127.0.0.1 or 127.0.0.2, by inode.
std::map<std::uint64_t, SocketDrops> loopbackSocketDrops() {
    std::ifstream in("/proc/net/udp");
    std::map<std::uint64_t, SocketDrops> out;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;) f.push_back(field);
        if (f.size() < 13) continue;
        const bool peer = f[1].rfind("0100007F:", 0) == 0, mirror = f[1].rfind("0200007F:", 0) == 0;
        if (peer || mirror) out[std::stoull(f[9])] = {std::stoull(f[12]), mirror};
    }
    return out;
}

}  // namespace

UdpDropCount::~UdpDropCount() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void UdpDropCount::start() {
    thread_ = std::thread([this] {
        // What the sockets there already dropped is not counted.
        auto seen = loopbackSocketDrops();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            auto now = loopbackSocketDrops();
            for (const auto& [inode, s] : now) {
                // A socket seen for the first time counts all of its drops.
                const auto before = seen.count(inode) ? seen[inode].drops : 0;
                if (s.drops > before) (s.mirror ? mirrors_ : peers_) += s.drops - before;
            }
            // Closed sockets keep the count they had when last seen: they are simply forgotten.
            seen = std::move(now);
        }
    });
}

}  // namespace zorv::bench
