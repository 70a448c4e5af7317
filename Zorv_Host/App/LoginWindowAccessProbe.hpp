#pragma once
// LoginWindowAccessProbe: looks at this machine without changing anything, to tell the user
// whether a client can reach it before anyone has logged in: whether a screen-sharing (VNC) server
// answers on 127.0.0.1 port 5900, and which IPv4 addresses a client could use (marking the range
// Tailscale hands out). Disk-encryption-at-login has no counterpart here, so nothing probes it.
//
// Stateless; the blocking probes (the TCP connect test) run on any thread but never on the UI
// thread; address enumeration is quick and runs where it is called.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

class UserDefaults;

class LoginWindowAccessProbe {
public:
    struct Address {
        std::string ip;
        bool isTailscale = false;
        bool operator==(const Address&) const = default;
    };
    // One entry of the system's interface address list, as far as the filter reads it.
    struct InterfaceEntry {
        std::string name;
        bool up = false;
        bool running = false;
        bool loopback = false;
        bool ipv4 = false;
        // The numeric host text; empty when it could not be formatted.
        std::string numericHost;
    };

    static constexpr std::string_view kLoopbackHost = "127.0.0.1";
    static constexpr std::uint16_t kScreenSharingPort = 5900;
    static constexpr int kScreenSharingTimeoutMs = 400;
    // The user-defaults key of the interface-name prefixes whose addresses are listed (a list of
    // texts); absent: "en" and "utun".
    static constexpr std::string_view kInterfacePrefixesKey = "zorv.host.loginWindow.interfacePrefixes";
    static std::vector<std::string> defaultInterfacePrefixes() { return {"en", "utun"}; }
    static std::vector<std::string> interfacePrefixes(const UserDefaults& defaults);

    // The machine's usable IPv4 addresses in enumeration order; empty on any failure.
    static std::vector<Address> reachableAddresses(const std::vector<std::string>& interfacePrefixes);
    // The rule behind it, over a list already read.
    static std::vector<Address> filterAddresses(const std::vector<InterfaceEntry>& entries,
                                                const std::vector<std::string>& interfacePrefixes);
    // 100.64.0.0/10.
    static bool isTailscaleAddress(std::string_view ip);

    // True when a TCP connection to 127.0.0.1 port 5900 succeeds within 400 ms. Blocking.
    static bool screenSharingIsListening();
    // A non-blocking connect to an IPv4 host text, waited on for at most timeoutMs. Blocking; false
    // on every failure (bad host text included).
    static bool tcpConnectSucceeds(std::string_view host, std::uint16_t port, int timeoutMs);
};

// What the login-window section shows: filled in step by step by one probe run.
struct LoginWindowAccessStatus {
    // Set once every probe has answered.
    bool probed = false;
    bool screenSharingOn = false;
    std::vector<LoginWindowAccessProbe::Address> addresses;
    bool operator==(const LoginWindowAccessStatus&) const = default;
};

}  // namespace zorv
