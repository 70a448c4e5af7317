// The credential file's outcomes and the relay's control frames.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "zorvhostd/ControlFrame.hpp"
#include "zorvhostd/DeviceCredential.hpp"
#include "zorvhostd/Log.hpp"
#include "zorvhostd/RelayConfig.hpp"
#include "zorvhostd/support/TestSupport.hpp"

namespace zorv::hostd {
namespace {

using test::TempDir;
using Kind = CredentialLoad::Kind;

// The program reads the credential where the build put it (a system daemon's state folder unless
// the build says otherwise), never a macOS folder.
TEST(DeviceCredential, TheDaemonReadsThePathOfItsBuild) {
    EXPECT_EQ(RelayConfig::builtIn().credentialPath, ZORVHOSTD_TEST_CREDENTIAL_PATH);
    EXPECT_EQ(RelayConfig{}.credentialPath, ZORVHOSTD_TEST_CREDENTIAL_PATH);
    EXPECT_EQ(std::string(builtInCredentialPath()).find("/Library/"), std::string::npos);
}

TEST(DeviceCredential, LoadOutcomes) {
    TempDir dir;
    const std::string path = dir.file("zorvhostd-token.json");
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file at all
        Kind kind;
        std::string reasonPrefix;
    };
    const std::vector<Case> cases = {
        {"valid with an extra member", R"({"deviceId":"D1","token":"T1","note":"x"})", Kind::present, ""},
        {"no file", std::nullopt, Kind::absent, ""},
        {"empty deviceId", R"({"deviceId":"","token":"T1"})", Kind::unreadable,
         "credential JSON missing deviceId/token"},
        {"empty token", R"({"deviceId":"D1","token":""})", Kind::unreadable,
         "credential JSON missing deviceId/token"},
        {"no deviceId member", R"({"token":"T1"})", Kind::unreadable, "credential JSON decode failed: "},
        {"token not a string", R"({"deviceId":"D1","token":7})", Kind::unreadable,
         "credential JSON decode failed: "},
        {"not an object", R"(["D1","T1"])", Kind::unreadable, "credential JSON decode failed: "},
        {"not JSON", "deviceId=D1", Kind::unreadable, "credential JSON decode failed: "},
        {"empty file", "", Kind::unreadable, "credential JSON decode failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        if (c.content) test::writeFile(path, *c.content);
        auto load = CredentialLoad::load(path);
        EXPECT_EQ(load.kind, c.kind);
        EXPECT_EQ(load.reason.substr(0, c.reasonPrefix.size()), c.reasonPrefix);
        if (c.kind == Kind::present) {
            EXPECT_EQ(load.credential.deviceId, "D1");
            EXPECT_EQ(load.credential.token.view(), "T1");
        }
    }
}

TEST(DeviceCredential, NonFilesAreUnreadable) {
    TempDir dir;
    const std::string folder = dir.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    auto load = CredentialLoad::load(folder);
    EXPECT_EQ(load.kind, Kind::unreadable);
    EXPECT_EQ(load.reason, "file present but unreadable at " + folder);

    // A FIFO would block a plain read forever; an oversized file is not a credential.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(CredentialLoad::load(fifo).reason, "file present but unreadable at " + fifo);
    const std::string big = dir.file("big.json");
    test::writeFile(big, std::string(200 * 1024, ' '));
    EXPECT_EQ(CredentialLoad::load(big).kind, Kind::unreadable);
}

// A path the file system cannot resolve counts as no credential yet, not as an unusable one.
TEST(DeviceCredential, UnresolvablePathsAreAbsent) {
    TempDir dir;
    const std::string a = dir.file("a");
    const std::string b = dir.file("b");
    ASSERT_EQ(::symlink(b.c_str(), a.c_str()), 0);
    ASSERT_EQ(::symlink(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(CredentialLoad::load(a).kind, Kind::absent);                                // ELOOP
    EXPECT_EQ(CredentialLoad::load(dir.file(std::string(300, 'x'))).kind, Kind::absent);  // ENAMETOOLONG
}

TEST(ControlFrame, EncodesCompactJSON) {
    auto json = [](const ControlFrame& f) { return nlohmann::json::parse(*f.jsonText()); };
    EXPECT_EQ(json({ControlFrame::Register{"D1"}}),
              nlohmann::json({{"type", "register"}, {"deviceId", "D1"}}));
    EXPECT_EQ(json({ControlFrame::Close{"S1", "bye"}}),
              nlohmann::json({{"type", "close"}, {"sessionId", "S1"}, {"reason", "bye"}}));
    EXPECT_EQ(json({ControlFrame::Close{"S1", std::nullopt}}),
              nlohmann::json({{"type", "close"}, {"sessionId", "S1"}}));
    EXPECT_EQ(ControlFrame{ControlFrame::Connect{"S1"}}.jsonText()->find(' '), std::string::npos);
    // Text that is not UTF-8 cannot be a JSON string: no frame rather than a crash.
    EXPECT_FALSE((ControlFrame{ControlFrame::Register{"\xff\xfe"}}.jsonText()));
}

TEST(ControlFrame, ParsesOnlyWellFormedFrames) {
    auto connect = ControlFrame::parse(R"({"type":"connect","sessionId":"S1","extra":1})");
    ASSERT_TRUE(connect);
    EXPECT_EQ(std::get<ControlFrame::Connect>(connect->value).sessionId, "S1");

    auto close = ControlFrame::parse(R"({"type":"close","sessionId":"S2","reason":"gone"})");
    ASSERT_TRUE(close);
    EXPECT_EQ(std::get<ControlFrame::Close>(close->value).reason, "gone");
    for (const char* text :
         {R"({"type":"close","sessionId":"S2"})", R"({"type":"close","sessionId":"S2","reason":5})",
          R"({"type":"close","sessionId":"S2","reason":null})"}) {
        SCOPED_TRACE(text);
        auto parsed = ControlFrame::parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(std::get<ControlFrame::Close>(parsed->value).reason);
    }
    EXPECT_TRUE(ControlFrame::parse(R"({"type":"register","deviceId":"D"})"));

    for (const char* text : {"", "not json", "[1,2]", R"("connect")", R"({"sessionId":"S1"})",
                             R"({"type":7})", R"({"type":"hello","sessionId":"S1"})", R"({"type":"connect"})",
                             R"({"type":"connect","sessionId":3})", R"({"type":"close"})",
                             R"({"type":"register"})", "{\"type\":\"connect\",\"sessionId\":\"\xff\"}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ControlFrame::parse(text));
    }
}

TEST(Log, StandardErrorLineIsPrefixedUTF8) {
    EXPECT_EQ(stderrText("network UP — host"), "[zorvhostd] network UP \xe2\x80\x94 host\n");
}

}  // namespace
}  // namespace zorv::hostd
