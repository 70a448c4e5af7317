#pragma once
// Payloads with which a client lists and reads the host's files (fsList, fsRead and their answers)
// and has a file relayed through the backend's file-transfer store (fileRelayRequest/Ready), plus
// the pure path rules both ends share. A read chunk may also arrive as a binary frame
// (ControlWireCodec); receivers treat both forms alike.
// Used through their ControlMessage names (ControlMessage::FsList, ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvShared/Wire/ControlFileMessages.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv::control {

struct FsList {
    std::string requestId;
    std::string path;  // see requestedPathOnHost
};
ZORV_RECORD(FsList, requestId, path)

struct FsListResponse {
    struct Entry {
        std::string name;
        std::string path;  // absolute; also the entry's identity in lists
        bool isDirectory = false;
        std::optional<std::int64_t> sizeBytes;
        std::optional<double> modifiedAt;  // seconds since 1970-01-01T00:00:00Z
    };
    std::string requestId;
    std::string path;  // the folder listed (the home folder for "outside_home")
    std::vector<Entry> entries;
    std::optional<std::string> error;
};
ZORV_RECORD(FsListResponse::Entry, name, path, isDirectory, sizeBytes, modifiedAt)
ZORV_RECORD(FsListResponse, requestId, path, entries, error)

struct FsRead {
    std::string requestId;
    std::string path;
    std::optional<std::int64_t> offset;  // absent, 0 or negative: from the start

    // Where the read starts, and the seq of its first chunk.
    std::int64_t startOffset() const { return offset && *offset >= 1 ? *offset : 0; }
    std::int64_t firstChunkSeq() const { return control::firstChunkSeq(startOffset()); }
};
ZORV_RECORD(FsRead, requestId, path, offset)

struct FsReadChunk {
    std::string requestId;
    std::int64_t seq = 0;
    std::string base64;
};
ZORV_RECORD(FsReadChunk, requestId, seq, base64)

struct FsReadEnd {
    std::string requestId;
    std::int64_t totalBytes = 0;
    std::optional<std::string> error;
    // Present only for a read from offset 0 that reached the end without error.
    std::optional<std::string> sha256Base64;
};
ZORV_RECORD(FsReadEnd, requestId, totalBytes, error, sha256Base64)

struct FileRelayRequest {
    std::string requestId;
    std::string path;
};
ZORV_RECORD(FileRelayRequest, requestId, path)

struct FileRelayReady {
    std::string requestId;
    std::optional<std::string> transferId;  // on success only
    std::string name;
    std::string mime;
    std::int64_t size = 0;
    std::optional<std::string> sha256Base64;
    std::optional<std::string> error;
};
ZORV_RECORD(FileRelayReady, requestId, transferId, name, mime, size, sha256Base64, error)

// Failure codes the host writes in the answers above.
namespace fsError {
inline constexpr std::string_view outsideHome = "outside_home";
inline constexpr std::string_view permissionDenied = "permission_denied";
inline constexpr std::string_view openFailed = "open_failed";
inline constexpr std::string_view seekFailed = "seek_failed";
// Reading the opened file failed part-way: the stream ends short of totalBytes and is not whole.
inline constexpr std::string_view readFailed = "read_failed";
inline constexpr std::string_view sendStalled = "send_stalled";
inline constexpr std::string_view hostNotReady = "host_not_ready";
}  // namespace fsError

// The path a request names, before normalisation. Surrounding whitespace and line breaks are
// removed; then "" and "~" are the home folder, "~/rest" is rest inside it, a path starting with
// "/" is absolute, and anything else is relative to the home folder. The caller still resolves
// "." , ".." and symbolic links and checks the result with isSameOrInside(result, home).
std::string requestedPathOnHost(std::string_view requested, std::string_view home);

// True when `path` equals `folder` or lies inside it (begins with folder + "/"). Both must already
// be normalised; a folder given with trailing slashes is taken without them.
bool isSameOrInside(std::string_view path, std::string_view folder);

// The last component of a path as file names are shown: trailing slashes ignored, "/" for the root.
std::string lastPathComponent(std::string_view path);

}  // namespace zorv::control
