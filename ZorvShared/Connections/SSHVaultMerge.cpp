// The SSH records of two writers merged since the records both last agreed on: the record-kind
// rules beside the generic three-way merge of RecordMerge.hpp.

#include <limits>

#include "ZorvShared/Connections/RecordMerge.hpp"
#include "ZorvShared/Connections/SSHVault.hpp"

namespace zorv {

namespace {

struct SSHRecordMergeRules : DefaultRecordMergeRules {
    using DefaultRecordMergeRules::key;
    using DefaultRecordMergeRules::outlivesDeletionHere;
    using DefaultRecordMergeRules::settle;

    // A profile has one history record, whichever writer made it (its id is random).
    static const std::string& key(const SSHConnectionHistoryMetadata& record) { return record.profileId; }

    // A revocation made there, which this side had not seen when it forgot the host: forgetting it
    // would let the revoked key be trusted again on first use.
    static bool outlivesDeletionHere(const SSHKnownHost& base, const SSHKnownHost& theirs) {
        return SSHVault::isRevoked(theirs.trustState) && !SSHVault::isRevoked(base.trustState);
    }

    // Both changed the trust of one key: a revocation stands over whatever the other side did
    // without having seen it.
    static void settle(SSHKnownHost& out, const SSHKnownHost& base, const SSHKnownHost& mine,
                       const SSHKnownHost& theirs) {
        if (mine.trustState == base.trustState || theirs.trustState == base.trustState) return;
        if (SSHVault::isRevoked(theirs.trustState))
            out.trustState = theirs.trustState;
        else if (SSHVault::isRevoked(mine.trustState))
            out.trustState = mine.trustState;
    }

    // Both recorded connections: each side's starts count.
    static void settle(SSHConnectionHistoryMetadata& out, const SSHConnectionHistoryMetadata& base,
                       const SSHConnectionHistoryMetadata& mine, const SSHConnectionHistoryMetadata& theirs) {
        std::int64_t sum = 0;
        if (__builtin_add_overflow(mine.connectionCount, theirs.connectionCount, &sum) ||
            __builtin_sub_overflow(sum, base.connectionCount, &sum)) {
            sum = std::numeric_limits<std::int64_t>::max();
        }
        out.connectionCount = std::max({sum, mine.connectionCount, theirs.connectionCount});
    }
};

}  // namespace

SSHVault SSHVault::mergedSince(const SSHVault& base, const SSHVault& mine, const SSHVault& theirs,
                               wire::Date now) {
    SSHVault out;
    out.schemaVersion = recordmerge::mergedValue(base.schemaVersion, mine.schemaVersion, theirs.schemaVersion,
                                                 /*mineIsLater=*/true);
    forEachList(
        [&](auto& merged, const auto& before, const auto& here, const auto& there) {
            merged = mergedListSince<SSHRecordMergeRules>(before, here, there, now);
        },
        out, base, mine, theirs);
    return out;
}

}  // namespace zorv
