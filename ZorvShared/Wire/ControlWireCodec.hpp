#pragma once
// ControlWireCodec: the framing of a session's data channel. A data-channel message is either the
// JSON text of one ControlMessage or a binary frame that begins with "ZMF1" and carries bulk bytes
// raw (file chunks, file-system read chunks, clipboard data, relayed HTTP body chunks):
//
//   offset 0  "ZMF1"
//          4  kind (1 file chunk, 2 fs read chunk, 3 clipboard, 4 AI tunnel chunk)
//          5  reserved, written 0, ignored
//          6  H, header length, unsigned 32-bit big-endian
//         10  H bytes of JSON header ({"id"|"requestId","seq"} or {"mime"})
//     10 + H  payload to the end of the message
//
// Every frame kind has a JSON twin with the bytes in base64 ("fileChunk", "fsReadChunk",
// "clipboard", "zorvAIHttpResponseChunk"); a sender uses frames only toward a peer whose
// "transferCapabilities" announced binaryFramingVersion 1. The receiver hands every message to
// decode() whatever the buffer's text/binary flag.
//
// Stateless: every function is pure and may run on any thread at the same time. Bytes travel in
// std::string / std::string_view, as elsewhere in the product. Hostile input yields an error,
// never a crash or a read past the message.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Result.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

// What one received data-channel message turned out to be.
struct ControlWireEvent {
    struct FileChunk {
        std::string id;
        std::int64_t seq = 0;
        std::string data;
        bool operator==(const FileChunk&) const = default;
    };
    struct FsReadChunk {
        std::string requestId;
        std::int64_t seq = 0;
        std::string data;
        bool operator==(const FsReadChunk&) const = default;
    };
    struct Clipboard {
        std::string mime;
        std::string data;
        bool operator==(const Clipboard&) const = default;
    };
    struct ZorvAITunnelChunk {
        std::string requestId;
        std::int64_t seq = 0;
        std::string data;
        bool operator==(const ZorvAITunnelChunk&) const = default;
    };

    std::variant<ControlMessage, FileChunk, FsReadChunk, Clipboard, ZorvAITunnelChunk> value;

    template <class P>
    const P* as() const { return std::get_if<P>(&value); }
    bool operator==(const ControlWireEvent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ControlWireEvent& e);

class ControlWireCodec {
public:
    // The binary framing version announced in transferCapabilities.
    static constexpr std::int64_t binaryFramingVersion = 1;
    // The chunk payload the host announces as its maxChunkBytes, and the size of the chunks it sends
    // a peer that announced no more. Toward a peer with binary framing that announced more, file
    // reads go in chunks as large as the peer announced, within the channel's largest message.
    static constexpr std::int64_t recommendedChunkBytes = 16000;

    // A malformed binary frame. Checked in this order: magic, minimum length (10), kind, header
    // length, header JSON (a wire::DecodeError), id or request id.
    struct DecodeError {
        enum class Kind { unsupportedFrameKind, truncatedFrame, missingFileId, missingRequestId };
        Kind kind = Kind::truncatedFrame;
        std::uint8_t frameKind = 0;  // the offending kind byte for unsupportedFrameKind, else 0

        static DecodeError unsupportedFrameKind(std::uint8_t byte) { return {Kind::unsupportedFrameKind, byte}; }
        static DecodeError truncatedFrame() { return {Kind::truncatedFrame, 0}; }
        static DecodeError missingFileId() { return {Kind::missingFileId, 0}; }
        static DecodeError missingRequestId() { return {Kind::missingRequestId, 0}; }
        bool operator==(const DecodeError&) const = default;
        std::string description() const;
    };

    // Why a message could not be decoded: a malformed frame, or a JSON error of the control message
    // or of a frame header.
    struct Failure {
        std::variant<DecodeError, wire::DecodeError> error;
        bool operator==(const Failure&) const = default;
        // For the log line "failed to decode control message: %s".
        std::string description() const;
        const DecodeError* frameError() const { return std::get_if<DecodeError>(&error); }
        const wire::DecodeError* jsonError() const { return std::get_if<wire::DecodeError>(&error); }
    };

    // The message's JSON text. Fails only for a non-finite floating value.
    static Result<std::string, wire::EncodeError> encodeControl(const ControlMessage& message);

    // Binary frames. They fail only when the header cannot be written (a header of 4 GiB or more);
    // callers treat a failure as the absence of a frame.
    static Result<std::string, wire::EncodeError> encodeFileChunk(std::string_view id, std::int64_t seq,
                                                                  std::string_view data);
    static Result<std::string, wire::EncodeError> encodeFSReadChunk(std::string_view requestId, std::int64_t seq,
                                                                    std::string_view data);
    static Result<std::string, wire::EncodeError> encodeClipboard(std::string_view mime, std::string_view data);
    static Result<std::string, wire::EncodeError> encodeZorvAITunnelChunk(std::string_view requestId,
                                                                          std::int64_t seq, std::string_view data);

    // One received data-channel message.
    static Result<ControlWireEvent, Failure> decode(std::string_view message);
    static Result<ControlWireEvent, Failure> decode(std::span<const std::uint8_t> message) {
        return decode(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
    }

    // What can still be read of a JSON control message that did not decode: the case it names and
    // the request id of its payload, when the text is a JSON object with exactly one case key whose
    // "_0" object holds "requestId" as a string. It lets a requester fail the request an unreadable
    // answer was meant for at once, rather than wait out its time limit. Nothing otherwise (a binary
    // frame, text that says less).
    struct Addressee {
        std::string caseName;
        std::string requestId;
        bool operator==(const Addressee&) const = default;
    };
    static std::optional<Addressee> addresseeOf(std::string_view message);
};

std::ostream& operator<<(std::ostream& os, const ControlWireCodec::DecodeError& e);
std::ostream& operator<<(std::ostream& os, const ControlWireCodec::Failure& f);

}  // namespace zorv
