#include "ZorvShared/Hosts/ManualConnectionPresentation.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include "ZorvShared/Hosts/HostPresentation.hpp"
#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv::ManualConnectionPresentation {

namespace {
constexpr std::string_view kManualSeparator = " \u00B7 ";
constexpr std::string_view kSavedTail = " \u00B7 saved ";

std::string portText(const ConnectionProfile& p) { return std::to_string(p.port); }
}  // namespace

std::string endpoint(const ConnectionProfile& p) { return p.host + ":" + portText(p); }

std::string cardSubtitle(const ConnectionProfile& p, bool needsDisambiguation, wire::Date now) {
    if (needsDisambiguation) return endpoint(p) + std::string(kSavedTail) + relativeSavedLabel(p.updatedAt, now);
    return endpoint(p) + std::string(kManualSeparator) + std::string(cardBadgeLabel(p.kind));
}

std::string rowSubtitle(const ConnectionProfile& p, bool needsDisambiguation, wire::Date now) {
    if (needsDisambiguation) return endpoint(p) + std::string(kSavedTail) + relativeSavedLabel(p.updatedAt, now);
    return endpoint(p);
}

std::set<std::string> duplicateNameProfileIDs(const std::vector<ConnectionProfile>& profiles) {
    auto key = [](const ConnectionProfile& p) {
        return unicode::lowercased(p.name) + "|" + std::string(enumName(p.kind));
    };
    std::map<std::string, int> counts;
    for (const auto& p : profiles) ++counts[key(p)];
    std::set<std::string> out;
    for (const auto& p : profiles)
        if (counts[key(p)] > 1) out.insert(p.id);
    return out;
}

std::string relativeSavedLabel(wire::Date date, wire::Date reference, std::string_view localeName) {
    // The largest unit in which the distance is at least one, counted toward zero.
    const double seconds = std::chrono::duration<double>(date - reference).count();
    const double magnitude = std::fabs(seconds);
    struct Step {
        double length;
        URelativeDateTimeUnit unit;
    };
    static constexpr Step steps[] = {
        {365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH}, {7 * 86400.0, UDAT_REL_UNIT_WEEK},
        {86400.0, UDAT_REL_UNIT_DAY},        {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE},
    };
    double value = std::trunc(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const Step& step : steps) {
        if (magnitude >= step.length) {
            value = std::trunc(seconds / step.length);
            unit = step.unit;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale =
        localeName.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(localeName).c_str());
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    icu::UnicodeString text;
    if (U_SUCCESS(status)) formatter.formatNumeric(value, unit, text, status);
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

double clampedCardWidth(double width) { return HostPresentation::clampedCardWidth(width); }

int previewBandHeight(double cardWidth) { return static_cast<int>(std::lround(cardWidth * 9 / 16)); }

std::string accessibilityLabel(const ConnectionProfile& p) {
    return p.name + ", " + std::string(cardBadgeLabel(p.kind)) + ", " + p.host + " port " + portText(p);
}
std::string accessibilityValue(const ConnectionProfile& p) { return p.host + ", port " + portText(p); }
std::string connectAccessibilityLabel(const ConnectionProfile& p) { return "Connect " + p.name; }
std::string moreAccessibilityLabel(const ConnectionProfile& p) { return "More actions for " + p.name; }

std::string cardIdentifier(std::string_view id) { return "connect.profile." + std::string(id); }
std::string cardConnectIdentifier(std::string_view id) { return "manual-card.connect." + std::string(id); }
std::string cardMoreIdentifier(std::string_view id) { return "manual-card.more." + std::string(id); }
std::string rowIdentifier(std::string_view id) { return "manual-row." + std::string(id); }
std::string rowConnectIdentifier(std::string_view id) { return "manual-row.connect." + std::string(id); }
std::string rowMoreIdentifier(std::string_view id) { return "manual-row.more." + std::string(id); }

}  // namespace zorv::ManualConnectionPresentation
