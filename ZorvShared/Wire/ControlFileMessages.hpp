#pragma once
// Payloads with which a client sends a file to the host (fileStart, fileChunk, fileEnd) and the
// host reports the outcome (fileReceived), plus the pure rules both ends share: chunk numbering
// and the cleaning of a received file's name. A chunk may also arrive as a binary frame
// (ControlWireCodec); receivers treat both forms alike.
// Used through their ControlMessage names (ControlMessage::FileStart, ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/Wire/Record.hpp"

namespace zorv::control {

// Chunks are numbered as if the file were cut into pieces of this many bytes, so a resumed
// transfer continues the numbering of one that started at offset 0.
inline constexpr std::int64_t fileChunkNumberingBytes = 16000;

// The seq of the first chunk that starts at `offset` bytes into the file (integer division).
constexpr std::int64_t firstChunkSeq(std::int64_t offset) {
    return offset / fileChunkNumberingBytes;
}

struct FileStart {
    std::string id;
    std::string name;  // as the sender knows it; see cleanedReceivedFileName
    std::int64_t size = 0;
    std::string mime;
    std::int64_t resumeOffset = 0;  // bytes of the file before this transfer's first chunk

    // The seq the first chunk must carry, and the "previous" seq a receiver starts from.
    std::int64_t firstChunkSeq() const { return control::firstChunkSeq(resumeOffset); }
    std::int64_t seqBeforeFirstChunk() const { return firstChunkSeq() - 1; }
};
ZORV_RECORD(FileStart, id, name, size, mime, resumeOffset)

struct FileChunk {
    std::string id;
    std::int64_t seq = 0;
    std::string base64;
};
ZORV_RECORD(FileChunk, id, seq, base64)

struct FileEnd {
    std::string id;
    // Base64 SHA-256 of exactly the bytes this transfer carried; absent: no check.
    std::optional<std::string> sha256Base64;
};
ZORV_RECORD(FileEnd, id, sha256Base64)

struct FileReceived {
    std::string id;
    std::string name;  // the saved name; "" when the transfer was unknown
    std::int64_t bytes = 0;
    std::optional<std::string> savedPath;  // on success only
    std::optional<std::string> error;      // one of the codes below; absent on success
};
ZORV_RECORD(FileReceived, id, name, bytes, savedPath, error)

// Failure codes of FileReceived::error.
namespace fileReceivedError {
inline constexpr std::string_view missingTransfer = "missing_transfer";
inline constexpr std::string_view badBase64 = "bad_base64";
inline constexpr std::string_view outOfOrderChunk = "out_of_order_chunk";
inline constexpr std::string_view writeFailed = "write_failed";
inline constexpr std::string_view sizeMismatch = "size_mismatch";
inline constexpr std::string_view hashMismatch = "hash_mismatch";
}  // namespace fileReceivedError

// The name under which a received file is saved: the last path component of the announced name,
// every control character, "/" and ":" replaced by "_", bidirectional marks and overrides (which
// change how the name reads) dropped, surrounding whitespace and line breaks
// removed, "Untitled" when nothing (or only "." or "..") remains, at most 180 characters (code
// points; a multi-byte character is never cut). Invalid UTF-8 bytes count as control characters.
// The result never names a folder, a parent or a hidden path outside the download folder.
std::string cleanedReceivedFileName(std::string_view announcedName);

// "report (1).pdf" for ("report.pdf", 1); "notes (2)" for ("notes", 2): the number goes before the
// extension, or at the end of a name without one. A leading dot does not start an extension.
std::string numberedFileName(std::string_view name, int number);

}  // namespace zorv::control
