#include "ZorvShared/Viewers/SSHTunnelRFBTransport.hpp"

namespace zorv {

SSHTunnelRFBTransport::SSHTunnelRFBTransport(std::string sshProfileId, std::string targetHost,
                                             std::uint16_t targetPort)
    : sshProfileId_(std::move(sshProfileId)), targetHost_(std::move(targetHost)), targetPort_(targetPort) {}

RFBTask<void> SSHTunnelRFBTransport::start() {
    co_return fail(RFBError::tunnelUnavailable(startMessage));
}

RFBTask<std::string> SSHTunnelRFBTransport::recv(std::size_t) {
    co_return fail(RFBError::tunnelUnavailable(ioMessage));
}

RFBTask<void> SSHTunnelRFBTransport::send(std::string) {
    co_return fail(RFBError::tunnelUnavailable(ioMessage));
}

Task<void> SSHTunnelRFBTransport::close() {
    co_return;
}

}  // namespace zorv
