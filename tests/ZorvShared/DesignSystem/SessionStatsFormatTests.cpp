#include <gtest/gtest.h>

#include "ZorvShared/DesignSystem/SessionStatsFormat.hpp"

namespace zorv {
namespace {

using namespace SessionStatsFormat;

TEST(SessionStatsFormat, NumbersRoundHalfToEven) {
    const struct {
        std::optional<double> value;
        const char* unit;
        int digits;
        const char* text;
    } cases[] = {
        {23.6, "ms", 0, "24 ms"},        {0.5, "%", 2, "0.50 %"},        {2500, "kbps", 0, "2,500 kbps"},
        {29.97, "", 1, "30.0"},          {0, "%", 2, "0.00 %"},          {2.5, "ms", 0, "2 ms"},
        {3.5, "ms", 0, "4 ms"},          {0.125, "%", 2, "0.12 %"},      {0.375, "%", 2, "0.38 %"},
        {1234567.25, "", 1, "1,234,567.2"}, {std::nullopt, "ms", 0, "Unknown"}, {-1500, "", 0, "-1,500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format(c.value, c.unit, c.digits), c.text);
    }
    NumberFormatLocale german{",", ".", 3, "-"};
    EXPECT_EQ(format(2500.5, "kbps", 1, german), "2.500,5 kbps");
}

TEST(SessionStatsFormat, Bytes) {
    const struct {
        std::int64_t n;
        const char* text;
    } cases[] = {
        {0, "0 B"},          {-5, "-5 B"},          {999, "999 B"},        {1000, "1.0 KB"},
        {1536, "1.5 KB"},    {999'999, "1,000.0 KB"}, {1'000'000, "1.0 MB"}, {12'000'000, "12.0 MB"},
        {1'000'000'000, "1.0 GB"}, {-5000, "-5000 B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatBytes(c.n), c.text);
    }
}

TEST(SessionStatsFormat, RowsWithoutAndWithASample) {
    const auto empty = SessionStatsFormat::rows(std::nullopt);
    const char* expected[] = {"Gathering", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "No"};
    const char* labels[] = {"Path", "RTT", "Loss", "Bitrate", "FPS", "Codec", "Resolution", "Relay"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(empty[i].label, labels[i]);
        EXPECT_EQ(empty[i].value, expected[i]);
    }
    EXPECT_FALSE(showsTurnRelay(std::nullopt));

    StatsOverlaySample s;
    s.connectionPath = "relay udp";
    s.turnRelay = true;
    s.fps = 59.94;
    auto r = SessionStatsFormat::rows(s);
    EXPECT_TRUE(showsTurnRelay(s));
    EXPECT_EQ(r[7].value, "Yes  RX 0 B / TX 0 B");
    EXPECT_EQ(r[4].value, "59.9");
    s.relayBytesReceived = 1536;
    s.relayBytesSent = 12'000'000;
    EXPECT_EQ(relayBytesLabel(s), "Yes  RX 1.5 KB / TX 12.0 MB");
    s.turnRelay = false;
    EXPECT_EQ(SessionStatsFormat::rows(s)[7].value, "No");
    s.codec = "H264";
    EXPECT_EQ(SessionStatsFormat::rows(s)[5].value, "H264");
}

}  // namespace
}  // namespace zorv

#include "ZorvShared/DesignSystem/RecoveryPanelMessage.hpp"

namespace zorv {
namespace {

TEST(RecoveryPanelMessage, DisplayedRecoveryAction) {
    const struct {
        const char* action;
        const char* shown;
    } cases[] = {
        {"  Check the relay \n", "Check the relay"},
        {"", "Retry connection"},
        {" \t\n ", "Retry connection"},
        {"\xC2\xA0Retry now\xE2\x80\xA8", "Retry now"},
        {"Open  Settings", "Open  Settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        RecoveryPanelMessage m{"T", "D", c.action};
        EXPECT_EQ(m.displayedRecoveryAction(), c.shown);
    }
    RecoveryPanelMessage custom{"T", "D", " ", "Reconnect"};
    EXPECT_EQ(custom.displayedRecoveryAction(), "Reconnect");
}

}  // namespace
}  // namespace zorv
