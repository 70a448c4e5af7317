#include "ZorvShared/Viewers/RDPCertificateDecision.hpp"

namespace zorv {

void rememberRDPCertificate(const RDPCertChallenge& challenge, bool accept, bool remember,
                            const std::string& profileId, const RDPPinStore& rememberPin) {
    if (accept && remember && rememberPin)
        rememberPin(profileId, challenge.pinKey(), challenge.fingerprintSHA256);
}

Task<void> applyRDPCertificateDecision(RDPTransport& transport, RDPCertChallenge challenge, bool accept,
                                       bool remember, std::string profileId, RDPPinStore rememberPin) {
    rememberRDPCertificate(challenge, accept, remember, profileId, rememberPin);
    co_await transport.resolveCertChallenge(std::move(challenge), accept);
}

}  // namespace zorv
