#include "ZorvShared/Connections/ConnectionProfileDedupe.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "ZorvShared/Connections/RecordVersion.hpp"
#include "ZorvShared/Text/TextCollator.hpp"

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
    const TextCollator collator;
    std::vector<std::string> keys;
    keys.reserve(texts.size());
    for (const auto text : texts) keys.push_back(collator.sortKey(text));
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
