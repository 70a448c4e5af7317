#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {
namespace {

using wire::DecodeError;
using DecodeKind = DecodeError::Kind;

std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string encoded(const ControlMessage& m) {
    auto text = wire::encodeJson(m);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

// Every case has a canonical fixture: it decodes to its own case, re-encodes to the same text and
// decodes again to an equal message.
TEST(ControlMessage, EveryCaseFixtureRoundTrips) {
    const std::filesystem::path dir = std::filesystem::path(ZORV_TEST_SUPPORT_DIR) / "wire" / "control";
    std::set<std::string> seen;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string stem = entry.path().stem().string();
        SCOPED_TRACE(stem);
        const std::string text = readText(entry.path());
        auto decoded = wire::decodeJson<ControlMessage>(text);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->caseName(), stem);
        const std::string again = encoded(*decoded);
        EXPECT_EQ(again, text);
        auto redecoded = wire::decodeJson<ControlMessage>(again);
        ASSERT_TRUE(redecoded);
        EXPECT_EQ(*redecoded, *decoded);
        seen.insert(stem);
    }
    const auto names = wire::unionInfo<ControlMessage>().names;
    EXPECT_EQ(names.size(), 61u);
    EXPECT_EQ(seen, std::set<std::string>(names.begin(), names.end()));
}

TEST(ControlMessage, EnvelopeDecodingRules) {
    struct Case {
        const char* json;
        std::optional<std::string_view> caseName;  // success
        DecodeKind kind = DecodeKind::dataCorrupted;
        std::string path;
        std::string description;
    };
    const std::string invalidKeys = "Invalid number of keys found, expected one.";
    const Case cases[] = {
        {R"({"ping":{"_0":{"nonce":1,"tSent":2}},"extra":true})", "ping", DecodeKind::dataCorrupted, "", ""},
        {R"({"ping":{"_0":{"nonce":1,"tSent":2},"_1":5}})", "ping", DecodeKind::dataCorrupted, "", ""},
        {R"({"requestKeyframe":{"_0":{"x":1}}})", "requestKeyframe", DecodeKind::dataCorrupted, "", ""},
        {R"({"annotationClear":{"_0":{}}})", "annotationClear", DecodeKind::dataCorrupted, "", ""},
        {R"({"Ping":{"_0":{"nonce":1,"tSent":2}}})", std::nullopt, DecodeKind::typeMismatch, "", invalidKeys},
        {R"({})", std::nullopt, DecodeKind::typeMismatch, "", invalidKeys},
        {R"({"ping":{"_0":{"nonce":1,"tSent":2}},"scroll":{"_0":{"dx":0,"dy":1}}})", std::nullopt,
         DecodeKind::typeMismatch, "", invalidKeys},
        {R"({"ping":{"nonce":1,"tSent":2}})", std::nullopt, DecodeKind::keyNotFound, "ping._0", ""},
        {R"({"requestKeyframe":{}})", std::nullopt, DecodeKind::keyNotFound, "requestKeyframe._0", ""},
        {R"({"ping":[]})", std::nullopt, DecodeKind::typeMismatch, "ping", ""},
        {R"([])", std::nullopt, DecodeKind::typeMismatch, "", ""},
        {R"("ping")", std::nullopt, DecodeKind::typeMismatch, "", ""},
        {R"({"ping":null})", std::nullopt, DecodeKind::valueNotFound, "ping", ""},
        {R"({"ping":)", std::nullopt, DecodeKind::dataCorrupted, "", ""},
        {R"({"keyEvent":{"_0":{"keyCode":70000,"down":true,"modifiers":0}}})", std::nullopt, DecodeKind::dataCorrupted,
         "keyEvent._0.keyCode", ""},
        {R"({"keyEvent":{"_0":{"keyCode":12.5,"down":true,"modifiers":0}}})", std::nullopt, DecodeKind::dataCorrupted,
         "keyEvent._0.keyCode", ""},
        {R"({"keyEvent":{"_0":{"keyCode":1,"down":"yes","modifiers":0}}})", std::nullopt, DecodeKind::typeMismatch,
         "keyEvent._0.down", ""},
        {R"({"mouseMove":{"_0":{"x":null,"y":1}}})", std::nullopt, DecodeKind::valueNotFound, "mouseMove._0.x", ""},
        {R"({"pencilGesture":{"_0":{"kind":"doubleTap","action":"zoom"}}})", std::nullopt, DecodeKind::dataCorrupted,
         "pencilGesture._0.action", ""},
        {R"({"pencilGesture":{"_0":{"kind":"tripleTap","action":"escape"}}})", std::nullopt, DecodeKind::dataCorrupted,
         "pencilGesture._0.kind", ""},
        {R"({"qualityMode":{"_0":{"mode":"ultra"}}})", std::nullopt, DecodeKind::dataCorrupted, "qualityMode._0.mode", ""},
        {R"({"selectDisplay":{"_0":{"id":4294967296}}})", std::nullopt, DecodeKind::dataCorrupted, "selectDisplay._0.id",
         ""},
        {R"({"sessionModeRequest":{"_0":{"requestId":"r","targetMode":"watch"}}})", std::nullopt,
         DecodeKind::dataCorrupted, "sessionModeRequest._0.targetMode", ""},
        {R"({"hostAction":{"_0":{"action":"reboot","requestId":"r"}}})", std::nullopt, DecodeKind::dataCorrupted,
         "hostAction._0.action", ""},
        {R"({"fileStart":{"_0":{"id":"u","name":"n","size":1,"mime":"m"}}})", std::nullopt, DecodeKind::keyNotFound,
         "fileStart._0.resumeOffset", ""},
        {R"({"zorvAIHttpRequest":{"_0":{"requestId":"a","method":"GET","path":"/"}}})", std::nullopt,
         DecodeKind::keyNotFound, "zorvAIHttpRequest._0.headers", ""},
        {R"({"zorvAIWsFrame":{"_0":{"socketId":"s","opcode":"ping","base64":""}}})", std::nullopt,
         DecodeKind::dataCorrupted, "zorvAIWsFrame._0.opcode", ""},
        {R"({"sessionCapabilities":{"_0":{"sharedClipboardText":true,"canDisableSharedClipboard":false,
            "canSendSecureAttention":false,"canOpenForceQuitApps":true,"canLockScreen":true}}})",
         std::nullopt, DecodeKind::keyNotFound, "sessionCapabilities._0.canLogOutUser", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = wire::decodeJson<ControlMessage>(c.json);
        if (c.caseName) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->caseName(), *c.caseName);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << r.error();
        EXPECT_EQ(r.error().pathText(), c.path);
        if (!c.description.empty()) {
            EXPECT_EQ(r.error().description, c.description);
        }
    }
}

TEST(ControlMessage, OptionalFieldsAndEmptyPayloads) {
    auto request = wire::decodeJson<ControlMessage>(
        R"({"zorvAIHttpRequest":{"_0":{"requestId":"a","method":"GET","path":"/","headers":{}}}})");
    ASSERT_TRUE(request) << request.error();
    ASSERT_TRUE(request->as<ControlMessage::ZorvAIHttpRequest>());
    EXPECT_FALSE(request->as<ControlMessage::ZorvAIHttpRequest>()->bodyBase64);

    auto hint = wire::decodeJson<ControlMessage>(R"({"cursorHint":{"_0":{"x":0,"y":1,"visible":false,"textInputFocused":null}}})");
    ASSERT_TRUE(hint) << hint.error();
    EXPECT_EQ(*hint, ControlMessage(ControlMessage::CursorHint{0, 1, false, std::nullopt}));

    auto result = wire::decodeJson<ControlMessage>(
        R"({"hostActionResult":{"_0":{"requestId":"r","action":"lockScreen","accepted":true}}})");
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->as<ControlMessage::HostActionResult>()->status);

    auto error = wire::decodeJson<ControlMessage>(R"({"zorvAIWsError":{"_0":{"socketId":"s","message":"m"}}})");
    ASSERT_TRUE(error);
    EXPECT_EQ(encoded(*error), R"({"zorvAIWsError":{"_0":{"message":"m","socketId":"s"}}})");

    EXPECT_EQ(encoded(ControlMessage::RequestKeyframe{}), R"({"requestKeyframe":{"_0":{}}})");
    EXPECT_EQ(ControlMessage(ControlMessage::RequestKeyframe{}), ControlMessage(ControlMessage::RequestKeyframe{}));
    EXPECT_NE(ControlMessage(ControlMessage::RequestKeyframe{}), ControlMessage(ControlMessage::AnnotationClear{}));
    EXPECT_EQ(encoded(ControlMessage::MouseMove{0.5, 0.25, std::nullopt, std::nullopt}),
              R"({"mouseMove":{"_0":{"x":0.5,"y":0.25}}})");
}

// A listing decodes whole, like every message: one entry that breaks a rule (a required key missing
// or null, a value of the wrong type, a size that is not a 64-bit integer) fails the whole message,
// whatever the entries beside it.
TEST(ControlMessage, AListingWithOneBadEntryFailsWhole) {
    const std::string good = R"({"name":"a","path":"/h/a","isDirectory":false,"sizeBytes":1})";
    auto listing = [&](const std::string& second) {
        return R"({"fsListResponse":{"_0":{"requestId":"fs_1","path":"/h","entries":[)" + good + "," +
               second + "]}}}";
    };
    const std::string at = "fsListResponse._0.entries[1]";
    const struct {
        std::string entry;
        DecodeKind kind;
        std::string path;
    } cases[] = {
        {R"("b")", DecodeKind::typeMismatch, at},
        {R"(null)", DecodeKind::valueNotFound, at},
        {R"({"path":"/h/b","isDirectory":false})", DecodeKind::keyNotFound, at + ".name"},
        {R"({"name":null,"path":"/h/b","isDirectory":false})", DecodeKind::valueNotFound, at + ".name"},
        {R"({"name":"b","isDirectory":false})", DecodeKind::keyNotFound, at + ".path"},
        {R"({"name":"b","path":null,"isDirectory":false})", DecodeKind::valueNotFound, at + ".path"},
        {R"({"name":"b","path":"/h/b"})", DecodeKind::keyNotFound, at + ".isDirectory"},
        {R"({"name":"b","path":"/h/b","isDirectory":null})", DecodeKind::valueNotFound, at + ".isDirectory"},
        {R"({"name":42,"path":"/h/b","isDirectory":false})", DecodeKind::typeMismatch, at + ".name"},
        {R"({"name":"b","path":["/h/b"],"isDirectory":false})", DecodeKind::typeMismatch, at + ".path"},
        {R"({"name":"b","path":"/h/b","isDirectory":"false"})", DecodeKind::typeMismatch,
         at + ".isDirectory"},
        {R"({"name":"b","path":"/h/b","isDirectory":0})", DecodeKind::typeMismatch, at + ".isDirectory"},
        {R"({"name":"b","path":"/h/b","isDirectory":false,"sizeBytes":12.5})", DecodeKind::dataCorrupted,
         at + ".sizeBytes"},
        {R"({"name":"b","path":"/h/b","isDirectory":false,"sizeBytes":9223372036854775808})",
         DecodeKind::dataCorrupted, at + ".sizeBytes"},
        {R"({"name":"b","path":"/h/b","isDirectory":false,"sizeBytes":-9223372036854775809})",
         DecodeKind::dataCorrupted, at + ".sizeBytes"},
        {R"({"name":"b","path":"/h/b","isDirectory":false,"sizeBytes":1e3})", DecodeKind::dataCorrupted,
         at + ".sizeBytes"},
        {R"({"name":"b","path":"/h/b","isDirectory":false,"sizeBytes":"1e3"})", DecodeKind::typeMismatch,
         at + ".sizeBytes"},
        {R"({"name":"b","path":"/h/b","isDirectory":false,"modifiedAt":"today"})", DecodeKind::typeMismatch,
         at + ".modifiedAt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        auto r = wire::decodeJson<ControlMessage>(listing(c.entry));
        if (r) {
            ADD_FAILURE() << "decoded, with " << r->as<ControlMessage::FsListResponse>()->entries.size()
                          << " entries";
            continue;
        }
        EXPECT_EQ(r.error().kind, c.kind) << r.error();
        EXPECT_EQ(r.error().pathText(), c.path);
    }
    // The edges that fit, and an absent size written as null.
    const std::pair<std::string, std::optional<std::int64_t>> sizes[] = {
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"null", std::nullopt},
    };
    for (const auto& [text, size] : sizes) {
        SCOPED_TRACE(text);
        auto r = wire::decodeJson<ControlMessage>(
            listing(R"({"name":"b","path":"/h/b","isDirectory":false,"sizeBytes":)" + text + "}"));
        ASSERT_TRUE(r) << r.error();
        const auto* response = r->as<ControlMessage::FsListResponse>();
        ASSERT_NE(response, nullptr);
        ASSERT_EQ(response->entries.size(), 2u);
        EXPECT_EQ(response->entries[1].sizeBytes, size);
    }
}

TEST(ControlMessage, NonFiniteValuesNeitherEncodeNorCompareEqual) {
    const ControlMessage m = ControlMessage::MouseMove{std::nan(""), 0, std::nullopt, std::nullopt};
    EXPECT_FALSE(wire::encodeJson(m));
    EXPECT_FALSE(m == m);
    const ControlMessage inf = ControlMessage::Scroll{std::numeric_limits<double>::infinity(), 0};
    EXPECT_FALSE(wire::encodeJson(inf));
}

}  // namespace
}  // namespace zorv
