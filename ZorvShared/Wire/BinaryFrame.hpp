#pragma once
// BinaryFrame: a second, simpler framing in which the first byte names the content. The host's
// data channel uses the "ZMF1" frames of ControlWireCodec; this framing is kept for peers that
// speak it.
//
//   1 fileStart   tag, then the JSON of a FileStart
//   2 fileChunk   tag, id length (u16 BE), id (UTF-8), seq (u32 BE), chunk bytes to the end
//   3 fileEnd     tag, then the JSON of a FileEnd
//   4 clipboard   tag, MIME length (u16 BE), MIME type (UTF-8), clipboard bytes to the end
//
// Nothing here throws or fails loudly: an encoder that cannot frame its input and a decoder that
// cannot read its input both return nothing. Stateless; safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ZorvShared/Wire/ControlFileMessages.hpp"

namespace zorv {

enum class BinaryFrameTag : std::uint8_t { fileStart = 1, fileChunk = 2, fileEnd = 3, clipboard = 4 };

// The tag for a byte 1 to 4; nothing for any other byte.
std::optional<BinaryFrameTag> binaryFrameTag(std::uint8_t byte);

namespace BinaryFrame {

struct FileChunk {
    std::string id;
    std::int64_t seq = 0;
    std::string data;
    bool operator==(const FileChunk&) const = default;
};
struct Clipboard {
    std::string mime;
    std::string data;
    bool operator==(const Clipboard&) const = default;
};

// What a tag-byte frame holds.
struct Decoded {
    std::variant<control::FileStart, FileChunk, control::FileEnd, Clipboard> value;
    template <class P>
    const P* as() const { return std::get_if<P>(&value); }
    bool operator==(const Decoded&) const = default;
};

std::optional<std::string> encodeFileStart(const control::FileStart& start);
// Nothing when the id's UTF-8 form is longer than 65535 bytes or seq lies outside 0..4294967295.
std::optional<std::string> encodeFileChunk(std::string_view id, std::int64_t seq, std::string_view data);
std::optional<std::string> encodeFileEnd(const control::FileEnd& end);
// Nothing when the MIME type's UTF-8 form is longer than 65535 bytes.
std::optional<std::string> encodeClipboard(std::string_view mime, std::string_view data);

std::optional<Decoded> decode(std::string_view message);

}  // namespace BinaryFrame

}  // namespace zorv
