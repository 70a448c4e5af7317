#pragma once
// Payloads of the AI tunnel with which a client has the host relay HTTP requests and WebSockets to
// the AI agent in use, fetch media files stored on the host and stage attachments there. Response
// bodies may also travel as binary frames of kind 4 (ControlWireCodec).
// Used through their ControlMessage names (ControlMessage::ZorvAIHttpRequest, ...).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvShared/Wire/Enum.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv::control {

struct ZorvAIHttpRequest {
    std::string requestId;
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // required, may be empty
    std::optional<std::string> bodyBase64;
};
ZORV_RECORD(ZorvAIHttpRequest, requestId, method, path, headers, bodyBase64)

struct ZorvAIHttpCancel {
    std::string requestId;
};
ZORV_RECORD(ZorvAIHttpCancel, requestId)

struct ZorvAIHttpResponseHead {
    std::string requestId;
    std::int64_t status = 0;
    std::map<std::string, std::string> headers;
};
ZORV_RECORD(ZorvAIHttpResponseHead, requestId, status, headers)

struct ZorvAIHttpResponseChunk {
    std::string requestId;
    std::int64_t seq = 0;
    std::string base64;
};
ZORV_RECORD(ZorvAIHttpResponseChunk, requestId, seq, base64)

struct ZorvAIHttpResponseEnd {
    std::string requestId;
};
ZORV_RECORD(ZorvAIHttpResponseEnd, requestId)

struct ZorvAIHttpError {
    std::string requestId;
    std::string message;
    std::optional<std::int64_t> code;  // the URL-loading error's code, when it is one
};
ZORV_RECORD(ZorvAIHttpError, requestId, message, code)

struct ZorvAIWsOpen {
    std::string socketId;
    std::string path;
    std::vector<std::string> subprotocols;  // required, may be empty
};
ZORV_RECORD(ZorvAIWsOpen, socketId, path, subprotocols)

struct ZorvAIWsOpened {
    std::string socketId;
    std::optional<std::string> subprotocol;
};
ZORV_RECORD(ZorvAIWsOpened, socketId, subprotocol)

struct ZorvAIWsFrame {
    enum class Opcode { text, binary };
    std::string socketId;
    Opcode opcode = Opcode::text;
    std::string base64;
};
ZORV_ENUM(ZorvAIWsFrame::Opcode, text, binary)
ZORV_RECORD(ZorvAIWsFrame, socketId, opcode, base64)

struct ZorvAIWsClose {
    std::string socketId;
    std::int64_t code = 0;
    std::string reason;  // "" when there is none
};
ZORV_RECORD(ZorvAIWsClose, socketId, code, reason)

struct ZorvAIWsError {
    std::string socketId;
    std::string message;
    std::optional<std::int64_t> code;
};
ZORV_RECORD(ZorvAIWsError, socketId, message, code)

struct ZorvAIFetchFile {
    std::string requestId;
    std::string path;  // a leading "~" is the host user's home folder
};
ZORV_RECORD(ZorvAIFetchFile, requestId, path)

struct ZorvAIFileData {
    std::string requestId;
    std::optional<std::string> mimeType;  // absent in a failure answer
    std::optional<std::string> base64;    // absent in a failure answer
    std::int64_t chunkIndex = 0;
    std::int64_t totalChunks = 0;
    std::optional<std::string> error;
};
ZORV_RECORD(ZorvAIFileData, requestId, mimeType, base64, chunkIndex, totalChunks, error)

struct ZorvAIStageFile {
    std::string requestId;
    std::string fileName;
    std::string mimeType;
    std::string base64;
    std::int64_t chunkIndex = 0;
    std::int64_t totalChunks = 0;  // below 1 counts as 1
};
ZORV_RECORD(ZorvAIStageFile, requestId, fileName, mimeType, base64, chunkIndex, totalChunks)

struct ZorvAIStagedFile {
    std::string requestId;
    std::optional<std::string> path;
    std::optional<std::string> error;
};
ZORV_RECORD(ZorvAIStagedFile, requestId, path, error)

// Relayed HTTP bodies travel in pieces of this many bytes (the last may be shorter); fetched files
// in pieces of this many base64 characters (a multiple of 4, so each piece decodes on its own).
inline constexpr std::int64_t zorvAIHttpBodyPieceBytes = 16000;
inline constexpr std::int64_t zorvAIFileDataPieceChars = 60000;

// The MIME type of a media file extension ("png", "M4A"; compared in lower case), or nothing for an
// extension that is not one of the seventeen media extensions that may be fetched or staged.
std::optional<std::string_view> zorvAIMediaMimeType(std::string_view extension);

}  // namespace zorv::control
