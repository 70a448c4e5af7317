#include "ZorvShared/Wire/BinaryFrame.hpp"

#include <limits>

#include "Platform/Encoding.hpp"

namespace zorv {

std::optional<BinaryFrameTag> binaryFrameTag(std::uint8_t byte) {
    if (byte >= 1 && byte <= 4) return static_cast<BinaryFrameTag>(byte);
    return std::nullopt;
}

namespace BinaryFrame {

namespace {

constexpr std::size_t kMaxLabelBytes = std::numeric_limits<std::uint16_t>::max();

void appendBigEndian(std::string& out, std::uint64_t v, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::uint64_t readBigEndian(std::string_view in, std::size_t offset, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(in[offset + static_cast<std::size_t>(i)]);
    return v;
}

template <class Record>
std::optional<std::string> encodeJsonFrame(BinaryFrameTag tag, const Record& record) {
    auto json = wire::encodeJson(record);
    if (!json) return std::nullopt;
    std::string out;
    out.reserve(1 + json->size());
    out.push_back(static_cast<char>(tag));
    out.append(*json);
    return out;
}

// A 16-bit length and that many UTF-8 bytes at the start of `body`; the rest goes to `rest`.
std::optional<std::string> readLabel(std::string_view body, std::size_t minimumAfter, std::string_view& rest) {
    if (body.size() < 2 + minimumAfter) return std::nullopt;
    const auto length = static_cast<std::size_t>(readBigEndian(body, 0, 2));
    if (body.size() < 2 + length + minimumAfter) return std::nullopt;
    const std::string_view label = body.substr(2, length);
    if (!isValidUtf8(label)) return std::nullopt;
    rest = body.substr(2 + length);
    return std::string(label);
}

}  // namespace

std::optional<std::string> encodeFileStart(const control::FileStart& start) {
    return encodeJsonFrame(BinaryFrameTag::fileStart, start);
}

std::optional<std::string> encodeFileChunk(std::string_view id, std::int64_t seq, std::string_view data) {
    if (id.size() > kMaxLabelBytes) return std::nullopt;
    if (seq < 0 || seq > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    std::string out;
    out.reserve(1 + 2 + id.size() + 4 + data.size());
    out.push_back(static_cast<char>(BinaryFrameTag::fileChunk));
    appendBigEndian(out, id.size(), 2);
    out.append(id);
    appendBigEndian(out, static_cast<std::uint64_t>(seq), 4);
    out.append(data);
    return out;
}

std::optional<std::string> encodeFileEnd(const control::FileEnd& end) {
    return encodeJsonFrame(BinaryFrameTag::fileEnd, end);
}

std::optional<std::string> encodeClipboard(std::string_view mime, std::string_view data) {
    if (mime.size() > kMaxLabelBytes) return std::nullopt;
    std::string out;
    out.reserve(1 + 2 + mime.size() + data.size());
    out.push_back(static_cast<char>(BinaryFrameTag::clipboard));
    appendBigEndian(out, mime.size(), 2);
    out.append(mime);
    out.append(data);
    return out;
}

std::optional<Decoded> decode(std::string_view message) {
    if (message.empty()) return std::nullopt;
    const auto tag = binaryFrameTag(static_cast<std::uint8_t>(message[0]));
    if (!tag) return std::nullopt;
    const std::string_view body = message.substr(1);
    switch (*tag) {
        case BinaryFrameTag::fileStart: {
            auto start = wire::decodeJson<control::FileStart>(body);
            if (!start) return std::nullopt;
            return Decoded{std::move(*start)};
        }
        case BinaryFrameTag::fileEnd: {
            auto end = wire::decodeJson<control::FileEnd>(body);
            if (!end) return std::nullopt;
            return Decoded{std::move(*end)};
        }
        case BinaryFrameTag::fileChunk: {
            std::string_view rest;
            auto id = readLabel(body, 4, rest);
            if (!id) return std::nullopt;
            const auto seq = static_cast<std::int64_t>(readBigEndian(rest, 0, 4));
            return Decoded{FileChunk{std::move(*id), seq, std::string(rest.substr(4))}};
        }
        case BinaryFrameTag::clipboard: {
            std::string_view rest;
            auto mime = readLabel(body, 0, rest);
            if (!mime) return std::nullopt;
            return Decoded{Clipboard{std::move(*mime), std::string(rest)}};
        }
    }
    return std::nullopt;
}

}  // namespace BinaryFrame

}  // namespace zorv
