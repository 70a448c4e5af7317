#pragma once
// The payload records of the signaling messages other than the AI message. Each one is written
// into the flat object of its message, beside the "type" key that SignalingMessage adds; they are
// reached through SignalingMessage (SignalingMessage::PairRequest and so on).
//
// Every optional field is left out when absent and reads a missing key or null as absent. Plain
// values: build them with aggregate initialisation, copy and read them on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Wire/DeviceKind.hpp"
#include "ZorvShared/Wire/ControlDisplayMessages.hpp"
#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/ZorvProtocol.hpp"

namespace zorv::signaling {

// The first message a device sends on a new socket.
struct Hello {
    std::string deviceId;
    // Always ZorvProtocol::version when this build sends it.
    std::int64_t protocolVersion = 0;

    // The hello this build sends: the protocol version it speaks.
    static Hello current(std::string deviceId);
};

// The signaling service's answer to Hello.
struct HelloAck {
    std::vector<std::string> onlineDeviceIds;
    // Absent reads as empty for the presence sets.
    std::optional<std::vector<std::string>> relayReachableDeviceIds;
};

// A change in the presence of one device.
struct Presence {
    std::string deviceId;
    bool online = false;
    // Absent when the message says nothing about the relay; the receiver keeps what it knew.
    std::optional<bool> relayReachable;
};

// A client device asks a host device to open a session.
struct PairRequest {
    std::string sessionId;
    std::string fromDeviceId;
    std::string toDeviceId;
    std::optional<std::string> fromDeviceName;
    std::optional<DeviceTrustStatus> fromDeviceTrustStatus;
    std::int64_t requestedWidth = 0;
    std::int64_t requestedHeight = 0;
    double requestedScale = 0;
    Codec preferredCodec = Codec::h264;
    std::string clientNonce;
    std::optional<bool> relayOnlyICE;
    // An entry id of the host's display list.
    std::optional<std::uint32_t> preferredDisplayId;
    std::optional<std::vector<std::string>> capabilities;
    // "zorvAI" for an AI-agent session, "file" for a file browser; anything else is a screen session.
    std::optional<std::string> sessionType;

    // Exact, case-sensitive comparisons: "zorvai" or "File" ask for a screen session.
    bool isZorvAI() const { return sessionType && *sessionType == "zorvAI"; }
    bool isFileBrowser() const { return sessionType && *sessionType == "file"; }
};

// The host's answer to a PairRequest, addressed to the requesting device.
struct PairAck {
    std::string sessionId;
    std::string toDeviceId;
    bool accepted = false;
    std::optional<std::string> hostNonce;
    std::optional<Codec> agreedCodec;
    // A snake-case reason code when the host refuses ("blocked_device", "host_busy").
    std::optional<std::string> reason;
    // The bare display-list object of the data channel, not wrapped as a control message.
    std::optional<control::HostDisplays> hostDisplays;
    // Plain capability tokens such as ZorvProtocol::capBinaryFileTransfer.
    std::optional<std::vector<std::string>> capabilities;

    // The host's acceptance: a fresh random host nonce, the client's preferred codec, the host's
    // capability tokens, and its display list in a screen session (absent otherwise).
    static PairAck accepting(const PairRequest& request, std::optional<control::HostDisplays> hostDisplays);
    // The host's refusal with a reason code; every other optional field is absent.
    static PairAck refusing(const PairRequest& request, std::string reason);
};

// An SDP offer ("iceOffer") or answer ("iceAnswer").
struct SessionDescription {
    std::string sessionId;
    std::string toDeviceId;
    std::string sdp;
    // The host writes "answer" and reads any offer's sdp as an offer, whatever this says.
    std::string sdpType;
    // The sending device, as the signaling service vouches for it (it writes this key itself on
    // every message it routes); absent in what a device sends.
    std::optional<std::string> fromDeviceId;

    // The host's local answer (sdpType "answer"), sent as "iceAnswer".
    static SessionDescription answer(std::string sessionId, std::string toDeviceId, std::string sdp);
};

// One trickled ICE candidate.
struct IceCandidate {
    std::string sessionId;
    std::string toDeviceId;
    std::string candidate;
    std::optional<std::string> sdpMid;
    std::optional<std::int64_t> sdpMLineIndex;
    // The sending device, written by the signaling service (see SessionDescription).
    std::optional<std::string> fromDeviceId;
};

// One side ends the session.
struct EndSession {
    std::string sessionId;
    std::string toDeviceId;
    std::optional<std::string> reason;
    // The sending device, written by the signaling service (see SessionDescription).
    std::optional<std::string> fromDeviceId;
};

// An error reported by the signaling service.
struct ErrorPayload {
    std::string code;
    std::string message;
};

// How many subscribers this device's pushed notifications have; the host forwards the Mac's
// notifications only while the count is above 0.
struct PushSubscribers {
    std::int64_t count = 0;
};

// A request for a person's approval of a command.
struct ApprovalRequest {
    std::string requestId;
    std::string commandPreview;
    std::string classification;
    std::optional<std::string> rationale;
    std::int64_t timeoutSeconds = 0;
    std::string requestingDeviceName;
    bool requiresDualApproval = false;
};

// The answer to an ApprovalRequest.
struct ApprovalResponse {
    std::string requestId;
    bool approved = false;
    std::optional<std::string> responseRationale;
    std::optional<std::string> responderDeviceId;
};

// An approval request ran out of time.
struct ApprovalTimeout {
    std::string requestId;
};

// Where a device's AI chat can be reached directly. The url is carried as text, never parsed.
struct DirectChatEndpoint {
    std::string deviceId;
    std::string url;
    std::string authToken;
    // Absent: the message is not addressed to one device.
    std::optional<std::string> toDeviceId;
};

ZORV_RECORD(Hello, deviceId, protocolVersion)
ZORV_RECORD(HelloAck, onlineDeviceIds, relayReachableDeviceIds)
ZORV_RECORD(Presence, deviceId, online, relayReachable)
ZORV_RECORD(PairRequest, sessionId, fromDeviceId, toDeviceId, fromDeviceName, fromDeviceTrustStatus, requestedWidth,
            requestedHeight, requestedScale, preferredCodec, clientNonce, relayOnlyICE, preferredDisplayId,
            capabilities, sessionType)
ZORV_RECORD(PairAck, sessionId, toDeviceId, accepted, hostNonce, agreedCodec, reason, hostDisplays, capabilities)
ZORV_RECORD(SessionDescription, sessionId, toDeviceId, sdp, sdpType, fromDeviceId)
ZORV_RECORD(IceCandidate, sessionId, toDeviceId, candidate, sdpMid, sdpMLineIndex, fromDeviceId)
ZORV_RECORD(EndSession, sessionId, toDeviceId, reason, fromDeviceId)
ZORV_RECORD(ErrorPayload, code, message)
ZORV_RECORD(PushSubscribers, count)
ZORV_RECORD(ApprovalRequest, requestId, commandPreview, classification, rationale, timeoutSeconds,
            requestingDeviceName, requiresDualApproval)
ZORV_RECORD(ApprovalResponse, requestId, approved, responseRationale, responderDeviceId)
ZORV_RECORD(ApprovalTimeout, requestId)
ZORV_RECORD(DirectChatEndpoint, deviceId, url, authToken, toDeviceId)

}  // namespace zorv::signaling
