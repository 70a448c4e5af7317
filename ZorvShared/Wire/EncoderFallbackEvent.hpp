#pragma once
// EncoderFallbackEvent: the report that a session's video encoder changed (a broken encoder
// replaced, another one chosen for a bitrate or a size). The host builds it and hands it to the
// session core, which reports it to the backend.

#include <optional>
#include <string>

#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

struct EncoderFallbackEvent {
    std::string sessionId;  // also the id in the request path
    std::string reporterDeviceId;
    std::string triggerReason;  // "encoder_create_switch", "bitrate_adaptation", "broken_encoder", "resolution_change"
    double fallbackLatencyMs = 0;
    std::optional<std::string> preFallbackEncoderType;
    std::string postFallbackEncoderType;
    wire::Date timestamp{};
};
ZORV_RECORD(EncoderFallbackEvent, sessionId, reporterDeviceId, triggerReason, fallbackLatencyMs,
            preFallbackEncoderType, postFallbackEncoderType, timestamp)

}  // namespace zorv
