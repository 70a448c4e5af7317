#include "zorvhostd/Daemon.hpp"

#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "zorvhostd/Heartbeat.hpp"
#include "zorvhostd/Log.hpp"
#include "zorvhostd/NetlinkReachability.hpp"
#include "zorvhostd/ReachabilityWatcher.hpp"
#include "zorvhostd/RelayClient.hpp"

namespace zorv::hostd {

Daemon::Daemon(boost::asio::io_context& io, Clock& clock, RelayConfig config,
               std::unique_ptr<ReachabilityMonitor> monitor)
    : io_(io), clock_(clock), config_(std::move(config)), monitor_(std::move(monitor)) {}

Daemon::~Daemon() = default;

void Daemon::start(const std::string& programPath) {
    const std::string& host = config_.relay.host;
    emit("launch — pid " + std::to_string(::getpid()) + ", uid " + std::to_string(::getuid()) + ", path " +
         (programPath.empty() ? std::string("<unknown>") : programPath) + ", backend " + host);

    auto monitor = monitor_ ? std::move(monitor_) : makeNetlinkReachabilityMonitor(io_, host);
    watcher_ = std::make_shared<ReachabilityWatcher>(clock_, std::move(monitor), host, config_.initialBackoff,
                                                     config_.maxBackoff);
    heartbeat_ = std::make_shared<Heartbeat>(clock_, config_.heartbeatInterval);
    heartbeat_->start();
    relay_ = std::make_shared<RelayClient>(io_, clock_, config_);

    std::weak_ptr<RelayClient> weakRelay = relay_;
    watcher_->setOnBecameReachable([weakRelay] {
        if (auto relay = weakRelay.lock()) relay->reconnectNow();
    });
    // With the network up, the watcher's first report comes here, before the client runs: it is ignored.
    watcher_->start();
    if (!relay_->running()) {
        relay_->setRunning();
        relay_->connect();
    }
}

}  // namespace zorv::hostd
