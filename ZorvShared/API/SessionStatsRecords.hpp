#pragma once
// What a remote session reports of its own quality to the backend, and the report of a change of
// video encoder. Plain values; written and read with backendCoding when they go to the backend.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Wire/EncoderFallbackEvent.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

// The ICE candidate pair a session selected; every field optional ({} when nothing is known).
struct SessionCandidatePair {
    std::optional<std::string> localCandidateType;
    std::optional<std::string> remoteCandidateType;
    std::optional<std::string> protocolName;
    std::optional<std::string> localAddress;
    std::optional<std::string> remoteAddress;
    std::optional<std::int64_t> localPort;
    std::optional<std::int64_t> remotePort;
    std::optional<std::string> relayProtocol;
};
ZORV_RECORD(SessionCandidatePair, localCandidateType, remoteCandidateType, protocolName, localAddress, remoteAddress,
            localPort, remotePort, relayProtocol)

// What the reporting device saw of relay use. Every field is always written (arrays as []).
struct SessionRelayEvidence {
    bool relayOnlyICE = false;
    std::int64_t turnURLCount = 0;
    std::int64_t localRelayCandidateCount = 0;
    std::vector<std::string> localRelayProtocols;
    std::vector<std::string> localRelayAddresses;
    std::vector<std::int64_t> localRelayPorts;
    bool selectedCandidatePairFound = false;
    std::string evidenceSource;
};
ZORV_RECORD(SessionRelayEvidence, relayOnlyICE, turnURLCount, localRelayCandidateCount, localRelayProtocols,
            localRelayAddresses, localRelayPorts, selectedCandidatePairFound, evidenceSource)

struct SessionStatsMetadata {
    std::optional<SessionRelayEvidence> relay;
};
ZORV_RECORD(SessionStatsMetadata, relay)

// One quality report of a session: the body of the session statistics report.
struct SessionStatsReport {
    std::string reporterDeviceId;
    std::string connectionPath;
    std::optional<double> rttMs;
    std::optional<double> packetLossPct;  // percent, not a fraction
    std::optional<double> bitrateKbps;
    std::optional<double> fps;
    std::optional<std::string> codec;
    std::optional<std::string> resolution;
    bool turnRelay = false;
    std::optional<std::int64_t> relayBytesSent;
    std::optional<std::int64_t> relayBytesReceived;
    std::optional<SessionCandidatePair> selectedCandidatePair;
    std::optional<SessionStatsMetadata> metadata;
};
ZORV_RECORD(SessionStatsReport, reporterDeviceId, connectionPath, rttMs, packetLossPct, bitrateKbps, fps, codec,
            resolution, turnRelay, relayBytesSent, relayBytesReceived, selectedCandidatePair, metadata)

// One in-memory sample of a session's figures with the moment it was taken. No JSON form.
struct WebRTCStatsSnapshot {
    wire::Date measuredAt{};
    std::string connectionPath;
    std::optional<double> rttMs;
    std::optional<double> packetLossPct;
    std::optional<double> bitrateKbps;
    std::optional<double> fps;
    std::optional<std::string> codec;
    std::optional<std::string> resolution;
    bool turnRelay = false;
    std::optional<std::int64_t> relayBytesSent;
    std::optional<std::int64_t> relayBytesReceived;
    std::optional<SessionCandidatePair> selectedCandidatePair;
    std::optional<SessionStatsMetadata> metadata;

    // The report to send for this sample; measuredAt is not carried.
    SessionStatsReport report(std::string reporterDeviceId) const {
        return SessionStatsReport{std::move(reporterDeviceId), connectionPath, rttMs,      packetLossPct,
                                  bitrateKbps, fps, codec, resolution, turnRelay, relayBytesSent,
                                  relayBytesReceived, selectedCandidatePair, metadata};
    }
    bool operator==(const WebRTCStatsSnapshot&) const = default;
};

}  // namespace zorv
