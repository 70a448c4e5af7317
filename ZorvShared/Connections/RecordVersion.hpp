#pragma once
// The version rules shared by every record that syncs (profiles, SSH records): of two revisions of
// one record, the higher version is newer, and between equal versions the later updatedAt; equal
// version and time means neither is newer. A new revision raises the version by one, and a version
// already at the largest value stays there rather than wrapping to a negative (oldest) one.

#include <cstdint>
#include <limits>

namespace zorv {

constexpr std::int64_t nextRecordVersion(std::int64_t version) {
    return version == std::numeric_limits<std::int64_t>::max() ? version : version + 1;
}

// Any two records with `version` and `updatedAt` fields.
template <class A, class B>
bool isNewerRecord(const A& candidate, const B& current) {
    if (candidate.version != current.version) return candidate.version > current.version;
    return candidate.updatedAt > current.updatedAt;
}

}  // namespace zorv
