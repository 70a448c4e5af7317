#include "ZorvShared/Hosts/SessionHistoryPresentation.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv::SessionHistoryPresentation {

namespace {

icu::Locale historyLocale(const DateStyle& style) {
    return style.locale.empty() ? icu::Locale::getDefault() : icu::Locale(style.locale.c_str());
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool hasText(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

bool isActive(const RemoteSessionDTO& session) { return !session.endedAt.has_value(); }

SymbolName kindSymbol(const RemoteSessionDTO& session) {
    if (!session.profileKind) return "macwindow";
    const std::string kind = unicode::lowercased(*session.profileKind);
    if (kind == "rdp") return "pc";
    if (kind == "ssh") return "terminal";
    if (kind == "vnc") return "display";
    return "macwindow";
}

std::string hostName(const RemoteSessionDTO& session, const std::map<std::string, std::string>& deviceNames) {
    if (session.hostDeviceId) {
        const auto it = deviceNames.find(*session.hostDeviceId);
        if (it != deviceNames.end() && !it->second.empty()) return it->second;
    }
    if (hasText(session.targetHost)) return *session.targetHost;
    if (session.hostDeviceId) return "Zorv host";
    return "Remote session";
}

std::string startedText(const RemoteSessionDTO& session, const DateStyle& style) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, historyLocale(style)));
    if (!format) return "Connected ";
    if (!style.timeZone.empty())
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(style.timeZone)));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(session.startedAt.time_since_epoch());
    icu::UnicodeString text;
    format->format(static_cast<UDate>(ms.count()), text);
    return "Connected " + utf8(text);
}

std::string durationText(double seconds, const DateStyle& style) {
    if (!(seconds >= 60)) return "Less than a minute";
    const auto totalMinutes = static_cast<long long>(std::min(seconds, 1e15) / 60);
    const long long hours = totalMinutes / 60, minutes = totalMinutes % 60;
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(historyLocale(style), UMEASFMT_WIDTH_WIDE, status);
    if (U_FAILURE(status)) return {};
    // Zero units are left out, as the system's duration wording does ("1 hour", "5 minutes").
    icu::Measure measures[2] = {
        icu::Measure(icu::Formattable(static_cast<int64_t>(hours)), icu::MeasureUnit::createHour(status), status),
        icu::Measure(icu::Formattable(static_cast<int64_t>(minutes)), icu::MeasureUnit::createMinute(status), status)};
    if (U_FAILURE(status)) return {};
    const int first = hours > 0 ? 0 : 1;
    const int count = (hours > 0 ? 1 : 0) + (minutes > 0 ? 1 : 0);
    icu::UnicodeString text;
    icu::FieldPosition pos(icu::FieldPosition::DONT_CARE);
    format.formatMeasures(measures + first, count, text, pos, status);
    if (U_FAILURE(status)) return {};
    return utf8(text);
}

std::string outcomeText(const RemoteSessionDTO& session, const DateStyle& style) {
    if (isActive(session)) return "Active now";
    const std::string ending = hasText(session.disconnectLabel) ? *session.disconnectLabel : "Ended normally";
    const double seconds = std::max(0.0, std::chrono::duration<double>(*session.endedAt - session.startedAt).count());
    const std::string duration = durationText(seconds, style);
    if (duration.empty()) return ending;
    return duration + " \u00B7 " + ending;
}

ZorvColorToken outcomeColor(const RemoteSessionDTO& session) {
    if (!session.confidenceState) return ZorvColorToken::textSecondary;
    const std::string& state = *session.confidenceState;
    for (std::string_view red : {"blocked", "revoked", "host_busy", "incompatible_version"})
        if (state == red) return ZorvColorToken::danger;
    for (std::string_view amber : {"missing_grant", "turn_missing", "relay_failed", "signaling_down"})
        if (state == amber) return ZorvColorToken::warning;
    return ZorvColorToken::textSecondary;
}

std::string rowAccessibilityLabel(const RemoteSessionDTO& session, const std::map<std::string, std::string>& deviceNames,
                                  const DateStyle& style) {
    return hostName(session, deviceNames) + ", " + startedText(session, style) + ", " + outcomeText(session, style);
}

}  // namespace zorv::SessionHistoryPresentation
