#pragma once
// RDPTransport: what an RDP viewer drives. RDPSession is the one over the C engine; a screen sees only
// this, so it needs no FreeRDP. The four streams and every Task-returning call belong to the
// implementation's executor; the plain calls may be made from any thread.

#include <memory>
#include <optional>
#include <string>

#include "Platform/Executor.hpp"
#include "Platform/Result.hpp"
#include "Platform/ValueStream.hpp"
#include "ZorvShared/Viewers/RDPSessionTypes.hpp"

namespace zorv {

class RDPTransport {
public:
    virtual ~RDPTransport() = default;

    // Bounded streams that keep the newest values; finished when the connection ends (the
    // certificate stream stays open until the transport goes).
    virtual const std::shared_ptr<ValueStream<RDPFrame>>& frames() const = 0;
    virtual const std::shared_ptr<ValueStream<RDPClipboardEvent>>& clipboard() const = 0;
    virtual const std::shared_ptr<ValueStream<RDPCertChallenge>>& certChallenges() const = 0;
    virtual const std::shared_ptr<ValueStream<RDPAudioFrame>>& audio() const = 0;
    // The error that ended the connection; none while there is none. Any thread.
    virtual std::optional<RDPError> lastRDPError() const = 0;

    // Starts the connection; returns once it runs. The outcome arrives on the streams.
    virtual Task<Result<void, RDPError>> connect() = 0;
    virtual Task<void> disconnect() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void send(const RDPInput& input) = 0;
    virtual void sendClipboard(const std::string& text) = 0;
    // The wanted desktop size in points and the points-to-pixels factor.
    virtual Result<void, RDPError> resize(double width, double height, double scale) = 0;
    virtual void setAudioEnabled(bool enabled) = 0;
    // Answers the pending certificate question of this connection.
    virtual Task<void> resolveCertChallenge(RDPCertChallenge challenge, bool accept) = 0;
};

}  // namespace zorv
