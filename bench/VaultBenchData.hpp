#pragma once
// Saved connections as the vault benchmarks fill a vault with them: varied kinds, hosts and ports,
// a user, a domain, and a password each.

#include <chrono>
#include <string>

#include "ZorvShared/Vault/CredentialVault.hpp"

namespace zorv::bench {

inline void addSampleConnection(CredentialVault::Snapshot& s, int i, std::int64_t version) {
    ConnectionProfile p;
    p.id = "conn_" + std::to_string(100000 + i);
    p.name = "Server " + std::to_string(i);
    p.kind = static_cast<ConnectionProfile::Kind>(i % 3);
    p.host = "host" + std::to_string(i) + ".corp.example";
    p.port = 3389 + i % 3;
    p.username = "admin";
    p.options.rdpDomain = "CORP";
    p.version = version;
    p.updatedAt = wire::Date(std::chrono::seconds(1'765'000'000 + i));
    ConnectionCredential c;
    c.password = SecretBytes("password-" + std::to_string(i) + "-" + std::to_string(version));
    s.credentials.emplace(p.id, std::move(c));
    s.profiles.push_back(std::move(p));
}

}  // namespace zorv::bench
