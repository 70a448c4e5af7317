#pragma once
// SSHTunnelRFBTransport: the transport chosen for VNC over SSH, which cannot carry a stream yet.

#include <cstdint>
#include <memory>
#include <string>

#include "ZorvShared/Viewers/RFBTransport.hpp"

namespace zorv {

// VNC over an SSH tunnel: holds the tunnel's parameters but carries no bytes. Every start fails with
// `tunnelUnavailable` asking the user to switch the option off; reads and writes fail likewise.
class SSHTunnelRFBTransport final : public RFBTransport {
public:
    SSHTunnelRFBTransport(std::string sshProfileId, std::string targetHost, std::uint16_t targetPort);

    RFBTask<void> start() override;
    RFBTask<std::string> recv(std::size_t count) override;
    RFBTask<void> send(std::string data) override;
    Task<void> close() override;

    static constexpr const char* startMessage =
        "VNC-over-SSH requires the SSH module which is still landing. Disable 'VNC over SSH' on this profile "
        "to "
        "connect directly.";
    static constexpr const char* ioMessage = "SSH tunnel not available";

private:
    [[maybe_unused]] std::string sshProfileId_;
    [[maybe_unused]] std::string targetHost_;
    [[maybe_unused]] std::uint16_t targetPort_ = 0;
};

}  // namespace zorv
