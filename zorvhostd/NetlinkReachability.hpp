#pragma once
// Reachability from the kernel's routing tables over rtnetlink. The relay host counts as reachable
// while a default route exists (IPv4 or IPv6); a loopback host is always reachable. Link, address
// and route changes trigger a fresh look. Runs on the io thread.

#include <memory>
#include <string>

#include "zorvhostd/ReachabilityWatcher.hpp"

namespace boost::asio {
class io_context;
}

namespace zorv::hostd {

std::unique_ptr<ReachabilityMonitor> makeNetlinkReachabilityMonitor(boost::asio::io_context& io, std::string host);

}  // namespace zorv::hostd
