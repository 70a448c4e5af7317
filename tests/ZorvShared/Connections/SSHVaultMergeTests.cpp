// The SSH records of two writers merged since what both last agreed on: where records land in the
// ordered lists (lookups take the first match), what a record both sides added becomes, and the
// revision a merged record carries.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZorvShared/Connections/SSHVault.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

const wire::Date kMergeEpoch{std::chrono::seconds(1'700'000'000)};

SSHSnippet mergeSnippet(std::string id, std::string body = "ls") {
    return {id, "Snippet " + id, std::move(body), {}, {}, 1, kMergeEpoch};
}

std::vector<std::string> mergedSnippetIds(const SSHVault& vault) {
    std::vector<std::string> ids;
    for (const auto& s : vault.snippets) ids.push_back(s.id);
    return ids;
}

TEST(SSHVaultMerge, RecordsKeepTheirPlaceOnBothSides) {
    SSHVault base;
    base.snippets = {mergeSnippet("a"), mergeSnippet("b"), mergeSnippet("c")};
    SSHVault mine = base;  // one added in front, c deleted
    mine.snippets = {mergeSnippet("m"), mergeSnippet("a"), mergeSnippet("b")};
    SSHVault theirs = base;  // one added in front, one after b, a changed
    theirs.snippets = {mergeSnippet("t"), mergeSnippet("a", "pwd"), mergeSnippet("b"), mergeSnippet("u"),
                       mergeSnippet("c")};
    const SSHVault merged = SSHVault::mergedSince(base, mine, theirs, kMergeEpoch + 1h);
    EXPECT_EQ(mergedSnippetIds(merged), (std::vector<std::string>{"t", "m", "a", "b", "u"}));
    EXPECT_EQ(merged.snippets[2].body, "pwd");
    // Nothing merged from both sides: each record is one side's own, revision included.
    EXPECT_EQ(merged.snippets[2], theirs.snippets[1]);
}

TEST(SSHVaultMerge, ARecordBothSidesAddedIsOneNewerRevision) {
    const SSHVault base;
    SSHVault mine, theirs;
    // The same host key recorded on both sides; there it was revoked at once.
    mine.knownHosts = {
        {"h", "git.example", 22, {}, {}, "SHA256:k", "trusted", kMergeEpoch, {}, 1, kMergeEpoch + 300ms}};
    theirs.knownHosts = {
        {"h", "git.example", 22, {}, {}, "SHA256:k", "revoked", kMergeEpoch, {}, 2, kMergeEpoch}};
    const SSHVault merged = SSHVault::mergedSince(base, mine, theirs, kMergeEpoch + 400ms);
    ASSERT_EQ(merged.knownHosts.size(), 1u);
    const SSHKnownHost& h = merged.knownHosts[0];
    EXPECT_EQ(h.trustState, "revoked");
    // Newer than either side once stored in whole seconds, by the version and by the time.
    EXPECT_EQ(h.version, 2);
    EXPECT_EQ(h.updatedAt, kMergeEpoch + 1s);

    // A profile's connection history made on both sides: one record, every start counted.
    mine = theirs = {};
    mine.connectionHistory = {{"ssh_history_A", "p", kMergeEpoch, {}, {}, 2, {}, {}, 1, kMergeEpoch}};
    theirs.connectionHistory = {
        {"ssh_history_B", "p", kMergeEpoch + 5s, {}, {}, 1, {}, {}, 1, kMergeEpoch + 5s}};
    const SSHVault counted = SSHVault::mergedSince(base, mine, theirs, kMergeEpoch + 1h);
    ASSERT_EQ(counted.connectionHistory.size(), 1u);
    EXPECT_EQ(counted.connectionHistory[0].connectionCount, 3);
    EXPECT_EQ(counted.connectionHistory[0].lastConnectedAt, kMergeEpoch + 5s);
    EXPECT_EQ(counted.connectionHistory[0].updatedAt, kMergeEpoch + 1h);
}

}  // namespace
}  // namespace zorv
