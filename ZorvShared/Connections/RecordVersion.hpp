#pragma once
// The version rules shared by every record that syncs (profiles, SSH records): of two revisions of
// one record, the higher version is newer, and between equal versions the later updatedAt; equal
// version and time means neither is newer. A new revision raises the version by one, and a version
// already at the largest value stays there rather than wrapping to a negative (oldest) one.
//
// Times reach the vault file and the user's other devices in whole seconds: two times within one
// second are equal there. A revision that must stay newer than another once stored (a profile kept
// over a deletion, a record merged from two changes) takes a time in a later second. What the vault
// holds once a save has stored it keeps its times as stored (keepStoredTimes), so that it compares
// equal to its own copy read back from the file or from another device.

#include <chrono>
#include <cstdint>
#include <limits>

#include "ZorvShared/Wire/RecordExtensions.hpp"

namespace zorv {

constexpr std::int64_t nextRecordVersion(std::int64_t version) {
    return version == std::numeric_limits<std::int64_t>::max() ? version : version + 1;
}

// The time as the vault file stores it.
inline std::chrono::system_clock::time_point storedTime(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t);
}

// The first time that is stored later than `t`: the start of the next whole second.
inline std::chrono::system_clock::time_point firstStoredTimeAfter(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto next = floor<seconds>(t) + seconds(1);
    if (next > floor<seconds>(system_clock::time_point::max())) return system_clock::time_point::max();
    return next;
}

// Every time in the value (a record, a list or map of them, a date) as the vault file stores it. True
// when one of them had a fraction of a second.
template <class T>
bool keepStoredTimes(T& value) {
    bool changed = false;
    auto settle = [&](wire::Date& t) {
        const wire::Date stored = storedTime(t);
        changed = changed || stored != t;
        t = stored;
    };
    wire::forEachDate(value, settle);
    return changed;
}

// Any two records with `version` and `updatedAt` fields.
template <class A, class B>
bool isNewerRecord(const A& candidate, const B& current) {
    if (candidate.version != current.version) return candidate.version > current.version;
    return candidate.updatedAt > current.updatedAt;
}

}  // namespace zorv
