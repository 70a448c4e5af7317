#include <gtest/gtest.h>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/DesignSystem/DeviceStateVocabulary.hpp"
#include "ZorvShared/DesignSystem/LiveConnectionStatus.hpp"
#include "ZorvShared/Wire/Coding.hpp"

namespace zorv {
namespace {

RGBColor rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

TEST(DesignTokens, HexParserTable) {
    const struct {
        const char* text;
        RGBColor expected;
    } cases[] = {
        {"#2563EB", rgb(0x25, 0x63, 0xEB)},   {"2563EB", rgb(0x25, 0x63, 0xEB)},
        {"##2563EB#", rgb(0x25, 0x63, 0xEB)}, {"#2563eb", rgb(0x25, 0x63, 0xEB)},
        {"#FFF", rgb(0, 0x0F, 0xFF)},         {"#12345678", rgb(0x34, 0x56, 0x78)},
        {"#123456789", rgb(0, 0, 0)},         {"", rgb(0, 0, 0)},
        {"#", rgb(0, 0, 0)},                  {" #2563EB", rgb(0, 0, 0)},
        {"#2563EG", rgb(0, 0, 0)},            {"-1", rgb(0, 0, 0)},
        {"+2563EB", rgb(0x25, 0x63, 0xEB)},   {"-0", rgb(0, 0, 0)},
        {"#25#63EB", rgb(0, 0, 0)},           {"#FFFFFFFF", rgb(0xFF, 0xFF, 0xFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RGBColor::fromHex(c.text), c.expected);
    }
}

TEST(DesignTokens, ColorTokensCarryTheirTwoValues) {
    ASSERT_EQ(allCases<ZorvColorToken>().size(), 12u);
    EXPECT_EQ(lightHex(ZorvColorToken::canvas), "#F7F8FA");
    EXPECT_EQ(darkHex(ZorvColorToken::canvas), "#0B0D10");
    EXPECT_EQ(lightHex(ZorvColorToken::accent), "#2563EB");
    EXPECT_EQ(darkHex(ZorvColorToken::accent), "#60A5FA");
    EXPECT_EQ(lightHex(ZorvColorToken::offline), darkHex(ZorvColorToken::offline));
    EXPECT_EQ(color(ZorvColorToken::accent).resolve(Appearance::dark), rgb(0x60, 0xA5, 0xFA));
    EXPECT_EQ(color(ZorvColorToken::accent).resolve(Appearance::light), rgb(0x25, 0x63, 0xEB));
    EXPECT_EQ(color(ZorvColorToken::accent).resolve(bestMatchAppearance("HighContrast")), rgb(0x25, 0x63, 0xEB));
    EXPECT_EQ(bestMatchAppearance("darkAqua"), Appearance::dark);
    EXPECT_EQ(ZorvColors::contrastSafeAccentColor().dark, rgb(0x1D, 0x4E, 0xD8));
    EXPECT_EQ(ZorvColors::disabledFillColor().light, rgb(0xB8, 0xBF, 0xC9));
    for (auto t : allCases<ZorvColorToken>()) {
        SCOPED_TRACE(enumName(t));
        EXPECT_EQ(lightHex(t).size(), 7u);
        EXPECT_EQ(darkHex(t).size(), 7u);
    }
    EXPECT_FALSE(enumFromString<ZorvColorToken>("Accent"));
    EXPECT_EQ(enumFromString<ZorvColorToken>("accent"), ZorvColorToken::accent);
}

TEST(DesignTokens, ToneMapsToTokenAndSymbol) {
    const struct {
        ZorvStatusTone tone;
        ZorvColorToken token;
        const char* symbol;
    } cases[] = {
        {ZorvStatusTone::neutral, ZorvColorToken::textSecondary, "circle"},
        {ZorvStatusTone::accent, ZorvColorToken::accent, "bolt.fill"},
        {ZorvStatusTone::success, ZorvColorToken::success, "checkmark.circle.fill"},
        {ZorvStatusTone::warning, ZorvColorToken::warning, "exclamationmark.triangle.fill"},
        {ZorvStatusTone::danger, ZorvColorToken::danger, "xmark.octagon.fill"},
        {ZorvStatusTone::info, ZorvColorToken::info, "info.circle.fill"},
        {ZorvStatusTone::offline, ZorvColorToken::offline, "minus.circle.fill"},
    };
    ASSERT_EQ(allCases<ZorvStatusTone>().size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(enumName(c.tone));
        EXPECT_EQ(token(c.tone), c.token);
        EXPECT_EQ(systemImage(c.tone).str(), c.symbol);
    }
}

TEST(DesignTokens, ScaleAndCopy) {
    EXPECT_EQ(ZorvSpacing::lg, 24);
    EXPECT_EQ(ZorvRadius::sm, 6);
    EXPECT_EQ(ZorvControlSize::touchHeight, 44);
    EXPECT_EQ(effectiveWeight(ZorvTypography::cardTitle), FontWeight::bold);
    EXPECT_EQ(effectiveWeight(ZorvTypography::badge), FontWeight::semibold);
    EXPECT_EQ(ZorvProductCopy::serverMenuLabel, "Zorv server\xE2\x80\xA6");  // 12 characters, last U+2026
}

TEST(DeviceStateVocabulary, PresenceTable) {
    const struct {
        DevicePresenceState state;
        const char* raw;
        const char* label;
        ZorvStatusTone tone;
        const char* symbol;
        const char* spoken;
    } cases[] = {
        {DevicePresenceState::online, "online", "Online", ZorvStatusTone::success, "circle.fill",
         "Mac is online and ready to connect"},
        {DevicePresenceState::asleep, "asleep", "Asleep", ZorvStatusTone::warning, "moon.fill",
         "Mac is asleep. Wake it to connect."},
        {DevicePresenceState::offline, "offline", "Host is offline", ZorvStatusTone::offline, "circle",
         "Mac is offline"},
        {DevicePresenceState::missingGrant, "missing-grant", "Action Required", ZorvStatusTone::danger,
         "exclamationmark.shield.fill", "Mac needs permissions granted"},
        {DevicePresenceState::unreachable, "unreachable", "Unreachable", ZorvStatusTone::warning,
         "exclamationmark.triangle.fill", "Mac is unreachable. Check network."},
    };
    ASSERT_EQ(allCases<DevicePresenceState>().size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(enumName(c.state), c.raw);
        EXPECT_EQ(label(c.state), c.label);
        EXPECT_EQ(tone(c.state), c.tone);
        EXPECT_EQ(systemImage(c.state).str(), c.symbol);
        EXPECT_EQ(accessibilityLabel(c.state, "Mac"), c.spoken);
        EXPECT_EQ(wire::decodeJson<DevicePresenceState>(std::string("\"") + c.raw + "\"").value(), c.state);
    }
    EXPECT_EQ(accessibilityLabel(DevicePresenceState::offline, ""), " is offline");
    EXPECT_FALSE(wire::decodeJson<DevicePresenceState>("\"missingGrant\"").ok());
    EXPECT_EQ(wire::encodeJson(DevicePresenceState::missingGrant).value(), "\"missing-grant\"");
    struct FakeDevice {
        bool online;
    };
    EXPECT_EQ(presenceState(FakeDevice{false}), DevicePresenceState::offline);
    EXPECT_EQ(presenceState(FakeDevice{true}), DevicePresenceState::online);
}

TEST(DeviceStateVocabulary, TrustTable) {
    const struct {
        DeviceTrustState state;
        const char* raw;
        const char* label;
        ZorvStatusTone tone;
        const char* symbol;
    } cases[] = {
        {DeviceTrustState::trusted, "trusted", "Trusted device", ZorvStatusTone::success, "checkmark.shield"},
        {DeviceTrustState::untrusted, "untrusted", "New device \xE2\x80\x94 verify to trust", ZorvStatusTone::warning,
         "questionmark.shield"},
        {DeviceTrustState::revoked, "revoked", "Trust revoked \xE2\x80\x94 re-verify to restore",
         ZorvStatusTone::danger, "xmark.shield"},
        {DeviceTrustState::pendingVerification, "pending-verification", "Verifying device...", ZorvStatusTone::info,
         "arrow.clockwise.shield"},
    };
    ASSERT_EQ(allCases<DeviceTrustState>().size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(enumName(c.state), c.raw);
        EXPECT_EQ(label(c.state), c.label);
        EXPECT_EQ(tone(c.state), c.tone);
        EXPECT_EQ(systemImage(c.state).str(), c.symbol);
    }
    EXPECT_FALSE(wire::decodeJson<DeviceTrustState>("\"pendingVerification\"").ok());
    EXPECT_EQ(wire::decodeJson<DeviceTrustState>("\"pending-verification\"").value(),
              DeviceTrustState::pendingVerification);
    EXPECT_EQ(taxonomyTrustState(DeviceTrustStatus::pending), DeviceTrustState::untrusted);
    EXPECT_EQ(taxonomyTrustState(DeviceTrustStatus::trusted), DeviceTrustState::trusted);
    EXPECT_EQ(taxonomyTrustState(DeviceTrustStatus::blocked), DeviceTrustState::revoked);
}

TEST(DeviceStateVocabulary, HostDiagnostics) {
    for (auto s : allCases<HostDiagnosticState>()) {
        SCOPED_TRACE(enumName(s));
        const bool done = s == HostDiagnosticState::allGrantsPresent;
        EXPECT_EQ(recoveryAction(s), done ? "Done" : "Open the desktop's settings");
        EXPECT_EQ(tone(s), done ? ZorvStatusTone::success : ZorvStatusTone::danger);
        EXPECT_EQ(settingsDeepLink(s).has_value(), !done);
    }
    EXPECT_EQ(enumName(HostDiagnosticState::screenRecordingMissing), "screen-recording-missing");
    // A title names a grant in the title's own capitals.
    EXPECT_EQ(recoveryTitle(HostDiagnosticState::screenRecordingMissing), "Screen Capture Required");
    EXPECT_EQ(recoveryTitle(HostDiagnosticState::accessibilityMissing), "Input Control Required");
    EXPECT_EQ(recoveryTitle(HostDiagnosticState::inputMonitoringMissing), "Input Monitoring Required");
    EXPECT_EQ(recoveryBody(HostDiagnosticState::screenRecordingMissing),
              "Zorv needs permission to capture your computer's screen. This is required for remote access.");
    EXPECT_EQ(*settingsDeepLink(HostDiagnosticState::inputMonitoringMissing),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent");
}

TEST(LiveConnectionStatus, Table) {
    const struct {
        LiveConnectionState state;
        const char* label;
        ZorvStatusTone tone;
        const char* symbol;
        bool connected;
        const char* spoken;
    } cases[] = {
        {LiveConnectionState::disconnected(), "Offline", ZorvStatusTone::offline, "minus.circle.fill", false,
         "Live status, offline"},
        {LiveConnectionState::connecting(), "Connecting", ZorvStatusTone::info, "arrow.triangle.2.circlepath", false,
         "Live status, connecting"},
        {LiveConnectionState::connected(), "Connected", ZorvStatusTone::success, "circle.fill", true,
         "Live status, connected"},
        {LiveConnectionState::authRevoked(), "Auth revoked", ZorvStatusTone::danger, "lock.slash.fill", false,
         "Live status, auth revoked"},
        {LiveConnectionState::failed(""), "Connection failed", ZorvStatusTone::danger, "xmark.octagon.fill", false,
         "Live status, connection failed"},
        {LiveConnectionState::failed("socket closed"), "Connection failed", ZorvStatusTone::danger,
         "xmark.octagon.fill", false, "Live status, connection failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(liveStatusLabel(c.state), c.label);
        EXPECT_EQ(liveStatusTone(c.state), c.tone);
        EXPECT_EQ(liveStatusSystemImage(c.state).str(), c.symbol);
        EXPECT_EQ(liveStatusIsConnected(c.state), c.connected);
        EXPECT_EQ(liveStatusAccessibilityLabel(c.state), c.spoken);
    }
    EXPECT_EQ(liveStatusDetail(LiveConnectionState::failed("x")),
              "Zorv live connection failed. Check the Zorv server URL or network.");
    EXPECT_EQ(liveStatusDetail(LiveConnectionState::connected()), "Zorv live connection is active.");
    EXPECT_NE(LiveConnectionState::failed("a"), LiveConnectionState::failed("b"));
}

}  // namespace
}  // namespace zorv
