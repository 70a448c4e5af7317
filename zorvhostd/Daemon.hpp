#pragma once
// Start-up of the daemon: the launch line, then the reachability watcher, the heartbeat and the
// relay client, wired so that a returning network reconnects the relay at once, and the first
// connection attempt. The daemon owns the three for as long as it lives; the program keeps it
// alive forever and runs the io_context on its main thread.

#include <memory>
#include <string>

#include "zorvhostd/Clock.hpp"
#include "zorvhostd/ReachabilityWatcher.hpp"
#include "zorvhostd/RelayConfig.hpp"

namespace boost::asio {
class io_context;
}

namespace zorv::hostd {

class Heartbeat;
class RelayClient;

class Daemon {
public:
    // `monitor` is the reachability source (rtnetlink unless a test gives its own).
    Daemon(boost::asio::io_context& io, Clock& clock, RelayConfig config,
           std::unique_ptr<ReachabilityMonitor> monitor = nullptr);
    ~Daemon();

    // `programPath` is the first command-line argument, empty when there is none.
    void start(const std::string& programPath);

    RelayClient& relayClient() { return *relay_; }
    ReachabilityWatcher& watcher() { return *watcher_; }

private:
    boost::asio::io_context& io_;
    Clock& clock_;
    RelayConfig config_;
    std::unique_ptr<ReachabilityMonitor> monitor_;
    std::shared_ptr<ReachabilityWatcher> watcher_;
    std::shared_ptr<Heartbeat> heartbeat_;
    std::shared_ptr<RelayClient> relay_;
};

}  // namespace zorv::hostd
