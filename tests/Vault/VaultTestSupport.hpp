#pragma once
// What the vault tests share: a private folder, an io_context run by hand with a blocking pool, and
// a way to change the vault's memory state and save it (the record operations are not under test
// here).

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/InMemoryKeychain.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"

namespace zorv {

struct CredentialVaultTestAccess {
    static void replaceAndSave(CredentialVault& vault, std::vector<ConnectionProfile> profiles,
                               std::map<std::string, ConnectionCredential> credentials = {},
                               std::map<std::string, wire::Date> tombstones = {}) {
        vault.profiles_ = std::move(profiles);
        vault.credentials_ = std::move(credentials);
        vault.tombstones_ = std::move(tombstones);
        vault.persist();
    }
    static void setSSH(CredentialVault& vault, SSHVault ssh) { vault.sshVault_ = std::move(ssh); }
    static const std::map<std::string, ConnectionCredential>& credentials(const CredentialVault& vault) {
        return vault.credentials_;
    }
};

namespace vaulttest {

namespace asio = boost::asio;
using namespace std::chrono_literals;

inline std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeBytes(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A time, in whole seconds since 1970.
inline wire::Date at(std::int64_t seconds) {
    return wire::Date(std::chrono::seconds(seconds));
}

inline ConnectionProfile profile(std::string id, std::string name, std::int64_t port = 3389) {
    ConnectionProfile p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = ConnectionProfile::Kind::rdp;
    p.host = "10.0.0.5";
    p.port = port;
    p.updatedAt = wire::Date(std::chrono::seconds(1'765'000'000));
    return p;
}

inline ConnectionCredential password(std::string text) {
    ConnectionCredential c;
    c.password = SecretBytes(text);
    return c;
}

// The plaintext of a vault file, and of a snapshot sealed for sync, as the build before secrets kept
// the time they were set wrote them: the five keys, no "credentialStamps". The connection "p1" at
// revision 1 with its password "PW0".
inline constexpr std::string_view vaultWithoutSetTimes =
    R"({"credentials":{"p1":{"password":"PW0"}},"profiles":[{"host":"10.0.0.5","id":"p1","kind":"rdp",)"
    R"("name":"Office","options":{},"port":3389,"updatedAt":"2023-11-14T22:00:00Z","version":1}],)"
    R"("ssh":{"certificates":[],"connectionHistory":[],"groups":[],"identities":[],"jumpHostChains":[],)"
    R"("keys":[],"knownHosts":[],"packages":[],"portForwardRules":[],"proxySettings":[],"schemaVersion":1,)"
    R"("snippets":[],"terminalDefaults":[]},"syncScope":"credentialsIncluded","tombstones":{}})";

// Saved records for the edits below to change, all stamped in whole seconds: an RDP profile with
// its password, an SSH profile, and an SSH identity whose private key is a credential of its own.
inline void seedForEdits(CredentialVault& vault) {
    vault.upsert(profile("p1", "Office", 3001), password("hunter2"));
    vault.upsert(ConnectionProfile("s1", "Build box", ConnectionProfile::Kind::ssh, "10.0.0.6", 22, "root", {}, 1,
                                   at(1'765'000'000), {}),
                 password("s1 password"));
    vault.upsertSSHKeyCredential("ssh_cred_i1", password("-----BEGIN OPENSSH PRIVATE KEY----- one"));
    vault.updateSSHVault([](SSHVault& ssh) {
        ssh.identities.push_back(SSHIdentity{"i1", "Deploy", "root", "ssh_cred_i1", {}, {}, {}, 1, at(1'765'000'000)});
    });
}

// One change of each kind that the vault or its callers stamp with the clock, made at `now`, on
// what seedForEdits saved.
struct ClockStampedEdit {
    const char* name;
    std::function<void(CredentialVault&, wire::Date now)> apply;
};

inline std::vector<ClockStampedEdit> clockStampedEdits() {
    return {
        {"profile renamed",
         [](CredentialVault& v, wire::Date) {
             ConnectionProfile p = *v.profile("p1");
             p.name = "Office (new wing)";
             v.upsert(p);
         }},
        {"user name and password of a profile",
         [](CredentialVault& v, wire::Date) { v.updateCredential("p1", password("new"), "alice", std::nullopt); }},
        {"RDP certificate accepted",
         [](CredentialVault& v, wire::Date) { v.updateCertFingerprint("p1", "10.0.0.5:3001", "SHA256:cert"); }},
        {"host key trusted",
         [](CredentialVault& v, wire::Date now) {
             v.rememberSSHKnownHost(*v.profile("s1"), "SHA256:host", "ssh-ed25519 AAAAC3Nz build", now);
         }},
        {"SSH identity renamed with a new private key",
         [](CredentialVault& v, wire::Date now) {
             v.upsertSSHKeyCredential("ssh_cred_i1", password("-----BEGIN OPENSSH PRIVATE KEY----- two"));
             v.updateSSHVault([&](SSHVault& ssh) {
                 SSHIdentity& identity = ssh.identities.front();
                 identity.displayName = "Deploy (rotated)";
                 ++identity.version;
                 identity.updatedAt = now;
             });
         }},
        {"connection history",
         [](CredentialVault& v, wire::Date now) {
             v.updateSSHVault([&](SSHVault& ssh) { ssh.recordSSHConnectionStart("s1", now); });
         }},
        {"certificate with its validity",
         [](CredentialVault& v, wire::Date now) {
             v.updateSSHVault([&](SSHVault& ssh) {
                 ssh.certificates.push_back(SSHCertificate{"c1", "Deploy cert", {}, "ssh-ed25519-cert-v01 AAAA", {},
                                                           {"root"}, now, now + std::chrono::hours(24), 1, now});
             });
         }},
        {"terminal defaults",
         [](CredentialVault& v, wire::Date) {
             v.updateGlobalSSHDefaults([](SSHTerminalDefaults& d) { d.fontSize = 15; });
         }},
        {"profile deleted", [](CredentialVault& v, wire::Date) { v.remove("p1"); }},
    };
}

class VaultFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorv-vault-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root / "data" / "Zorv";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Runs the coroutine to its end on the test's io_context (the pool does the blocking work).
    template <class T>
    T run(Task<T> task) {
        std::optional<T> out;
        asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
            if (e) std::rethrow_exception(e);
            out.emplace(std::move(value));
        });
        drive([&] { return out.has_value(); });
        return std::move(*out);
    }
    void run(Task<void> task) {
        bool done = false;
        asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
            done = true;
        });
        drive([&] { return done; });
    }
    template <class Pred>
    void drive(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!pred()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the vault operation did not finish";
            io.restart();
            io.run_for(2ms);
        }
    }

    CredentialVaultEnvironment environment() {
        CredentialVaultEnvironment env;
        env.keychain = keychain;
        env.folder = folder;
        env.clock = clock;
        env.pool = &pool;
        env.passphraseIterations = iterations;
        return env;
    }
    std::shared_ptr<CredentialVault> openVault() {
        return run(CredentialVault::open(io.get_executor(), environment()));
    }
    void save(CredentialVault& vault, std::vector<ConnectionProfile> profiles,
              std::map<std::string, ConnectionCredential> credentials = {}) {
        CredentialVaultTestAccess::replaceAndSave(vault, std::move(profiles), std::move(credentials));
        run(vault.flush());
    }

    std::filesystem::path file(const char* name) const { return folder / name; }
    std::vector<std::filesystem::path> setAsideFiles() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            if (e.path().filename().string().rfind("vault.enc.unreadable-", 0) == 0) out.push_back(e.path());
        }
        return out;
    }

    static KeychainQuery randomKeyItem() {
        return {std::string(CredentialVault::keyService), "default", true, std::nullopt};
    }
    static KeychainQuery passphraseKeyItem() {
        return {std::string(CredentialVault::passphraseService), "default", false, std::nullopt};
    }

    asio::io_context io;
    BlockingPool pool{2};
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::uint32_t iterations = 1000;
    std::filesystem::path root;
    std::filesystem::path folder;
};

}  // namespace vaulttest
}  // namespace zorv
