#include "ZorvShared/DesignSystem/SessionStatsFormat.hpp"

#include <cmath>
#include <cstdio>

namespace zorv::SessionStatsFormat {

namespace {

// printf's %f converts the exact binary value and rounds half to even in the default rounding mode,
// which is the rounding the overlay wants; the separators are applied afterwards.
std::string fixed(double value, int digits, const NumberFormatLocale& locale) {
    if (digits < 0) digits = 0;
    if (digits > 17) digits = 17;
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", digits, value);
    std::string text = buf;
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.erase(0, 1);
    }
    const auto dot = text.find('.');
    std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);

    std::string grouped;
    if (locale.groupSize > 0) {
        const auto n = whole.size();
        for (std::size_t i = 0; i < n; ++i) {
            grouped += whole[i];
            const std::size_t left = n - i - 1;
            if (left > 0 && left % static_cast<std::size_t>(locale.groupSize) == 0) grouped += locale.groupSeparator;
        }
    } else {
        grouped = whole;
    }
    std::string out = negative ? locale.minusSign : std::string();
    out += grouped;
    if (!fraction.empty()) out += locale.decimalSeparator + fraction;
    return out;
}

}  // namespace

std::string format(std::optional<double> value, std::string_view unit, int digits, const NumberFormatLocale& locale) {
    if (!value || !std::isfinite(*value)) return "Unknown";
    std::string out = fixed(*value, digits, locale);
    if (!unit.empty()) {
        out += ' ';
        out += unit;
    }
    return out;
}

std::string formatNumber(double value, const NumberFormatLocale& locale) { return fixed(value, 1, locale); }

std::string formatBytes(std::int64_t n, const NumberFormatLocale& locale) {
    const double d = static_cast<double>(n);
    if (n >= 1'000'000'000) return formatNumber(d / 1e9, locale) + " GB";
    if (n >= 1'000'000) return formatNumber(d / 1e6, locale) + " MB";
    if (n >= 1'000) return formatNumber(d / 1e3, locale) + " KB";
    return std::to_string(n) + " B";
}

std::string relayBytesLabel(const StatsOverlaySample& s, const NumberFormatLocale& locale) {
    return "Yes  RX " + formatBytes(s.relayBytesReceived.value_or(0), locale) + " / TX " +
           formatBytes(s.relayBytesSent.value_or(0), locale);
}

bool showsTurnRelay(const std::optional<StatsOverlaySample>& s) { return s && s->turnRelay; }

std::array<Row, 8> rows(const std::optional<StatsOverlaySample>& s, const NumberFormatLocale& locale) {
    const auto metric = [&](std::optional<double> StatsOverlaySample::*m) -> std::optional<double> {
        return s ? (*s).*m : std::nullopt;
    };
    const auto text = [&](std::optional<std::string> StatsOverlaySample::*m) -> std::string {
        return s && ((*s).*m) ? *((*s).*m) : std::string("Unknown");
    };
    return {{
        {"Path", s ? s->connectionPath : std::string("Gathering")},
        {"RTT", format(metric(&StatsOverlaySample::rttMs), "ms", 0, locale)},
        {"Loss", format(metric(&StatsOverlaySample::packetLossPct), "%", 2, locale)},
        {"Bitrate", format(metric(&StatsOverlaySample::bitrateKbps), "kbps", 0, locale)},
        {"FPS", format(metric(&StatsOverlaySample::fps), "", 1, locale)},
        {"Codec", text(&StatsOverlaySample::codec)},
        {"Resolution", text(&StatsOverlaySample::resolution)},
        {"Relay", showsTurnRelay(s) ? relayBytesLabel(*s, locale) : std::string("No")},
    }};
}

}  // namespace zorv::SessionStatsFormat
