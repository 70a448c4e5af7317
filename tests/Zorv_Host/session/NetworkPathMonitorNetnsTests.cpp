// The rtnetlink path monitor in a network namespace that has only loopback (the test runs under
// run-in-loopback-netns.sh): a dummy link (or a veth pair where the kernel has no dummy module) with
// an address and a default route makes the path satisfied, taking the link down makes it
// unsatisfied again. Skipped, loudly, outside such a namespace: the test never touches the
// machine's own network.

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "Platform/NetworkPathMonitor.hpp"

namespace zorv::testing {
namespace {

std::set<std::string> interfaceNames() {
    std::set<std::string> names;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return names;
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_name) names.insert(a->ifa_name);
    freeifaddrs(list);
    return names;
}

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class PathRecorder {
public:
    void record(const NetworkPath& path) {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
        changed_.notify_all();
    }
    // Waits (a real wait: the monitor is a real thread) for a path that satisfies the predicate.
    template <class P>
    bool waitFor(P predicate) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(paths_.begin(), paths_.end(), predicate);
        });
    }
    void reset() {
        std::lock_guard lock(mutex_);
        paths_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NetworkPath> paths_;
};

TEST(NetworkPathMonitorNetns, DummyLinkWithDefaultRouteSatisfiesThePath) {
    if (geteuid() != 0 || interfaceNames() != std::set<std::string>{"lo"} || !sh("command -v ip"))
        GTEST_SKIP() << "needs root in a network namespace with only loopback (run-in-loopback-netns.sh)";

    auto monitor = makeNetlinkPathMonitor();
    EXPECT_FALSE(monitor->currentPath().satisfied);
    EXPECT_FALSE(monitor->currentPath().primaryInterfaceType());
    PathRecorder recorder;
    monitor->start([&recorder](const NetworkPath& p) { recorder.record(p); });

    // A dummy link where the kernel has the module, else one end of a veth pair (both ends up, so
    // that the link has a carrier).
    std::string link = "zorvdummy0";
    if (!sh("ip link add zorvdummy0 type dummy")) {
        link = "zorvveth0";
        ASSERT_TRUE(sh("ip link add zorvveth0 type veth peer name zorvveth1"));
        ASSERT_TRUE(sh("ip link set zorvveth1 up"));
    }
    ASSERT_TRUE(sh("ip addr add 10.77.0.2/24 dev " + link));
    ASSERT_TRUE(sh("ip link set " + link + " up"));
    ASSERT_TRUE(sh("ip route add default dev " + link));
    EXPECT_TRUE(recorder.waitFor([&link](const NetworkPath& p) {
        const bool listed = std::any_of(p.availableInterfaces.begin(), p.availableInterfaces.end(),
                                        [&link](const NetworkPath::Interface& i) { return i.name == link; });
        return p.satisfied && listed && p.primaryInterfaceType() == NetworkInterfaceType::wiredEthernet;
    }));

    recorder.reset();
    ASSERT_TRUE(sh("ip link set " + link + " down"));
    EXPECT_TRUE(recorder.waitFor([](const NetworkPath& p) { return !p.satisfied; }));
    monitor->cancel();
    (void)sh("ip link del " + link);
}

TEST(NetworkPathMonitorNetns, PrimaryInterfaceType) {
    using T = NetworkInterfaceType;
    NetworkPath path;
    EXPECT_FALSE(path.primaryInterfaceType());
    path.availableInterfaces = {{"wlan0", T::wifi}, {"eth0", T::wiredEthernet}};
    EXPECT_EQ(path.primaryInterfaceType(), T::wifi);  // nothing used: the first available
    path.usedInterfaceTypes = {T::wiredEthernet};
    EXPECT_EQ(path.primaryInterfaceType(), T::wiredEthernet);
}

}  // namespace
}  // namespace zorv::testing
