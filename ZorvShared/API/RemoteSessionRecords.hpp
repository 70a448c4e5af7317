#pragma once
// One past or running remote session of the account as the backend lists it. Read-only in the
// product (the dev backend writes it); read with backendCoding.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

struct RemoteSessionDTO {
    std::string id;
    std::string userId;
    std::string transport;
    std::optional<std::string> clientDeviceId;
    std::optional<std::string> hostDeviceId;
    std::optional<std::string> profileId;
    std::optional<std::string> profileKind;
    std::optional<std::string> targetHost;
    std::optional<std::int64_t> targetPort;
    std::optional<std::string> preferredCodec;
    std::optional<std::string> agreedCodec;
    std::optional<std::int64_t> requestedWidth;
    std::optional<std::int64_t> requestedHeight;
    std::optional<double> requestedScale;
    wire::Date startedAt{};
    std::optional<wire::Date> endedAt;  // absent while the session runs
    std::optional<std::string> disconnectReason;
    std::optional<std::string> lastConnectionPath;
    std::optional<double> lastRttMs;
    std::optional<double> lastPacketLossPct;
    std::optional<double> lastBitrateKbps;
    std::optional<double> lastFps;
    std::optional<std::string> lastCodec;
    std::optional<std::string> lastResolution;
    std::optional<bool> turnRelay;
    std::optional<std::int64_t> relayBytesSent;
    std::optional<std::int64_t> relayBytesReceived;
    std::optional<std::string> confidenceState;
    std::optional<std::string> confidenceLabel;
    std::optional<std::string> disconnectLabel;
};
ZORV_RECORD(RemoteSessionDTO, id, userId, transport, clientDeviceId, hostDeviceId, profileId, profileKind, targetHost,
            targetPort, preferredCodec, agreedCodec, requestedWidth, requestedHeight, requestedScale, startedAt,
            endedAt, disconnectReason, lastConnectionPath, lastRttMs, lastPacketLossPct, lastBitrateKbps, lastFps,
            lastCodec, lastResolution, turnRelay, relayBytesSent, relayBytesReceived, confidenceState,
            confidenceLabel, disconnectLabel)

// The same list wrapped in an object under "sessions" (the listing itself answers a bare array).
struct RemoteSessionListResponse {
    std::vector<RemoteSessionDTO> sessions;
};
ZORV_RECORD(RemoteSessionListResponse, sessions)

}  // namespace zorv
