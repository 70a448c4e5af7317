#include "ZorvShared/Connections/ConnectionProfileDedupe.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ZorvShared/Connections/RecordVersion.hpp"

namespace zorv {

namespace {

bool hasAuthMaterialUnder(const std::map<std::string, ConnectionCredential>& credentials,
                          const std::string& id) {
    auto it = credentials.find(id);
    return it != credentials.end() && it->second.hasAuthMaterial();
}

}  // namespace

ConnectionProfileDedupe::Result ConnectionProfileDedupe::dedupe(
    const std::vector<ConnectionProfile>& profiles, std::map<std::string, ConnectionCredential> credentials) {
    // Groups as lists of input positions, in the order their first member appears.
    std::vector<std::vector<std::size_t>> groups;
    std::unordered_map<std::string, std::size_t> groupOfKey;
    groupOfKey.reserve(profiles.size());
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        auto [it, inserted] = groupOfKey.try_emplace(profiles[i].identityKey(), groups.size());
        if (inserted) groups.emplace_back();
        groups[it->second].push_back(i);
    }

    Result result;
    result.profiles.reserve(groups.size());
    for (const auto& group : groups) {
        std::size_t survivor = group.front();
        for (std::size_t i : group)
            if (isNewerRecord(profiles[i], profiles[survivor])) survivor = i;
        const ConnectionProfile& kept = profiles[survivor];
        result.profiles.push_back(kept);

        for (std::size_t i : group) {
            const std::string& id = profiles[i].id;
            if (id == kept.id) continue;
            result.removedProfileIds.push_back(id);
            auto dropped = credentials.find(id);
            if (dropped == credentials.end()) continue;
            if (dropped->second.hasAuthMaterial() && !hasAuthMaterialUnder(credentials, kept.id))
                credentials[kept.id] = std::move(dropped->second);
            credentials.erase(id);
        }
    }
    sortByName(result.profiles);
    result.credentials = std::move(credentials);
    return result;
}

std::vector<std::string> ConnectionProfileDedupe::sortKeys(const std::vector<std::string_view>& texts) {
    // Collation keys once per text: comparing keys is a byte compare.
    // A process without a language setting (LANG=C) gets ICU's POSIX locale, whose collation orders
    // by code point and so puts every capital before every small letter: sort as no locale instead.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    std::vector<std::string> keys(texts.size());
    if (U_SUCCESS(status) && collator) {
        collator->setStrength(icu::Collator::SECONDARY);  // letter case apart, accents count
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string_view name = texts[i];
            const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(
                name.data(), static_cast<std::int32_t>(std::min<std::size_t>(name.size(), INT32_MAX))));
            std::int32_t size = collator->getSortKey(text, nullptr, 0);
            keys[i].resize(static_cast<std::size_t>(size));
            collator->getSortKey(text, reinterpret_cast<std::uint8_t*>(keys[i].data()), size);
        }
    } else {
        // No collator for the locale: plain byte order still gives a stable, total order.
        for (std::size_t i = 0; i < texts.size(); ++i) keys[i] = std::string(texts[i]);
    }
    return keys;
}

void ConnectionProfileDedupe::sortByName(std::vector<ConnectionProfile>& profiles) {
    std::vector<std::string_view> names;
    names.reserve(profiles.size());
    for (const auto& p : profiles) names.push_back(p.name);
    const std::vector<std::string> keys = sortKeys(names);
    std::vector<std::size_t> order(profiles.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<ConnectionProfile> sorted;
    sorted.reserve(profiles.size());
    for (std::size_t i : order) sorted.push_back(std::move(profiles[i]));
    profiles = std::move(sorted);
}

}  // namespace zorv
