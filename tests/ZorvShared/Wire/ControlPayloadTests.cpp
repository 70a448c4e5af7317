#include <cmath>

#include <gtest/gtest.h>

#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {
namespace {

template <class T>
std::string json(const T& v) {
    auto text = wire::encodeJson(v);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

TEST(SessionCapabilities, ReadyMadeDescriptions) {
    using Caps = ControlMessage::SessionCapabilities;
    EXPECT_EQ(json(Caps::unsupported()),
              R"({"canDisableSharedClipboard":false,"canLockScreen":false,"canLogOutUser":false,)"
              R"("canOpenForceQuitApps":false,"canSendSecureAttention":false,"sharedClipboardText":false})");
    EXPECT_EQ(json(Caps::macZorvHost()),
              R"({"actionResultStatuses":true,"canDisableSharedClipboard":false,"canLockScreen":true,)"
              R"("canLogOutUser":false,"canOpenForceQuitApps":true,"canSendSecureAttention":false,)"
              R"("controlProtocolRevision":2,"disconnectActions":["none","lockScreen"],"screenshot":{"clientLocal":true,)"
              R"("hostMediated":false,"policy":"allowed"},"sessionEventAudit":true,"sessionModes":{"controlPolicy":)"
              R"("trustedAutoGrant","current":"control","initial":"control","supported":["observe","control"]},)"
              R"("sharedClipboardText":true})");
    Caps windows = Caps::macZorvHost();
    windows.canLockScreen = false;
    windows.disconnectActions = std::vector{ControlMessage::DisconnectAction::none};
    EXPECT_EQ(Caps::windowsZorvHost(), windows);

    const auto modes = ControlMessage::SessionModeCapabilities::trustedAutoGrant(ControlMessage::SessionMode::control,
                                                                                  ControlMessage::SessionMode::observe);
    EXPECT_EQ(json(modes), R"({"controlPolicy":"trustedAutoGrant","current":"observe","initial":"control",)"
                           R"("supported":["observe","control"]})");
    EXPECT_EQ(allCases<ControlMessage::SessionMode>().size(), 2u);
    EXPECT_EQ(allCases<ControlMessage::DisconnectAction>()[1], ControlMessage::DisconnectAction::lockScreen);

    auto minimal = wire::decodeJson<Caps>(R"({"sharedClipboardText":true,"canDisableSharedClipboard":false,)"
                                       R"("canSendSecureAttention":false,"canOpenForceQuitApps":true,)"
                                       R"("canLockScreen":true,"canLogOutUser":false})");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_FALSE(minimal->sessionModes);
    EXPECT_FALSE(minimal->screenshot);
}

TEST(ZorvAIProviderInfo, DefaultsApplyOnlyWhenDecoding) {
    using Info = ControlMessage::ZorvAIProviderInfo;
    auto bare = wire::decodeJson<ControlMessage>(R"({"zorvAIProviderInfo":{"_0":{"webPath":"/","authHeader":{"none":{}}}}})");
    ASSERT_TRUE(bare) << bare.error();
    const Info* info = bare->as<Info>();
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (Info{std::nullopt, std::nullopt, "/", std::nullopt, Info::AuthHeader::none(), std::nullopt,
                           std::nullopt, true}));

    auto nullFlag = wire::decodeJson<Info>(R"({"webPath":"/","authHeader":{"bearer":{}},"webRenderable":null})");
    ASSERT_TRUE(nullFlag);
    EXPECT_TRUE(nullFlag->webRenderable);
    auto falseFlag = wire::decodeJson<Info>(R"({"webPath":"/","authHeader":{"bearer":{}},"webRenderable":false})");
    ASSERT_TRUE(falseFlag);
    EXPECT_FALSE(falseFlag->webRenderable);

    auto provider = wire::decodeJson<Info::AvailableProvider>(R"({"id":"claw","displayName":"OpenClaw"})");
    ASSERT_TRUE(provider) << provider.error();
    EXPECT_TRUE(provider->installed);
    EXPECT_FALSE(provider->selected);
    EXPECT_EQ(json(*provider), R"({"displayName":"OpenClaw","id":"claw","installed":true,"selected":false})");

    for (const char* missing : {R"({"authHeader":{"none":{}}})", R"({"webPath":"/"})"}) {
        SCOPED_TRACE(missing);
        auto r = wire::decodeJson<Info>(missing);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, wire::DecodeError::Kind::keyNotFound);
    }
}

TEST(ZorvAIProviderInfo, AuthHeaderCases) {
    using Auth = ControlMessage::ZorvAIProviderInfo::AuthHeader;
    const std::pair<Auth, const char*> forms[] = {
        {Auth::bearer(), R"({"bearer":{}})"},
        {Auth::header("X-Hermes-Session-Token"), R"({"header":{"name":"X-Hermes-Session-Token"}})"},
        {Auth::basic(), R"({"basic":{}})"},
        {Auth::cookie("sid"), R"({"cookie":{"name":"sid"}})"},
        {Auth::none(), R"({"none":{}})"},
    };
    for (const auto& [auth, text] : forms) {
        SCOPED_TRACE(text);
        EXPECT_EQ(json(auth), text);
        auto back = wire::decodeJson<Auth>(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, auth);
    }
    EXPECT_EQ(Auth::cookie("sid").kind(), Auth::Case::cookie);
    EXPECT_EQ(Auth::cookie("sid").name(), "sid");
    EXPECT_NE(Auth::header("a"), Auth::cookie("a"));
    EXPECT_NE(Auth::header("a"), Auth::header("b"));
    EXPECT_FALSE(Auth::bearer().name());

    auto extra = wire::decodeJson<Auth>(R"({"bearer":{"x":1}})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, Auth::bearer());
    for (const char* bad : {R"({})", R"({"bearer":{},"none":{}})", R"({"queryParam":{"name":"token"}})"}) {
        SCOPED_TRACE(bad);
        auto r = wire::decodeJson<Auth>(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, wire::DecodeError::Kind::typeMismatch);
        EXPECT_EQ(r.error().description, "Invalid number of keys found, expected one.");
    }
    auto noName = wire::decodeJson<Auth>(R"({"header":{}})");
    ASSERT_FALSE(noName);
    EXPECT_EQ(noName.error().kind, wire::DecodeError::Kind::keyNotFound);
}

TEST(ResolutionChange, Normalising) {
    using R = ControlMessage::ResolutionChange;
    using N = control::NormalisedResolution;
    EXPECT_FALSE((R{319, 600, 1}.normalised()));
    EXPECT_FALSE((R{8193, 600, 1}.normalised()));
    EXPECT_FALSE((R{1000, 239, 1}.normalised()));
    EXPECT_FALSE((R{1000, 8193, 1}.normalised()));
    EXPECT_EQ((R{320, 240, 0.5}.normalised()), (N{320, 240, 1}));
    EXPECT_EQ((R{8192, 8192, std::nan("")}.normalised()), (N{8192, 8192, 1}));
    EXPECT_EQ((R{2561, 1601, 2}.normalised()), (N{1280, 800, 2}));

    const N inForce{1000, 600, 2};
    EXPECT_FALSE((R{2000, 1200, 2}.shouldReplace(inForce)));
    EXPECT_FALSE((R{2000, 1200, 2.005}.shouldReplace(inForce)));  // 997 points, but within 199 pixels
    EXPECT_TRUE((R{2300, 1200, 2}.shouldReplace(inForce)));
    EXPECT_TRUE((R{2000, 1400, 2}.shouldReplace(inForce)));
    EXPECT_FALSE((R{2199, 1399, 2}.shouldReplace(inForce)));
    EXPECT_TRUE((R{2000, 1200, 2}.shouldReplace(std::nullopt)));
    EXPECT_FALSE((R{100, 1200, 2}.shouldReplace(std::nullopt)));
}

TEST(FileTransferRules, ChunkNumbering) {
    using FileStart = ControlMessage::FileStart;
    EXPECT_EQ((FileStart{"u", "n", 1, "m", 0}.firstChunkSeq()), 0);
    EXPECT_EQ((FileStart{"u", "n", 1, "m", 0}.seqBeforeFirstChunk()), -1);
    EXPECT_EQ((FileStart{"u", "n", 1, "m", 32000}.firstChunkSeq()), 2);
    EXPECT_EQ((FileStart{"u", "n", 1, "m", 32000}.seqBeforeFirstChunk()), 1);
    EXPECT_EQ((FileStart{"u", "n", 1, "m", 15999}.firstChunkSeq()), 0);

    using FsRead = ControlMessage::FsRead;
    EXPECT_EQ((FsRead{"r", "p", std::nullopt}.startOffset()), 0);
    EXPECT_EQ((FsRead{"r", "p", -5}.startOffset()), 0);
    EXPECT_EQ((FsRead{"r", "p", 32000}.startOffset()), 32000);
    EXPECT_EQ((FsRead{"r", "p", 32000}.firstChunkSeq()), 2);
}

TEST(FileTransferRules, ReceivedFileNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"a/b:c", "b_c"},
        {"../../etc/passwd", "passwd"},
        {"dir/", "dir"},
        {"/", "_"},
        {"", "Untitled"},
        {"     ", "Untitled"},
        {"..", "Untitled"},
        {" . ", "Untitled"},
        {"  name.txt \xE2\x80\x83", "name.txt"},    // em space trimmed
        {"tab\there", "tab_here"},
        {"line\n", "line_"},                        // a line break is a control character first
        {"bad\xFFutf8", "bad_utf8"},
        {"bell\x07\xC2\x85", "bell__"},               // C0 and C1 controls
        // Bidirectional marks, embeddings, overrides and isolates are dropped: the name reads as stored.
        {"report\xE2\x80\xAE" "fdp.exe", "reportfdp.exe"},  // U+202E RIGHT-TO-LEFT OVERRIDE
        {"\xE2\x80\x8F" "a" "\xE2\x80\xAA" "b" "\xE2\x81\xA6" "c" "\xE2\x81\xA9\xD8\x9C.txt", "abc.txt"},  // RLM LRE LRI PDI ALM
        {"\xE2\x80\xAE", "Untitled"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(control::cleanedReceivedFileName(in), out);
    }
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";
    EXPECT_EQ(control::cleanedReceivedFileName(longName), longName.substr(0, 360));

    EXPECT_EQ(control::numberedFileName("report.pdf", 1), "report (1).pdf");
    EXPECT_EQ(control::numberedFileName("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(control::numberedFileName("notes", 3), "notes (3)");
    EXPECT_EQ(control::numberedFileName(".profile", 1), ".profile (1)");
}

TEST(FileSystemRules, RequestedPaths) {
    const std::string home = "/home/ann";
    const std::pair<std::string, std::string> cases[] = {
        {"", "/home/ann"},
        {"  ~ \n", "/home/ann"},
        {"~/Documents", "/home/ann/Documents"},
        {"/etc", "/etc"},
        {"../", "/home/ann/../"},
        {"Music/a.mp3", "/home/ann/Music/a.mp3"},
        {"~other", "/home/ann/~other"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(control::requestedPathOnHost(in, home), out);
    }
    EXPECT_TRUE(control::isSameOrInside("/home/ann", "/home/ann"));
    EXPECT_TRUE(control::isSameOrInside("/home/ann/x", "/home/ann/"));
    EXPECT_FALSE(control::isSameOrInside("/home/anna", "/home/ann"));
    EXPECT_FALSE(control::isSameOrInside("/home", "/home/ann"));
    EXPECT_TRUE(control::isSameOrInside("/etc", "/"));

    EXPECT_EQ(control::lastPathComponent("/home/ann/big.iso"), "big.iso");
    EXPECT_EQ(control::lastPathComponent("~/Music/"), "Music");
    EXPECT_EQ(control::lastPathComponent("name"), "name");
    EXPECT_EQ(control::lastPathComponent("//"), "/");
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(ControlMessage, ObserveModeGate) {
    const ControlMessage gated[] = {
        ControlMessage::MouseMove{}, ControlMessage::KeyEvent{}, ControlMessage::Clipboard{},
        ControlMessage::HostAction{}, ControlMessage::FileChunk{}, ControlMessage::FsRead{},
        ControlMessage::AnnotationClear{}, ControlMessage::NotificationsEnable{},
    };
    const ControlMessage handled[] = {
        ControlMessage::SessionModeRequest{}, ControlMessage::FileRelayRequest{}, ControlMessage::Ping{},
        ControlMessage::RequestKeyframe{}, ControlMessage::CurtainMode{}, ControlMessage::TransferCapabilities{},
        ControlMessage::ZorvAIHttpRequest{},
    };
    for (const auto& m : gated) EXPECT_TRUE(m.isDroppedInObserveMode()) << m;
    for (const auto& m : handled) EXPECT_FALSE(m.isDroppedInObserveMode()) << m;
}

TEST(ZorvAITunnel, MediaTypes) {
    EXPECT_EQ(control::zorvAIMediaMimeType("png"), "image/png");
    EXPECT_EQ(control::zorvAIMediaMimeType("JPEG"), "image/jpeg");
    EXPECT_EQ(control::zorvAIMediaMimeType("m4a"), "audio/mp4");
    EXPECT_EQ(control::zorvAIMediaMimeType("aif"), "audio/aiff");
    EXPECT_EQ(control::zorvAIMediaMimeType("mov"), "video/quicktime");
    EXPECT_FALSE(control::zorvAIMediaMimeType("txt"));
    EXPECT_FALSE(control::zorvAIMediaMimeType(""));
    EXPECT_FALSE(control::zorvAIMediaMimeType("pngx"));
}

}  // namespace
}  // namespace zorv
