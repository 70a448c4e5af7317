#pragma once
// The AI message carried by the "aiMessage" signaling case: an AI command sent to a device of the
// account, or a response sent back. Reached through SignalingMessage (SignalingMessage::AIMessage,
// SignalingMessage::AICommand, ...). The host decodes these and drops them; the client apps build
// and read them, so the codec accepts any field values and gives them no meaning.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZorvShared/Wire/SignalingAIResponse.hpp"

namespace zorv::signaling {

enum class AIAttachmentKind { image, file, voice };

struct AIAttachment {
    AIAttachmentKind kind = AIAttachmentKind::image;
    // The bytes as base64 text when carried inline; otherwise a file id. Neither is required.
    std::optional<std::string> dataBase64;
    std::optional<std::string> fileId;
    std::string filename;
    std::string mimeType;
};

struct AIFleetDeviceState {
    std::string deviceId;
    std::string deviceName;
    std::vector<std::string> stateLines;
};

// The state of the account's devices as the sender sees them.
struct AIFleetContext {
    std::string localDeviceId;
    std::vector<AIFleetDeviceState> deviceStates;
};

struct AICommand {
    std::string requestId;
    std::string text;
    std::optional<std::string> intent;
    // An empty map and an absent one are different values and are written differently.
    std::optional<std::map<std::string, std::string>> parameters;
    std::optional<std::vector<AIAttachment>> attachments;
    std::optional<AIFleetContext> fleetContext;
};

// {"kind":"command","command":{...}} or {"kind":"response","response":{...}}.
struct AIMessagePayload {
    std::variant<AICommand, AIResponse> value;
};

struct AIMessage {
    std::string messageId;
    std::string toDeviceId;
    std::optional<std::string> fromDeviceId;
    AIMessagePayload payload;
};

ZORV_ENUM(AIAttachmentKind, image, file, voice)
ZORV_RECORD(AIAttachment, kind, dataBase64, fileId, filename, mimeType)
ZORV_RECORD(AIFleetDeviceState, deviceId, deviceName, stateLines)
ZORV_RECORD(AIFleetContext, localDeviceId, deviceStates)
ZORV_RECORD(AICommand, requestId, text, intent, parameters, attachments, fleetContext)
ZORV_UNION(AIMessagePayload, ::zorv::wire::UnionForm::kindKey, "kind", "Unknown AIMessagePayload kind: ", "command",
           "response")
ZORV_RECORD(AIMessage, messageId, toDeviceId, fromDeviceId, payload)

}  // namespace zorv::signaling
