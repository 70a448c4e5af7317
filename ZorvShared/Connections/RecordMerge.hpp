#pragma once
// Three-way merge of records that two writers changed independently since a revision both had seen
// (the base): whatever only one side changed is taken from that side, and where both changed one
// field the later side's value stands. Maps merge key by key (an absent key is a value of its own)
// and nested records field by field, so that two pins of different addresses, or two settings of
// one profile, both survive. Lists inside a record are one value.
//
// A list of records merges record by record (mergedListSince): records match by key (their id,
// unless the rules say otherwise); a record added on either side is kept; a record deleted on one
// side stays deleted unless the other side changed it since the base, and a deletion made here
// (the side whose merge this is) stands over a change made there, which it had not seen; a record
// both sides changed becomes one new revision carrying both. The kind's rules may settle a field
// both changed their own way and keep a record that must outlive a deletion (a revocation).
//
// Pure functions on values; callable from any thread.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ZorvShared/Connections/RecordVersion.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

namespace recordmerge {

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class M>
M mergedValue(const M& base, const M& mine, const M& theirs, bool mineIsLater);

// A map both sides changed: key by key.
template <class Map>
Map mergedMap(const Map& base, const Map& mine, const Map& theirs, bool mineIsLater) {
    using Value = typename Map::mapped_type;
    auto find = [](const Map& map, const typename Map::key_type& key) -> std::optional<Value> {
        auto it = map.find(key);
        return it == map.end() ? std::nullopt : std::optional<Value>(it->second);
    };
    Map out;
    for (const Map* side : {&base, &mine, &theirs}) {
        for (const auto& [key, value] : *side) {
            if (out.contains(key)) continue;
            auto merged = mergedValue(find(base, key), find(mine, key), find(theirs, key), mineIsLater);
            if (merged) out.emplace(key, std::move(*merged));
        }
    }
    return out;
}

template <wire::Record T>
T mergedFields(const T& base, const T& mine, const T& theirs, bool mineIsLater) {
    T out = theirs;
    std::apply(
        [&](const auto&... f) {
            ((out.*(f.member) =
                  mergedValue(base.*(f.member), mine.*(f.member), theirs.*(f.member), mineIsLater)),
             ...);
        },
        wire::recordFields<T>());
    return out;
}

// One value both sides changed.
template <class M>
M mergedBoth(const M& base, const M& mine, const M& theirs, bool mineIsLater) {
    if constexpr (IsMap<M>::value) {
        return mergedMap(base, mine, theirs, mineIsLater);
    } else if constexpr (wire::Record<M>) {
        return mergedFields(base, mine, theirs, mineIsLater);
    } else if constexpr (wire::IsOptional<M>::value) {
        using Inner = typename wire::IsOptional<M>::Inner;
        if constexpr (IsMap<Inner>::value || wire::Record<Inner>) {
            // Present on both sides: merged inside; removed on one side: the later side decides.
            if (mine && theirs) return mergedBoth(base.value_or(Inner{}), *mine, *theirs, mineIsLater);
        }
        return mineIsLater ? mine : theirs;
    } else {
        return mineIsLater ? mine : theirs;
    }
}

template <class M>
M mergedValue(const M& base, const M& mine, const M& theirs, bool mineIsLater) {
    const bool changedHere = !(mine == base);
    const bool changedThere = !(theirs == base);
    if (!changedHere) return theirs;
    if (!changedThere) return mine;
    return mergedBoth(base, mine, theirs, mineIsLater);
}

}  // namespace recordmerge

// What every record kind shares unless its own rules say otherwise (see mergedListSince).
struct DefaultRecordMergeRules {
    // The identity of a record within its list.
    template <class T>
    static const std::string& key(const T& record) {
        return record.id;
    }
    // The record as it stands there must outlive a deletion here.
    template <class T>
    static bool outlivesDeletionHere(const T& /*base*/, const T& /*theirs*/) {
        return false;
    }
    // Both sides changed the record: `out` holds the field-by-field merge, which the kind may amend.
    template <class T>
    static void settle(T& /*out*/, const T& /*base*/, const T& /*mine*/, const T& /*theirs*/) {}
};

// The record as both sides left it since `base` (absent: both added it), as one revision that is
// newer than either side's by the version rules, stored times included (whole seconds): its version
// is the higher one and its time `now`, or the first stored second after both sides' changes.
template <class Rules = DefaultRecordMergeRules, class T>
T mergedRecordSince(const std::optional<T>& base, const T& mine, const T& theirs, wire::Date now) {
    const T& ancestor = base ? *base : T{};
    if (mine == ancestor || mine == theirs) return theirs;
    if (theirs == ancestor) return mine;
    T out = recordmerge::mergedFields(ancestor, mine, theirs, mine.updatedAt >= theirs.updatedAt);
    Rules::settle(out, ancestor, mine, theirs);
    out.version = std::max(mine.version, theirs.version);
    out.updatedAt = std::max(now, firstStoredTimeAfter(std::max(mine.updatedAt, theirs.updatedAt)));
    return out;
}

// The list as both sides left it since `base`. Records keep this side's order; a record only the
// other side has is placed after the record that precedes it there (first when none does). A key a
// list holds more than once is matched by its occurrence (the second with the second).
template <class Rules = DefaultRecordMergeRules, class T>
std::vector<T> mergedListSince(const std::vector<T>& base, const std::vector<T>& mine,
                               const std::vector<T>& theirs, wire::Date now) {
    auto keysOf = [](const std::vector<T>& list) {
        std::vector<std::string> keys;
        keys.reserve(list.size());
        std::unordered_map<std::string, std::size_t> seen;
        for (const T& record : list) {
            const std::string& key = Rules::key(record);
            const std::size_t n = seen[key]++;
            keys.push_back(n == 0 ? key : key + '\0' + std::to_string(n));
        }
        return keys;
    };
    auto indexOf = [](const std::vector<T>& list, const std::vector<std::string>& keys) {
        std::unordered_map<std::string, const T*> index;
        index.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) index.emplace(keys[i], &list[i]);
        return index;
    };
    const std::vector<std::string> baseKeys = keysOf(base), mineKeys = keysOf(mine),
                                   theirKeys = keysOf(theirs);
    const auto baseIndex = indexOf(base, baseKeys);
    const auto mineIndex = indexOf(mine, mineKeys);
    const auto theirIndex = indexOf(theirs, theirKeys);
    auto lookup = [](const auto& index, const std::string& key) -> const T* {
        auto it = index.find(key);
        return it == index.end() ? nullptr : it->second;
    };

    std::vector<T> out;
    std::vector<std::string> outKeys;
    out.reserve(std::max(mine.size(), theirs.size()));
    for (std::size_t i = 0; i < mine.size(); ++i) {
        const T* before = lookup(baseIndex, mineKeys[i]);
        const T* there = lookup(theirIndex, mineKeys[i]);
        if (there) {
            out.push_back(mergedRecordSince<Rules>(before ? std::optional<T>(*before) : std::nullopt, mine[i],
                                                   *there, now));
        } else if (!before || !(mine[i] == *before)) {
            out.push_back(mine[i]);  // added here, or changed here since the other side deleted it
        } else {
            continue;  // deleted there
        }
        outKeys.push_back(mineKeys[i]);
    }
    std::size_t insertAt = 0;
    for (std::size_t j = 0; j < theirs.size(); ++j) {
        if (lookup(mineIndex, theirKeys[j])) {
            auto placed = std::find(outKeys.begin(), outKeys.end(), theirKeys[j]);
            insertAt = static_cast<std::size_t>(placed - outKeys.begin()) + 1;
            continue;
        }
        const T* before = lookup(baseIndex, theirKeys[j]);
        if (before && !Rules::outlivesDeletionHere(*before, theirs[j])) continue;  // deleted here
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), theirs[j]);
        outKeys.insert(outKeys.begin() + static_cast<std::ptrdiff_t>(insertAt), theirKeys[j]);
        ++insertAt;
    }
    return out;
}

}  // namespace zorv
