#pragma once
// The statistics overlay's figures as text: numbers with a fixed count of decimals rounded to the
// nearest (ties to even) in the user's number format, byte counts in decimal units, and the eight
// labelled rows of one sample.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

// The parts of a locale that number formatting needs; the views fill it from the user's locale.
struct NumberFormatLocale {
    std::string decimalSeparator = ".";
    std::string groupSeparator = ",";
    int groupSize = 3;  // 0: no grouping
    std::string minusSign = "-";
};

// One statistics sample as the overlay reads it.
struct StatsOverlaySample {
    std::string connectionPath;
    std::optional<double> rttMs;
    std::optional<double> packetLossPct;
    std::optional<double> bitrateKbps;
    std::optional<double> fps;
    std::optional<std::string> codec;
    std::optional<std::string> resolution;
    bool turnRelay = false;
    std::optional<std::int64_t> relayBytesSent;
    std::optional<std::int64_t> relayBytesReceived;

    // Any sample record with the same field names (the telemetry snapshot among them).
    template <class Snapshot>
    static StatsOverlaySample from(const Snapshot& s) {
        return {s.connectionPath, s.rttMs,     s.packetLossPct, s.bitrateKbps,    s.fps,
                s.codec,          s.resolution, s.turnRelay,     s.relayBytesSent, s.relayBytesReceived};
    }
};

namespace SessionStatsFormat {
// `value` with exactly `digits` decimals, grouped, then " " and the unit when there is one;
// "Unknown" (no unit) when the value is absent or not finite.
std::string format(std::optional<double> value, std::string_view unit, int digits,
                   const NumberFormatLocale& locale = {});
// One decimal, grouped.
std::string formatNumber(double value, const NumberFormatLocale& locale = {});
// "999 B", "1.5 KB", "12.0 MB", "1.0 GB"; below 1000 (negatives included) plain digits.
std::string formatBytes(std::int64_t count, const NumberFormatLocale& locale = {});
// "Yes  RX <received> / TX <sent>", an absent count reading "0 B".
std::string relayBytesLabel(const StatsOverlaySample& sample, const NumberFormatLocale& locale = {});

struct Row {
    std::string_view label;
    std::string value;
};
// The eight rows, Path to Relay, for a sample or for none yet.
std::array<Row, 8> rows(const std::optional<StatsOverlaySample>& sample, const NumberFormatLocale& locale = {});
// The header's path badge: "TURN relay" when the sample says so, else "Direct".
bool showsTurnRelay(const std::optional<StatsOverlaySample>& sample);
}  // namespace SessionStatsFormat

}  // namespace zorv
