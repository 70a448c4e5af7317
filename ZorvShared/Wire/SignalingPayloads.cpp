#include "ZorvShared/Wire/SignalingPayloads.hpp"

#include "Platform/Crypto.hpp"

namespace zorv::signaling {

Hello Hello::current(std::string deviceId) { return {std::move(deviceId), ZorvProtocol::version}; }

PairAck PairAck::accepting(const PairRequest& request, std::optional<control::HostDisplays> hostDisplays) {
    return {
        .sessionId = request.sessionId,
        .toDeviceId = request.fromDeviceId,
        .accepted = true,
        .hostNonce = makeUuidString(),
        .agreedCodec = request.preferredCodec,
        .reason = std::nullopt,
        .hostDisplays = std::move(hostDisplays),
        .capabilities = std::vector<std::string>(ZorvProtocol::localCapabilities.begin(),
                                                 ZorvProtocol::localCapabilities.end()),
    };
}

PairAck PairAck::refusing(const PairRequest& request, std::string reason) {
    return {
        .sessionId = request.sessionId,
        .toDeviceId = request.fromDeviceId,
        .accepted = false,
        .hostNonce = std::nullopt,
        .agreedCodec = std::nullopt,
        .reason = std::move(reason),
        .hostDisplays = std::nullopt,
        .capabilities = std::nullopt,
    };
}

SessionDescription SessionDescription::answer(std::string sessionId, std::string toDeviceId, std::string sdp) {
    return {std::move(sessionId), std::move(toDeviceId), std::move(sdp), "answer", std::nullopt};
}

}  // namespace zorv::signaling
