#pragma once
// SignalingMessage: the one message type of a device's signaling WebSocket. Each WebSocket message
// carries one of them as a flat JSON object: the payload's fields plus "type", the case name.
//
//   {"type":"endSession","sessionId":"S1","toDeviceId":"D2","reason":"host_ended"}
//
// Decoding compares "type" exactly with the case names (no case folding, no trimming) and fails
// with "unknown signal type X" otherwise; unknown keys are ignored and never written back. Two
// messages are equal when they have the same case and equal payloads, so an "iceOffer" never
// equals an "iceAnswer" with the same description.
//
// Plain values: copy and read them on any thread; the codec keeps no state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ZorvShared/Wire/SignalingAIMessage.hpp"
#include "ZorvShared/Wire/SignalingPayloads.hpp"

namespace zorv {

struct SignalingMessage {
    using Hello = signaling::Hello;
    using HelloAck = signaling::HelloAck;
    using Presence = signaling::Presence;
    using PairRequest = signaling::PairRequest;
    using PairAck = signaling::PairAck;
    using SessionDescription = signaling::SessionDescription;
    using IceCandidate = signaling::IceCandidate;
    using EndSession = signaling::EndSession;
    using ErrorPayload = signaling::ErrorPayload;
    using PushSubscribers = signaling::PushSubscribers;
    using ApprovalRequest = signaling::ApprovalRequest;
    using ApprovalResponse = signaling::ApprovalResponse;
    using ApprovalTimeout = signaling::ApprovalTimeout;
    using DirectChatEndpoint = signaling::DirectChatEndpoint;

    using AIMessage = signaling::AIMessage;
    using AIMessagePayload = signaling::AIMessagePayload;
    using AICommand = signaling::AICommand;
    using AIAttachment = signaling::AIAttachment;
    using AIAttachmentKind = signaling::AIAttachmentKind;
    using AIFleetContext = signaling::AIFleetContext;
    using AIFleetDeviceState = signaling::AIFleetDeviceState;
    using AIResponse = signaling::AIResponse;
    using AIUsage = signaling::AIUsage;
    using AIResponseContent = signaling::AIResponseContent;
    using AITextContent = signaling::AITextContent;
    using AITableContent = signaling::AITableContent;
    using AIImageContent = signaling::AIImageContent;
    using AIFileContent = signaling::AIFileContent;
    using AIErrorContent = signaling::AIErrorContent;
    using AIWebSearchContent = signaling::AIWebSearchContent;
    using AIToolInvocationContent = signaling::AIToolInvocationContent;
    using AIReasoningContent = signaling::AIReasoningContent;

    // The cases, in the order of the variant's alternatives and of caseNames.
    enum class Case : std::size_t {
        hello,
        helloAck,
        presence,
        pairRequest,
        pairAck,
        iceOffer,
        iceAnswer,
        iceCandidate,
        endSession,
        error,
        pushSubscribers,
        approvalRequest,
        approvalResponse,
        approvalTimeout,
        aiMessage,
        directChatEndpoint,
    };

    using Value = std::variant<Hello, HelloAck, Presence, PairRequest, PairAck, SessionDescription,
                               SessionDescription, IceCandidate, EndSession, ErrorPayload, PushSubscribers,
                               ApprovalRequest, ApprovalResponse, ApprovalTimeout, AIMessage, DirectChatEndpoint>;
    Value value;

    // Builds the message of one case: SignalingMessage::make<Case::iceAnswer>(description).
    template <Case C, class P>
    static SignalingMessage make(P&& payload) {
        return {Value(std::in_place_index<static_cast<std::size_t>(C)>, std::forward<P>(payload))};
    }
    static SignalingMessage hello(Hello p) { return make<Case::hello>(std::move(p)); }
    static SignalingMessage pairRequest(PairRequest p) { return make<Case::pairRequest>(std::move(p)); }
    static SignalingMessage pairAck(PairAck p) { return make<Case::pairAck>(std::move(p)); }
    static SignalingMessage iceOffer(SessionDescription p) { return make<Case::iceOffer>(std::move(p)); }
    static SignalingMessage iceAnswer(SessionDescription p) { return make<Case::iceAnswer>(std::move(p)); }
    static SignalingMessage iceCandidate(IceCandidate p) { return make<Case::iceCandidate>(std::move(p)); }
    static SignalingMessage endSession(EndSession p) { return make<Case::endSession>(std::move(p)); }

    Case kind() const { return static_cast<Case>(value.index()); }
    // The "type" text of this message.
    std::string_view typeName() const;

    // The payload when the message is of case C, else null.
    template <Case C>
    const std::variant_alternative_t<static_cast<std::size_t>(C), Value>* get() const {
        return std::get_if<static_cast<std::size_t>(C)>(&value);
    }

    // The device a device-addressed message is meant for: toDeviceId of pairRequest, pairAck,
    // iceOffer, iceAnswer, iceCandidate, endSession and aiMessage, the optional toDeviceId of
    // directChatEndpoint; absent for the messages of the signaling service.
    std::optional<std::string> routingTarget() const;
};

ZORV_UNION(SignalingMessage, ::zorv::wire::UnionForm::flatType, "type", "unknown signal type ", "hello", "helloAck",
           "presence", "pairRequest", "pairAck", "iceOffer", "iceAnswer", "iceCandidate", "endSession", "error",
           "pushSubscribers", "approvalRequest", "approvalResponse", "approvalTimeout", "aiMessage",
           "directChatEndpoint")

// Reads one signaling WebSocket message, text or binary alike (the UTF-8 bytes of one JSON object).
// A message that is not JSON, not valid UTF-8 or not a known message fails with the DecodeError;
// nothing here throws or aborts on bad input.
Result<SignalingMessage, wire::DecodeError> decodeSignalingMessage(std::string_view utf8);
Result<SignalingMessage, wire::DecodeError> decodeSignalingMessage(std::span<const std::uint8_t> bytes);

// Writes a message as compact UTF-8 JSON, to be sent as one binary WebSocket message. Fails only
// for a number that JSON cannot hold (a non-finite requestedScale).
Result<std::string, wire::EncodeError> encodeSignalingMessage(const SignalingMessage& message);

}  // namespace zorv
