#pragma once
// What the presenter of an RDP certificate challenge does with the user's decision: a certificate
// accepted and remembered is stored first (its fingerprint under the challenge's pin key, for the
// profile), then the session's pending question is answered. Accepting once answers this connection
// only; the next connection asks again.

#include <functional>
#include <string>

#include "Platform/Executor.hpp"
#include "ZorvShared/Viewers/RDPTransport.hpp"

namespace zorv {

// Stores a trusted fingerprint for a profile: (profile id, pin key, fingerprint). The vault's
// updateCertFingerprint is the one the apps pass.
using RDPPinStore = std::function<void(const std::string& profileId, const std::string& pinKey,
                                       const std::string& fingerprint)>;

// Stores the challenge's fingerprint under its pin key when the certificate was accepted and the
// user asked to remember it. Called where the pin store lives (the vault's executor).
void rememberRDPCertificate(const RDPCertChallenge& challenge, bool accept, bool remember,
                            const std::string& profileId, const RDPPinStore& rememberPin);

// Both steps on the transport's executor: remember when asked, then answer the question.
Task<void> applyRDPCertificateDecision(RDPTransport& transport, RDPCertChallenge challenge, bool accept,
                                       bool remember, std::string profileId, RDPPinStore rememberPin);

}  // namespace zorv
