#pragma once
// SSHVault: the one container of a user's SSH records. The credential vault keeps exactly one in
// its encrypted snapshot, under "ssh", and sync carries it to the user's other devices.
//
// A plain value; any thread may work on its own copy. Lists keep the order their writers left:
// nothing here sorts them, removes duplicates or checks that one record's ids name another.
// JSON: all thirteen keys are written every time; on reading, any key may be missing or null and
// takes its default (schema version 1, empty list), a schema version other than 1 is carried as it
// is, and a key of the wrong type or one record that fails fails the whole container, the error's
// path naming the first bad record ("identities[3].version").

#include <cstdint>
#include <vector>

#include "ZorvShared/Connections/SSHRecords.hpp"
#include "ZorvShared/Connections/SSHTerminalDefaults.hpp"
#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/RecordExtensions.hpp"

namespace zorv {

struct SSHVault {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::vector<SSHHostGroup> groups;
    std::vector<SSHIdentity> identities;
    std::vector<SSHKey> keys;
    std::vector<SSHCertificate> certificates;
    std::vector<SSHKnownHost> knownHosts;
    std::vector<SSHSnippet> snippets;
    std::vector<SSHSnippetPackage> packages;
    std::vector<SSHPortForwardRule> portForwardRules;
    std::vector<SSHJumpHostChain> jumpHostChains;
    std::vector<SSHProxySettings> proxySettings;
    std::vector<SSHTerminalDefaults> terminalDefaults;
    std::vector<SSHConnectionHistoryMetadata> connectionHistory;
};

#define ZORV_SSH_VAULT_LIST_(name) ::zorv::wire::fieldOr(#name, &SSHVault::name, decltype(SSHVault::name){})
ZORV_RECORD_FIELDS(SSHVault,
                   ::zorv::wire::fieldOr("schemaVersion", &SSHVault::schemaVersion,
                                         SSHVault::currentSchemaVersion),
                   ZORV_SSH_VAULT_LIST_(groups), ZORV_SSH_VAULT_LIST_(identities), ZORV_SSH_VAULT_LIST_(keys),
                   ZORV_SSH_VAULT_LIST_(certificates), ZORV_SSH_VAULT_LIST_(knownHosts),
                   ZORV_SSH_VAULT_LIST_(snippets), ZORV_SSH_VAULT_LIST_(packages),
                   ZORV_SSH_VAULT_LIST_(portForwardRules), ZORV_SSH_VAULT_LIST_(jumpHostChains),
                   ZORV_SSH_VAULT_LIST_(proxySettings), ZORV_SSH_VAULT_LIST_(terminalDefaults),
                   ZORV_SSH_VAULT_LIST_(connectionHistory))
ZORV_RECORD_HASH(SSHVault)
#undef ZORV_SSH_VAULT_LIST_

}  // namespace zorv
