#pragma once
// NetworkPathMonitor: watches the machine's network path: whether it can reach anything beyond the
// machine (satisfied), the interfaces available, and which of their types carry the default route.
//
// The Linux backend listens to rtnetlink (links, addresses and routes) on a thread of its own and
// reads the path again after each burst of changes; a path is satisfied while a default route goes
// out through an interface that is up. The update handler runs on that thread: the owner hops to
// its own executor before touching its state.
//
// Owned by one object; start() once, cancel() (or destruction) stops the thread; no handler call
// starts after cancel() returns.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

enum class NetworkInterfaceType { wifi, wiredEthernet, cellular, loopback, other };
std::string_view networkInterfaceTypeName(NetworkInterfaceType type);

struct NetworkPath {
    struct Interface {
        std::string name;
        NetworkInterfaceType type = NetworkInterfaceType::other;
        bool operator==(const Interface&) const = default;
    };
    bool satisfied = false;
    std::vector<Interface> availableInterfaces;
    // The interface types the path sends its traffic through.
    std::vector<NetworkInterfaceType> usedInterfaceTypes;

    bool usesInterfaceType(NetworkInterfaceType type) const;
    // The type of the first available interface whose type the path uses; else the type of the
    // first available interface; nothing when none is available.
    std::optional<NetworkInterfaceType> primaryInterfaceType() const;
    bool operator==(const NetworkPath&) const = default;
};

class NetworkPathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;
    virtual ~NetworkPathMonitor() = default;
    // The path as it is now (before or after start()).
    virtual NetworkPath currentPath() = 0;
    virtual void start(UpdateHandler onUpdate) = 0;
    virtual void cancel() = 0;
};

using NetworkPathMonitorFactory = std::function<std::unique_ptr<NetworkPathMonitor>()>;

// The rtnetlink monitor of the network namespace the process runs in.
std::unique_ptr<NetworkPathMonitor> makeNetlinkPathMonitor();

}  // namespace zorv
