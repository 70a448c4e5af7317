#include <gtest/gtest.h>

#include "Platform/Encoding.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"

namespace zorv {
namespace {

using FrameError = ControlWireCodec::DecodeError;

std::string hex(std::string_view s) { return hexEncode(s); }

// "ZMF1", kind, reserved, H (big-endian), header, payload.
std::string frame(std::uint8_t kind, std::string_view header, std::string_view payload = {},
                  std::uint8_t reserved = 0, std::optional<std::uint32_t> length = std::nullopt) {
    const std::uint32_t h = length.value_or(static_cast<std::uint32_t>(header.size()));
    std::string f = "ZMF1";
    f.push_back(static_cast<char>(kind));
    f.push_back(static_cast<char>(reserved));
    for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<char>((h >> shift) & 0xFF));
    f.append(header);
    f.append(payload);
    return f;
}

ControlWireCodec::Failure decodeFailure(std::string_view message) {
    auto r = ControlWireCodec::decode(message);
    if (r) {
        ADD_FAILURE() << "decoded: " << *r;
        return {FrameError::truncatedFrame()};
    }
    return r.error();
}

TEST(ControlWireCodec, JsonMessagesDecodeToControl) {
    auto r = ControlWireCodec::decode(std::string_view(R"({"ping":{"_0":{"nonce":1,"tSent":2}}})"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->as<ControlMessage>());
    EXPECT_EQ(*r->as<ControlMessage>(), ControlMessage(ControlMessage::Ping{1, 2}));

    const ControlMessage m = ControlMessage::TransferCapabilities{1, 16000, true};
    auto text = ControlWireCodec::encodeControl(m);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"transferCapabilities":{"_0":{"binaryFramingVersion":1,"maxChunkBytes":16000,"supportsBase64Fallback":true}}})");
    auto back = ControlWireCodec::decode(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, ControlWireEvent{m});

    // A message that is null is not an object (a type mismatch); a payload that is null is missing.
    auto null = ControlWireCodec::decode(std::string_view("null"));
    ASSERT_FALSE(null);
    ASSERT_TRUE(null.error().jsonError());
    EXPECT_EQ(null.error().jsonError()->kind, wire::DecodeError::Kind::typeMismatch);
    EXPECT_TRUE(null.error().jsonError()->codingPath.empty());
    auto nullPayload = ControlWireCodec::decode(std::string_view(R"({"ping":null})"));
    ASSERT_FALSE(nullPayload);
    ASSERT_TRUE(nullPayload.error().jsonError());
    EXPECT_EQ(nullPayload.error().jsonError()->kind, wire::DecodeError::Kind::valueNotFound);
}

// The checks run in a fixed order: magic, minimum length, kind, header length, header JSON, ids.
TEST(ControlWireCodec, MalformedFramesFailInCheckingOrder) {
    struct Case {
        const char* what;
        std::string message;
        std::optional<FrameError> frameError;  // else a JSON error of this kind
        wire::DecodeError::Kind jsonKind = wire::DecodeError::Kind::dataCorrupted;
    };
    const std::string nine = std::string("ZMF1") + std::string(5, '\0');
    const Case cases[] = {
        {"three bytes of the magic are JSON", "ZMF", std::nullopt},
        {"nine bytes", nine, FrameError::truncatedFrame()},
        {"nine bytes with kind 0", std::string("ZMF1") + std::string(5, '\0'), FrameError::truncatedFrame()},
        {"kind 0", frame(0, "", "x"), FrameError::unsupportedFrameKind(0)},
        {"kind 0 before a huge length", frame(0, "", "", 0, 0xFFFFFFFFu), FrameError::unsupportedFrameKind(0)},
        {"kind 5", frame(5, "", "x"), FrameError::unsupportedFrameKind(5)},
        {"kind 255", frame(255, ""), FrameError::unsupportedFrameKind(255)},
        {"length 2^32-1", frame(1, R"({"id":"a","seq":1})", "", 0, 0xFFFFFFFFu), FrameError::truncatedFrame()},
        {"length one past the end", frame(3, R"({"mime":"x"})", "", 0, 13), FrameError::truncatedFrame()},
        {"empty clipboard header", frame(3, ""), std::nullopt, wire::DecodeError::Kind::dataCorrupted},
        {"header without seq", frame(1, R"({"id":"a"})"), std::nullopt, wire::DecodeError::Kind::keyNotFound},
        {"header not an object", frame(2, R"([1])"), std::nullopt, wire::DecodeError::Kind::typeMismatch},
        {"clipboard without mime", frame(3, R"({})"), std::nullopt, wire::DecodeError::Kind::keyNotFound},
        {"file chunk without id", frame(1, R"({"requestId":"r","seq":1})"), FrameError::missingFileId()},
        {"fs chunk without request id", frame(2, R"({"id":"x","seq":1})"), FrameError::missingRequestId()},
        {"tunnel chunk without request id", frame(4, R"({"id":"x","seq":1})"), FrameError::missingRequestId()},
        {"missing id before a bad seq", frame(1, R"({"seq":"1"})"), std::nullopt,
         wire::DecodeError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto failure = decodeFailure(c.message);
        if (c.frameError) {
            ASSERT_TRUE(failure.frameError()) << failure;
            EXPECT_EQ(*failure.frameError(), *c.frameError);
        } else {
            ASSERT_TRUE(failure.jsonError()) << failure;
            EXPECT_EQ(failure.jsonError()->kind, c.jsonKind) << failure;
        }
    }
    EXPECT_EQ(FrameError::unsupportedFrameKind(5).description(), "unsupported frame kind 5");
    EXPECT_NE(FrameError::unsupportedFrameKind(0), FrameError::unsupportedFrameKind(5));
}

TEST(ControlWireCodec, FramesDecodeToTheirEvents) {
    auto both = ControlWireCodec::decode(frame(1, R"({"id":"f","requestId":"r","seq":3})", "abc"));
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(*both, (ControlWireEvent{ControlWireEvent::FileChunk{"f", 3, "abc"}}));

    // The reserved byte is not examined.
    auto reserved = ControlWireCodec::decode(frame(1, R"({"id":"f","requestId":"r","seq":3})", "abc", 255));
    ASSERT_TRUE(reserved);
    EXPECT_EQ(*reserved, *both);

    auto fs = ControlWireCodec::decode(frame(2, R"({"requestId":"q","seq":-1})"));
    ASSERT_TRUE(fs) << fs.error();
    EXPECT_EQ(*fs, (ControlWireEvent{ControlWireEvent::FsReadChunk{"q", -1, ""}}));
}

TEST(ControlWireCodec, GoldenFrames) {
    auto clip = ControlWireCodec::encodeClipboard("x", "\x41\x42");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->size(), 24u);
    EXPECT_EQ(hex(*clip), "5a4d4631" "03" "00" "0000000c" + hex(R"({"mime":"x"})") + "4142");

    auto empty = ControlWireCodec::encodeFileChunk("f", 0, "");
    ASSERT_TRUE(empty);
    const std::string header = R"({"id":"f","seq":0})";
    EXPECT_EQ(hex(*empty), "5a4d4631" "01" "00" "00000012" + hex(header));
    auto decoded = ControlWireCodec::decode(*empty);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, (ControlWireEvent{ControlWireEvent::FileChunk{"f", 0, ""}}));

    auto fs = ControlWireCodec::encodeFSReadChunk("r", 2, "");
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->substr(10), R"({"requestId":"r","seq":2})");
}

TEST(ControlWireCodec, EveryFrameEncoderRoundTrips) {
    for (const std::size_t size : {0u, 1u, 16000u}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + 7);
        const std::pair<Result<std::string, wire::EncodeError>, ControlWireEvent> cases[] = {
            {ControlWireCodec::encodeFileChunk("up-\xC3\xA9", 5, data),
             ControlWireEvent{ControlWireEvent::FileChunk{"up-\xC3\xA9", 5, data}}},
            {ControlWireCodec::encodeFSReadChunk("fs_1", 9007199254740993, data),
             ControlWireEvent{ControlWireEvent::FsReadChunk{"fs_1", 9007199254740993, data}}},
            {ControlWireCodec::encodeClipboard("image/png", data),
             ControlWireEvent{ControlWireEvent::Clipboard{"image/png", data}}},
            {ControlWireCodec::encodeZorvAITunnelChunk("h1", 0, data),
             ControlWireEvent{ControlWireEvent::ZorvAITunnelChunk{"h1", 0, data}}},
        };
        for (const auto& [bytes, event] : cases) {
            ASSERT_TRUE(bytes);
            auto back = ControlWireCodec::decode(*bytes);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(*back, event);
        }
    }
}

// Of a message that does not decode, what still names the request it answers: its one case key and
// the string "requestId" of its payload. Anything less names none.
TEST(ControlWireCodec, AnUndecodableAnswerStillNamesItsRequest) {
    using Addressee = ControlWireCodec::Addressee;
    const std::pair<std::string, std::optional<Addressee>> rows[] = {
        {R"({"fsListResponse":{"_0":{"requestId":"fs_1","path":"/h","entries":["x"]}}})",
         Addressee{"fsListResponse", "fs_1"}},
        {R"({"fsReadEnd":{"_0":{"requestId":"fs_2","totalBytes":1.5}},"extra":1})",
         Addressee{"fsReadEnd", "fs_2"}},
        {R"({"fileRelayReady":{"_0":{"requestId":"fr_3"}}})", Addressee{"fileRelayReady", "fr_3"}},
        {R"({"fsListResponse":{"_0":{"requestId":7}}})", std::nullopt},
        {R"({"fsListResponse":{"_0":{}}})", std::nullopt},
        {R"({"fsListResponse":{"requestId":"fs_1"}})", std::nullopt},
        {R"({"fsListResponse":{"_0":{"requestId":"fs_1"}},"fsReadEnd":{"_0":{"requestId":"fs_1"}}})",
         std::nullopt},
        {R"({"FsListResponse":{"_0":{"requestId":"fs_1"}}})", std::nullopt},
        {R"({"fsListResponse":{"_0":{"requestId":"fs_1")", std::nullopt},
        {R"(["fsListResponse"])", std::nullopt},
        {frame(2, R"({"requestId":"fs_1"})", "abc"), std::nullopt},
    };
    for (const auto& [text, addressee] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ControlWireCodec::addresseeOf(text), addressee);
    }
}

// The data channel's codec and the plain JSON decoding of a control message are two doors to one
// message: they give the same error kind and path for null at the top and for null under a key.
TEST(ControlWireCodec, BothDecodeEntryPointsAgreeOnNull) {
    struct Row {
        const char* text;
        wire::DecodeError::Kind kind;
        std::string path;
    };
    const Row rows[] = {
        {"null", wire::DecodeError::Kind::typeMismatch, ""},
        {" null ", wire::DecodeError::Kind::typeMismatch, ""},
        {R"({"ping":null})", wire::DecodeError::Kind::valueNotFound, "ping"},
        {R"({"ping":{"_0":null}})", wire::DecodeError::Kind::valueNotFound, "ping._0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto codec = ControlWireCodec::decode(std::string_view(row.text));
        auto json = wire::decodeJson<ControlMessage>(row.text);
        ASSERT_FALSE(codec);
        ASSERT_FALSE(json);
        ASSERT_TRUE(codec.error().jsonError());
        EXPECT_EQ(*codec.error().jsonError(), json.error());
        EXPECT_EQ(json.error().kind, row.kind);
        EXPECT_EQ(json.error().pathText(), row.path);
    }
}

}  // namespace
}  // namespace zorv
