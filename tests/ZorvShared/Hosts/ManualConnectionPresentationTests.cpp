#include <gtest/gtest.h>

#include "ZorvShared/Hosts/ManualConnectionPresentation.hpp"
#include "support/hosts/TestProfiles.hpp"

namespace zorv {
namespace {

namespace ManualRules = ManualConnectionPresentation;
using std::chrono::seconds;
const wire::Date kSavedNow = wire::Date(seconds(1'800'000'000));

ConnectionProfile manualProfile(std::string id, std::string name, ConnectionProfile::Kind kind, std::string host,
                                std::int64_t port) {
    ConnectionProfile p = testProfile(std::move(id), std::move(name), kind, std::move(host), port,
                                      kSavedNow - seconds(2 * 3600));
    p.username = "admin";
    return p;
}

TEST(ManualConnectionPresentation, Subtitles) {
    const auto ssh = manualProfile("s", "Build box", ConnectionProfile::Kind::ssh, "build.local", 22);
    EXPECT_EQ(ManualRules::cardSubtitle(ssh, false, kSavedNow), "build.local:22 \u00B7 SSH");
    EXPECT_EQ(ManualRules::rowSubtitle(ssh, false, kSavedNow), "build.local:22");
    // A connection that needs telling apart says when it was saved instead of the protocol.
    const std::string saved = ManualRules::relativeSavedLabel(ssh.updatedAt, kSavedNow);
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(ManualRules::cardSubtitle(ssh, true, kSavedNow), "build.local:22 \u00B7 saved " + saved);
    EXPECT_EQ(ManualRules::rowSubtitle(ssh, true, kSavedNow), "build.local:22 \u00B7 saved " + saved);
    const auto v6 = manualProfile("v", "Lab", ConnectionProfile::Kind::vnc, "fe80::1", 5900);
    EXPECT_EQ(ManualRules::endpoint(v6), "fe80::1:5900");
    // The user name is shown nowhere.
    for (const std::string& text : {ManualRules::cardSubtitle(ssh, true, kSavedNow), ManualRules::accessibilityLabel(ssh),
                                    ManualRules::accessibilityValue(ssh), ManualRules::rowSubtitle(ssh, true, kSavedNow)})
        EXPECT_EQ(text.find("admin"), std::string::npos) << text;
    EXPECT_EQ(ManualRules::accessibilityLabel(ssh), "Build box, SSH, build.local port 22");
    EXPECT_EQ(ManualRules::accessibilityValue(ssh), "build.local, port 22");
    EXPECT_EQ(ManualRules::moreAccessibilityLabel(ssh), "More actions for Build box");
}

TEST(ManualConnectionPresentation, RelativeSavedPhraseInEnglish) {
    const std::pair<long, const char*> rows[] = {
        {-2 * 3600, "2 hr. ago"}, {-3 * 86400, "3 days ago"}, {5 * 60, "in 5 min."}, {-40 * 86400, "1 mo. ago"}};
    for (const auto& [offset, text] : rows)
        EXPECT_EQ(ManualRules::relativeSavedLabel(kSavedNow + seconds(offset), kSavedNow, "en_US"), text) << offset;
}

TEST(ManualConnectionPresentation, DuplicateNames) {
    using K = ConnectionProfile::Kind;
    EXPECT_TRUE(ManualRules::duplicateNameProfileIDs({}).empty());
    const std::vector<ConnectionProfile> office = {manualProfile("1", "Office", K::rdp, "a", 3389),
                                                   manualProfile("2", "office", K::rdp, "b", 3389),
                                                   manualProfile("3", "Office", K::ssh, "a", 22)};
    EXPECT_EQ(ManualRules::duplicateNameProfileIDs(office), (std::set<std::string>{"1", "2"}));
    const std::vector<ConnectionProfile> spaced = {manualProfile("1", "Lab", K::vnc, "a", 5900),
                                                   manualProfile("2", "Lab ", K::vnc, "a", 5900)};
    EXPECT_TRUE(ManualRules::duplicateNameProfileIDs(spaced).empty());
    const std::vector<ConnectionProfile> unicode = {manualProfile("1", "B\u00DCRO", K::rdp, "a", 1),
                                                    manualProfile("2", "b\u00FCro", K::rdp, "b", 1)};
    EXPECT_EQ(ManualRules::duplicateNameProfileIDs(unicode).size(), 2u);
}

TEST(ManualConnectionPresentation, CardWidthsAndBandHeights) {
    struct Row {
        double given, kept;
        int band;
    };
    const Row rows[] = {{200, 236, 133}, {300, 260, 146}, {248, 248, 140}, {240, 240, 135}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        EXPECT_EQ(ManualRules::clampedCardWidth(row.given), row.kept);
        EXPECT_EQ(ManualRules::previewBandHeight(ManualRules::clampedCardWidth(row.given)), row.band);
    }
}

}  // namespace
}  // namespace zorv
