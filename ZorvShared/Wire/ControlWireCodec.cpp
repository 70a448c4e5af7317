#include "ZorvShared/Wire/ControlWireCodec.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>

#include "ZorvShared/Wire/WholeMessage.hpp"

namespace zorv {

namespace {

constexpr std::string_view kMagic = "ZMF1";
constexpr std::size_t kFixedBytes = 10;

enum class FrameKind : std::uint8_t { fileChunk = 1, fsReadChunk = 2, clipboard = 3, zorvAITunnelChunk = 4 };

// The header of kinds 1, 2 and 4. A writer puts "id" for file chunks and "requestId" for the
// others; a reader takes either from any kind and ignores the one its kind does not use.
struct BinaryChunkHeader {
    std::optional<std::string> id;
    std::optional<std::string> requestId;
    std::int64_t seq = 0;
};
ZORV_RECORD(BinaryChunkHeader, id, requestId, seq)

struct BinaryClipboardHeader {
    std::string mime;
};
ZORV_RECORD(BinaryClipboardHeader, mime)

template <class Header>
Result<std::string, wire::EncodeError> buildFrame(FrameKind kind, const Header& header, std::string_view payload) {
    auto json = wire::encodeJson(header);
    if (!json) return fail(std::move(json).error());
    const std::string& h = *json;
    if (h.size() > std::numeric_limits<std::uint32_t>::max())
        return fail(wire::EncodeError{{}, "The frame header is 4 GiB or longer."});
    const auto length = static_cast<std::uint32_t>(h.size());
    std::string frame;
    frame.reserve(kFixedBytes + h.size() + payload.size());
    frame.append(kMagic);
    frame.push_back(static_cast<char>(kind));
    frame.push_back('\0');
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    frame.append(h);
    frame.append(payload);
    return frame;
}

std::uint32_t readUInt32BigEndian(std::string_view bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return v;
}

using DecodeResult = Result<ControlWireEvent, ControlWireCodec::Failure>;

DecodeResult frameFailure(ControlWireCodec::DecodeError e) { return fail(ControlWireCodec::Failure{e}); }
DecodeResult jsonFailure(wire::DecodeError e) { return fail(ControlWireCodec::Failure{std::move(e)}); }

DecodeResult decodeFrame(std::string_view message) {
    using DecodeError = ControlWireCodec::DecodeError;
    if (message.size() < kFixedBytes) return frameFailure(DecodeError::truncatedFrame());
    const auto kindByte = static_cast<std::uint8_t>(message[4]);
    if (kindByte == 0 || kindByte > 4) return frameFailure(DecodeError::unsupportedFrameKind(kindByte));
    // 64-bit arithmetic: a header length near 2^32 cannot wrap around the size check.
    const std::uint64_t headerLength = readUInt32BigEndian(message, 6);
    if (static_cast<std::uint64_t>(message.size()) < kFixedBytes + headerLength)
        return frameFailure(DecodeError::truncatedFrame());
    const std::string_view header = message.substr(kFixedBytes, static_cast<std::size_t>(headerLength));
    const std::string_view payload = message.substr(kFixedBytes + static_cast<std::size_t>(headerLength));

    const auto kind = static_cast<FrameKind>(kindByte);
    if (kind == FrameKind::clipboard) {
        auto h = wire::decodeJson<BinaryClipboardHeader>(header);
        if (!h) return jsonFailure(std::move(h).error());
        return ControlWireEvent{ControlWireEvent::Clipboard{std::move(h->mime), std::string(payload)}};
    }
    auto h = wire::decodeJson<BinaryChunkHeader>(header);
    if (!h) return jsonFailure(std::move(h).error());
    switch (kind) {
        case FrameKind::fileChunk:
            if (!h->id) return frameFailure(DecodeError::missingFileId());
            return ControlWireEvent{ControlWireEvent::FileChunk{std::move(*h->id), h->seq, std::string(payload)}};
        case FrameKind::fsReadChunk:
            if (!h->requestId) return frameFailure(DecodeError::missingRequestId());
            return ControlWireEvent{
                ControlWireEvent::FsReadChunk{std::move(*h->requestId), h->seq, std::string(payload)}};
        case FrameKind::zorvAITunnelChunk:
            if (!h->requestId) return frameFailure(DecodeError::missingRequestId());
            return ControlWireEvent{
                ControlWireEvent::ZorvAITunnelChunk{std::move(*h->requestId), h->seq, std::string(payload)}};
        case FrameKind::clipboard: break;
    }
    return frameFailure(DecodeError::unsupportedFrameKind(kindByte));  // not reached
}

}  // namespace

Result<std::string, wire::EncodeError> ControlWireCodec::encodeControl(const ControlMessage& message) {
    return wire::encodeJson(message);
}

Result<std::string, wire::EncodeError> ControlWireCodec::encodeFileChunk(std::string_view id, std::int64_t seq,
                                                                         std::string_view data) {
    return buildFrame(FrameKind::fileChunk, BinaryChunkHeader{std::string(id), std::nullopt, seq}, data);
}

Result<std::string, wire::EncodeError> ControlWireCodec::encodeFSReadChunk(std::string_view requestId,
                                                                           std::int64_t seq, std::string_view data) {
    return buildFrame(FrameKind::fsReadChunk, BinaryChunkHeader{std::nullopt, std::string(requestId), seq}, data);
}

Result<std::string, wire::EncodeError> ControlWireCodec::encodeClipboard(std::string_view mime,
                                                                         std::string_view data) {
    return buildFrame(FrameKind::clipboard, BinaryClipboardHeader{std::string(mime)}, data);
}

Result<std::string, wire::EncodeError> ControlWireCodec::encodeZorvAITunnelChunk(std::string_view requestId,
                                                                                 std::int64_t seq,
                                                                                 std::string_view data) {
    return buildFrame(FrameKind::zorvAITunnelChunk, BinaryChunkHeader{std::nullopt, std::string(requestId), seq},
                      data);
}

Result<ControlWireEvent, ControlWireCodec::Failure> ControlWireCodec::decode(std::string_view message) {
    if (message.substr(0, kMagic.size()) != kMagic) {
        auto control = wire::decodeWholeMessage<ControlMessage>(message);
        if (!control) return jsonFailure(std::move(control).error());
        return ControlWireEvent{std::move(*control)};
    }
    return decodeFrame(message);
}

std::optional<ControlWireCodec::Addressee> ControlWireCodec::addresseeOf(std::string_view message) {
    if (message.substr(0, kMagic.size()) == kMagic) return std::nullopt;
    const auto doc = wire::JsonDocument::parse(message);
    if (!doc || !doc->root().isObject()) return std::nullopt;
    constexpr auto names = wire::unionInfo<ControlMessage>().names;
    std::optional<Addressee> found;
    int cases = 0;
    doc->root().forEachMember([&](std::string_view key, wire::JsonView value) {
        if (std::find(names.begin(), names.end(), key) == names.end()) return;
        ++cases;
        if (!value.isObject()) return;
        const auto payload = value.find("_0");
        if (!payload || !payload->isObject()) return;
        const auto requestId = payload->find("requestId");
        if (!requestId || !requestId->isString()) return;
        found = Addressee{std::string(key), std::string(requestId->stringValue())};
    });
    if (cases != 1) return std::nullopt;
    return found;
}

std::string ControlWireCodec::DecodeError::description() const {
    switch (kind) {
        case Kind::unsupportedFrameKind: return "unsupported frame kind " + std::to_string(frameKind);
        case Kind::truncatedFrame: return "truncated frame";
        case Kind::missingFileId: return "file chunk frame without an id";
        case Kind::missingRequestId: return "chunk frame without a request id";
    }
    return "malformed frame";
}

std::string ControlWireCodec::Failure::description() const {
    if (const auto* f = frameError()) return f->description();
    return jsonError()->message();
}

std::ostream& operator<<(std::ostream& os, const ControlWireCodec::DecodeError& e) { return os << e.description(); }
std::ostream& operator<<(std::ostream& os, const ControlWireCodec::Failure& f) { return os << f.description(); }

std::ostream& operator<<(std::ostream& os, const ControlWireEvent& e) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, ControlMessage>) os << v;
            else if constexpr (std::is_same_v<V, ControlWireEvent::FileChunk>)
                os << "fileChunk{id=" << v.id << ", seq=" << v.seq << ", " << v.data.size() << " bytes}";
            else if constexpr (std::is_same_v<V, ControlWireEvent::FsReadChunk>)
                os << "fsReadChunk{requestId=" << v.requestId << ", seq=" << v.seq << ", " << v.data.size() << " bytes}";
            else if constexpr (std::is_same_v<V, ControlWireEvent::Clipboard>)
                os << "clipboard{mime=" << v.mime << ", " << v.data.size() << " bytes}";
            else
                os << "zorvAITunnelChunk{requestId=" << v.requestId << ", seq=" << v.seq << ", " << v.data.size()
                   << " bytes}";
        },
        e.value);
    return os;
}

}  // namespace zorv
