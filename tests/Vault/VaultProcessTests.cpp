// The vault against what other processes do to its folder: a kill at every step of a key change,
// and a second process saving the same vault at the same time. The other process is this test
// program itself, started again to run one disabled test (the child) with its orders in the
// environment.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <utility>

#include "FileKeychain.hpp"
#include "VaultTestSupport.hpp"
#include "ZorvShared/SSHSettings/SSHSettingsModel.hpp"

extern char** environ;

namespace zorv {
namespace {

using namespace vaulttest;
using KeyMode = CredentialVault::KeyMode;

constexpr const char* kOldPassphrase = "correct horse";
constexpr const char* kNewPassphrase = "battery staple";
constexpr int kReadyFd = 3;
constexpr int kGoFd = 4;

struct ChildExit {
    bool killed = false;  // ended by SIGKILL (its own, at the chosen step)
    int status = -1;      // the exit status otherwise
};

class VaultProcessTest : public VaultFixture {
protected:
    void TearDown() override {
        if (!isChild_) VaultFixture::TearDown();  // the parent's folder outlives the child
    }

    CredentialVaultEnvironment fileEnvironment() {
        CredentialVaultEnvironment env = environment();
        env.keychain = std::make_shared<FileKeychain>(root / "keyring");
        return env;
    }
    // Both processes on the calendar: which of two changes came later is a matter of real time.
    CredentialVaultEnvironment calendarEnvironment() {
        CredentialVaultEnvironment env = fileEnvironment();
        env.clock = std::make_shared<SystemClock>();
        return env;
    }
    // The vault of one row of a table, in a folder of its own under the same keyring.
    CredentialVaultEnvironment rowEnvironment(std::size_t row) {
        CredentialVaultEnvironment env = fileEnvironment();
        env.folder = root / "rows" / std::to_string(row) / "Zorv";
        return env;
    }
    std::shared_ptr<CredentialVault> openShared(CredentialVaultEnvironment env) {
        return run(CredentialVault::open(io.get_executor(), std::move(env)));
    }

    // Starts the child with these orders, on this test's virtual clock as it stands now; `ready`, when
    // given, receives the read end of a pipe the child writes one byte to once its vault is open, and
    // `go` the write end of one the child waits on, where its order says so.
    pid_t spawnChild(const std::string& order, int step, int* ready = nullptr, int* go = nullptr) {
        int fds[2] = {-1, -1};
        int goFds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (ready) {
            EXPECT_EQ(::pipe(fds), 0);
            posix_spawn_file_actions_adddup2(&actions, fds[1], kReadyFd);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
        }
        if (go) {
            EXPECT_EQ(::pipe(goFds), 0);
            posix_spawn_file_actions_adddup2(&actions, goFds[0], kGoFd);
            posix_spawn_file_actions_addclose(&actions, goFds[1]);
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("ZORV_VAULT_CHILD_ROOT=" + root.string());
        env.push_back("ZORV_VAULT_CHILD_ORDER=" + order);
        env.push_back("ZORV_VAULT_CHILD_STEP=" + std::to_string(step));
        env.push_back("ZORV_VAULT_CHILD_NOW=" + std::to_string(clock->wall().time_since_epoch().count()));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=VaultProcessTest.DISABLED_Child";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (ready) {
            ::close(fds[1]);
            *ready = fds[0];
        }
        if (go) {
            ::close(goFds[0]);
            *go = goFds[1];
        }
        return pid;
    }
    static ChildExit waitChild(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) return {WTERMSIG(status) == SIGKILL, -1};
        return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    // Opens the vault; when it is locked, unlocks it with the old passphrase or else the new one.
    std::shared_ptr<CredentialVault> openWithTheRightSecret() {
        auto vault = openShared(fileEnvironment());
        if (vault->isUnlocked()) return vault;
        EXPECT_EQ(vault->keyMode(), KeyMode::passphrase);
        if (run(vault->unlock(SecretBytes(kOldPassphrase)))) return vault;
        EXPECT_TRUE(run(vault->unlock(SecretBytes(kNewPassphrase)))) << "neither passphrase opens the vault";
        return vault;
    }

    // Two profiles, each with its password, and an SSH key credential.
    void fillVault(CredentialVault& vault) {
        vault.upsert(profile("p1", "Office"), password("hunter2"));
        vault.upsert(profile("p2", "Lab", 3390), password("tr0ub4dor"));
        vault.upsertSSHKeyCredential("ssh_cred_1", password("key passphrase"));
        run(vault.flush());
    }
    void expectEveryProfile(CredentialVault& vault) {
        ASSERT_EQ(vault.profiles().size(), 2u);
        EXPECT_EQ(vault.credential("p1")->password->view(), "hunter2");
        EXPECT_EQ(vault.credential("p2")->password->view(), "tr0ub4dor");
        EXPECT_EQ(vault.credential("ssh_cred_1")->password->view(), "key passphrase");
        EXPECT_FALSE(vault.loadFailure());
    }

    // 25 profiles "<who>0".."<who>24", each with the password "<who>-<i>" and saved on its own, then
    // the SSH key credential "ssh_cred_<who>".
    void saveOneByOne(CredentialVault& vault, const std::string& who, std::int64_t firstPort) {
        for (int i = 0; i < 25; ++i) {
            const std::string id = who + std::to_string(i);
            vault.upsert(profile(id, id, firstPort + i), password(who + "-" + std::to_string(i)));
            run(vault.flush());
        }
        vault.upsertSSHKeyCredential("ssh_cred_" + who, password(who + " key"));
        run(vault.flush());
    }

    // A racer: a process forked from this one (much cheaper than starting the program again) that
    // opens the vault on an executor and pool of its own, says so on `ready`, waits for a byte on
    // `go`, adds one profile, flushes and ends at once, leaving whatever its pool still does undone.
    pid_t forkRacer(int index, int ready, int go) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        // Only the pipes stay open: a descriptor a thread of this process held at the fork (the
        // vault folder's lock, say) must not live on in the racer.
        const unsigned low = static_cast<unsigned>(std::min(ready, go));
        const unsigned high = static_cast<unsigned>(std::max(ready, go));
        const std::pair<unsigned, unsigned> others[] = {{3u, low - 1}, {low + 1, high - 1}, {high + 1, ~0u}};
        for (auto [first, last] : others)
            if (first <= last) ::close_range(first, last, 0);
        asio::io_context racerIo;
        BlockingPool racerPool{2};
        CredentialVaultEnvironment env = fileEnvironment();
        env.pool = &racerPool;
        auto race = [&]() -> Task<void> {
            auto vault = co_await CredentialVault::open(racerIo.get_executor(), env);
            char byte = 1;
            if (::write(ready, &byte, 1) != 1 || ::read(go, &byte, 1) != 1) ::_exit(2);
            const std::string id = "racer" + std::to_string(index);
            vault->upsert(profile(id, id, 7000 + index), password(id));
            co_await vault->flush();
            ::_exit(0);
        };
        asio::co_spawn(racerIo, race(), asio::detached);
        auto busy = asio::make_work_guard(racerIo);  // waits for the pool's answers without spinning
        racerIo.run_for(30s);
        ::_exit(3);
    }

    // One change of profile p1, as the user makes it: "rename" and "move" (its host) store the
    // profile anew, "password" stores its credential, "delete" removes it.
    static void changeP1(CredentialVault& vault, const std::string& change, const std::string& where) {
        auto p1 = vault.profile("p1");
        ASSERT_TRUE(p1);
        if (change == "rename") {
            p1->name = "Renamed " + where;
            vault.upsert(*p1);
        } else if (change == "move") {
            p1->host = where + ".example";
            vault.upsert(*p1);
        } else if (change == "password") {
            vault.updateCredential("p1", password("changed " + where), p1->username, p1->options.rdpDomain);
        } else if (change == "delete") {
            vault.remove("p1");
        } else {
            FAIL() << "unknown change " << change;
        }
    }

    bool isChild_ = false;
};

ConnectionProfile sshProfileS1() {
    return ConnectionProfile("s1", "Git", ConnectionProfile::Kind::ssh, "git.example", 22, std::nullopt, {},
                             1, at(1'700'000'000), {});
}

using SSHRecordChange = std::function<void(CredentialVault&, wire::Date now)>;

SSHRecordChange eraseSSHKey(std::string id) {
    return [id](CredentialVault& v, wire::Date) {
        v.updateSSHVault(
            [&](SSHVault& ssh) { std::erase_if(ssh.keys, [&](auto& k) { return k.id == id; }); });
    };
}

SSHRecordChange eraseKnownHost(std::string id) {
    return [id](CredentialVault& v, wire::Date) {
        v.updateSSHVault(
            [&](SSHVault& ssh) { std::erase_if(ssh.knownHosts, [&](auto& h) { return h.id == id; }); });
    };
}

// As the SSH settings screens edit a record: in place, a new version, stamped now.
SSHRecordChange editKey(std::string id, std::function<void(SSHKey&)> edit) {
    return [id, edit](CredentialVault& v, wire::Date now) {
        v.updateSSHVault([&](SSHVault& ssh) {
            for (auto& k : ssh.keys) {
                if (k.id != id) continue;
                edit(k);
                k.version += 1;
                k.updatedAt = now;
            }
        });
    };
}

SSHRecordChange acceptCertificate(std::string address) {
    return [address](CredentialVault& v, wire::Date) {
        v.updateCertFingerprint("p1", address, "SHA256:" + address);
    };
}

std::vector<std::string> sshKeyIds(const CredentialVault& v) {
    std::vector<std::string> ids;
    for (const auto& k : v.sshVault().keys) ids.push_back(k.id);
    return ids;
}

// The password of the credential stored under the id, if any.
std::optional<std::string> storedPassword(const CredentialVault& v, std::string_view id) {
    const auto credential = v.credential(id);
    if (!credential || !credential->password) return std::nullopt;
    return std::string(credential->password->view());
}

// Key k2 and its private key, deleted as a client deletes a key: the record, then its credential.
void deleteKeyK2WithItsPrivateKey(CredentialVault& v, wire::Date now) {
    eraseSSHKey("k2")(v, now);
    v.removeSSHKeyCredential("ssh_cred_k2");
}

// A key or identity and the credential that holds its private key are kept or deleted together:
// every one names a stored credential, and k2's and i1's are stored only beside them.
void expectPrivateKeysBesideTheirRecords(const CredentialVault& v) {
    for (const auto& k : v.sshVault().keys) {
        if (k.credentialId) {
            EXPECT_TRUE(v.credential(*k.credentialId)) << "key " << k.id << " without its private key";
        }
    }
    for (const auto& i : v.sshVault().identities) {
        if (i.credentialId) {
            EXPECT_TRUE(v.credential(*i.credentialId)) << "identity " << i.id << " without its private key";
        }
    }
    EXPECT_EQ(v.credential("ssh_cred_k2").has_value(), v.sshVault().key("k2") != nullptr)
        << "the private key of k2 left behind";
    EXPECT_EQ(v.credential("ssh_cred_i1").has_value(), v.sshVault().identity("i1") != nullptr)
        << "the private key of i1 left behind";
}

std::vector<std::string> knownHostIds(const CredentialVault& v) {
    std::vector<std::string> ids;
    for (const auto& h : v.sshVault().knownHosts) ids.push_back(h.id);
    return ids;
}

// One pair of the table below.
struct SSHRecordRow {
    const char* name;
    const char* newest;     // the SSH record changed last before both processes opened the vault
    SSHRecordChange there;  // the other process's change, saved first
    SSHRecordChange here;   // this process's change, made later
    std::function<void(const CredentialVault&)> after;
};

const std::vector<SSHRecordRow>& sshRecordRows() {
    using Ids = std::vector<std::string>;
    const SSHRecordChange addProfile = [](CredentialVault& v, wire::Date) {
        v.upsert(profile("p9", "Unrelated", 3399));
    };
    const SSHRecordChange revokeH1 = [](CredentialVault& v, wire::Date now) {
        v.updateSSHVault([&](SSHVault& ssh) {
            ssh.upsertKnownHost(sshProfileS1(), "SHA256:h1", "ssh-ed25519 AAAAh1", "ssh-ed25519", "revoked",
                                now);
        });
    };
    const SSHRecordChange verifyH1 = [](CredentialVault& v, wire::Date now) {
        v.rememberSSHKnownHost(*v.profile("s1"), "SHA256:h1", "ssh-ed25519 AAAAh1", now);
    };
    const SSHRecordChange connect = [](CredentialVault& v, wire::Date now) {
        v.updateSSHVault([&](SSHVault& ssh) { ssh.recordSSHConnectionStart("s1", now); });
    };
    static const std::vector<SSHRecordRow> rows = {
        {"newest key deleted there, unrelated save here", "k2", eraseSSHKey("k2"), addProfile,
         [](const CredentialVault& v) { EXPECT_EQ(sshKeyIds(v), (Ids{"k1"})); }},
        {"newest key deleted there with its private key, unrelated save here", "k2",
         deleteKeyK2WithItsPrivateKey, addProfile,
         [](const CredentialVault& v) {
             expectPrivateKeysBesideTheirRecords(v);
             EXPECT_EQ(sshKeyIds(v), (Ids{"k1"}));
         }},
        {"key deleted there with its private key, its comment set here", "k2", deleteKeyK2WithItsPrivateKey,
         editKey("k2", [](SSHKey& k) { k.comment = "set here"; }),
         [](const CredentialVault& v) {
             expectPrivateKeysBesideTheirRecords(v);
             ASSERT_TRUE(v.sshVault().key("k2"));
             EXPECT_EQ(v.sshVault().key("k2")->comment, "set here");
             EXPECT_EQ(storedPassword(v, "ssh_cred_k2"), "k2 private key");
         }},
        {"key deleted there with its private key, renamed here", "k2", deleteKeyK2WithItsPrivateKey,
         editKey("k2", [](SSHKey& k) { k.displayName = "Renamed here"; }),
         [](const CredentialVault& v) {
             expectPrivateKeysBesideTheirRecords(v);
             ASSERT_TRUE(v.sshVault().key("k2"));
             EXPECT_EQ(v.sshVault().key("k2")->displayName, "Renamed here");
             EXPECT_EQ(storedPassword(v, "ssh_cred_k2"), "k2 private key");
         }},
        {"key deleted there with its private key, private key replaced here", "k2",
         deleteKeyK2WithItsPrivateKey,
         [](CredentialVault& v, wire::Date) {
             v.upsertSSHKeyCredential("ssh_cred_k2", password("replaced here"));
         },
         [](const CredentialVault& v) {
             expectPrivateKeysBesideTheirRecords(v);
             ASSERT_TRUE(v.sshVault().key("k2"));
             EXPECT_EQ(storedPassword(v, "ssh_cred_k2"), "replaced here");
         }},
        {"key renamed there, deleted here with its private key", "k2",
         editKey("k2", [](SSHKey& k) { k.displayName = "Renamed there"; }), deleteKeyK2WithItsPrivateKey,
         [](const CredentialVault& v) {
             expectPrivateKeysBesideTheirRecords(v);
             EXPECT_EQ(sshKeyIds(v), (Ids{"k1"}));
         }},
        {"identity deleted there with its private key, renamed here", "k2",
         [](CredentialVault& v, wire::Date) { removeSSHIdentity(v, "i1"); },
         [](CredentialVault& v, wire::Date now) {
             v.updateSSHVault(
                 [&](SSHVault& ssh) { renameSSHIdentity(ssh, "i1", "Renamed here", "git", now); });
         },
         [](const CredentialVault& v) {
             expectPrivateKeysBesideTheirRecords(v);
             ASSERT_TRUE(v.sshVault().identity("i1"));
             EXPECT_EQ(v.sshVault().identity("i1")->displayName, "Renamed here");
         }},
        {"older key deleted there, unrelated save here", "k2", eraseSSHKey("k1"), addProfile,
         [](const CredentialVault& v) { EXPECT_EQ(sshKeyIds(v), (Ids{"k2"})); }},
        {"newest known host deleted there, unrelated save here", "h2", eraseKnownHost("h2"), addProfile,
         [](const CredentialVault& v) { EXPECT_EQ(knownHostIds(v), (Ids{"ssh_known_host_s1"})); }},
        {"key deleted there, its comment set here", "k2", eraseSSHKey("k1"),
         editKey("k1", [](SSHKey& k) { k.comment = "set here"; }),
         [](const CredentialVault& v) {
             ASSERT_TRUE(v.sshVault().key("k1"));
             EXPECT_EQ(v.sshVault().key("k1")->comment, "set here");
         }},
        {"comment set there, key deleted here", "k2",
         editKey("k1", [](SSHKey& k) { k.comment = "set there"; }), eraseSSHKey("k1"),
         [](const CredentialVault& v) { EXPECT_EQ(sshKeyIds(v), (Ids{"k2"})); }},
        {"key renamed there, its comment set here", "k2",
         editKey("k1", [](SSHKey& k) { k.displayName = "Renamed there"; }),
         editKey("k1", [](SSHKey& k) { k.comment = "set here"; }),
         [](const CredentialVault& v) {
             const SSHKey* k1 = v.sshVault().key("k1");
             ASSERT_TRUE(k1);
             EXPECT_EQ(k1->displayName, "Renamed there");
             EXPECT_EQ(k1->comment, "set here");
         }},
        {"key renamed there, renamed again here", "k2",
         editKey("k1", [](SSHKey& k) { k.displayName = "Renamed there"; }),
         editKey("k1", [](SSHKey& k) { k.displayName = "Renamed here"; }),
         [](const CredentialVault& v) {
             ASSERT_TRUE(v.sshVault().key("k1"));
             EXPECT_EQ(v.sshVault().key("k1")->displayName, "Renamed here");
         }},
        {"host key revoked there, verified here", "k2", revokeH1, verifyH1,
         [](const CredentialVault& v) {
             const auto verdict = v.sshVault().validateKnownHost(*v.profile("s1"), "SHA256:h1", std::nullopt,
                                                                 std::nullopt, at(1));
             EXPECT_EQ(verdict.kind, SSHKnownHostValidation::Kind::revoked);
         }},
        {"host key revoked there, forgotten here", "k2", revokeH1, eraseKnownHost("ssh_known_host_s1"),
         [](const CredentialVault& v) {
             const SSHKnownHost* h1 = v.sshVault().knownHost(std::optional<std::string>("ssh_known_host_s1"));
             ASSERT_TRUE(h1);
             EXPECT_EQ(h1->trustState, "revoked");
         }},
        {"a certificate accepted there and another here", "k2", acceptCertificate("a.example:3389"),
         acceptCertificate("b.example:3389"),
         [](const CredentialVault& v) {
             const auto pins = v.profile("p1")->options.rdpAcceptedCertFingerprints;
             EXPECT_EQ(pins,
                       (std::map<std::string, std::string>{{"a.example:3389", "SHA256:a.example:3389"},
                                                           {"b.example:3389", "SHA256:b.example:3389"}}));
         }},
        {"a connection recorded there and one here", "k2", connect, connect,
         [](const CredentialVault& v) {
             const auto& history = v.sshVault().connectionHistory;
             ASSERT_EQ(history.size(), 1u);
             EXPECT_EQ(history[0].connectionCount, 2);
         }},
    };
    return rows;
}

// The child: one order, given by the parent in the environment.
TEST_F(VaultProcessTest, DISABLED_Child) {
    const char* childRoot = std::getenv("ZORV_VAULT_CHILD_ROOT");
    ASSERT_NE(childRoot, nullptr);
    std::filesystem::remove_all(root);
    isChild_ = true;
    root = childRoot;
    folder = root / "data" / "Zorv";
    const std::string order = std::getenv("ZORV_VAULT_CHILD_ORDER");
    const int killAt = std::atoi(std::getenv("ZORV_VAULT_CHILD_STEP"));
    const WallTime parentNow{WallTime::duration(std::atoll(std::getenv("ZORV_VAULT_CHILD_NOW")))};
    clock->jumpWall(parentNow - clock->wall());
    auto steps = std::make_shared<std::atomic<int>>(0);
    CredentialVaultEnvironment env = fileEnvironment();
    env.keyChangeStep = [steps, killAt](std::string_view) {
        if (++*steps == killAt) ::raise(SIGKILL);
    };
    auto vault = openShared(env);
    Result<void, VaultError> done;
    if (order == "set") {
        done = run(vault->enablePassphrase(SecretBytes(kOldPassphrase)));
    } else if (order == "change") {
        done = run(vault->changePassphrase(SecretBytes(kNewPassphrase)));
    } else if (order == "disable") {
        done = run(vault->resetToRandomKeychain());
    } else if (order == "write") {
        const char ready = 1;
        ASSERT_EQ(::write(kReadyFd, &ready, 1), 1);
        ::close(kReadyFd);
        saveOneByOne(*vault, "child", 4000);
    } else if (order == "remove-key") {
        vault->removeSSHKeyCredential("ssh_cred_1");
    } else if (order == "update-key") {
        vault->upsertSSHKeyCredential("ssh_cred_1", password("changed elsewhere"));
    } else if (order == "add-profile") {
        vault->upsert(profile("p3", "Elsewhere", 3391));
    } else if (order == "add-profile-when-told") {
        char byte = 1;
        ASSERT_EQ(::write(kReadyFd, &byte, 1), 1);
        ASSERT_EQ(::read(kGoFd, &byte, 1), 1);
        vault->upsert(profile("p3", "Elsewhere", 3391));
    } else if (order == "remove-keep-1") {
        vault->remove("keep-1");
    } else if (order == "ssh-rows") {
        // Each row's change, in that row's own vault.
        for (std::size_t index = 0; index < sshRecordRows().size(); ++index) {
            auto rowVault = openShared(rowEnvironment(index));
            sshRecordRows()[index].there(*rowVault, clock->wall());
            run(rowVault->flush());
        }
    } else if (order.starts_with("p1-")) {
        vault = openShared(calendarEnvironment());
        changeP1(*vault, order.substr(3), "elsewhere");
    }
    ASSERT_TRUE(done) << done.error().description();
    run(vault->flush());
}

TEST_F(VaultProcessTest, AKeyChangeKilledAtAnyStepLosesNoProfile) {
    struct Case {
        const char* order;
        bool startInPassphraseMode;
    };
    const Case cases[] = {{"set", false}, {"change", true}, {"disable", true}};
    for (const Case& c : cases) {
        int steps = 0;
        for (int killAt = 1;; ++killAt) {
            SCOPED_TRACE(std::string(c.order) + ", killed at step " + std::to_string(killAt));
            std::filesystem::remove_all(root / "data");
            std::filesystem::remove_all(root / "keyring");
            {
                auto vault = openShared(fileEnvironment());
                fillVault(*vault);
                if (c.startInPassphraseMode) {
                    ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes(kOldPassphrase))));
                }
                run(vault->flush());
            }
            const ChildExit exit = waitChild(spawnChild(c.order, killAt));
            ASSERT_TRUE(exit.killed || exit.status == 0) << "the child failed: " << exit.status;

            // The owner opens the vault with the secret in force, the old or the new one.
            auto vault = openWithTheRightSecret();
            ASSERT_TRUE(vault->isUnlocked());
            expectEveryProfile(*vault);
            // The next save keeps them: nothing was set aside as unreadable.
            vault->upsert(profile("p3", "After", 3391));
            run(vault->flush());
            EXPECT_TRUE(setAsideFiles().empty());
            auto reopened = openWithTheRightSecret();
            EXPECT_EQ(reopened->profiles().size(), 3u);
            if (!exit.killed) {
                // The change ran to its end: the mode is the new one.
                const KeyMode expected =
                    std::string(c.order) == "disable" ? KeyMode::randomKeychain : KeyMode::passphrase;
                EXPECT_EQ(reopened->keyMode(), expected);
                steps = killAt - 1;
                break;
            }
            if (HasFatalFailure()) return;
        }
        EXPECT_GE(steps, 3) << c.order << ": the change passed fewer steps than it has files";
    }
}

TEST_F(VaultProcessTest, TwoProcessesSavingOneVaultKeepEachOthersChanges) {
    {
        auto first = openShared(fileEnvironment());
        fillVault(*first);  // makes the random key before the second process opens the vault
    }
    auto vault = openShared(fileEnvironment());
    int ready = -1;
    const pid_t child = spawnChild("write", 0, &ready);
    char byte = 0;
    ASSERT_EQ(::read(ready, &byte, 1), 1) << "the child did not open the vault";
    ::close(ready);
    saveOneByOne(*vault, "parent", 5000);
    const ChildExit exit = waitChild(child);
    ASSERT_EQ(exit.status, 0);
    // One more save after the child's last one carries its changes over as well.
    vault->upsert(profile("last", "Last", 6000));
    run(vault->flush());

    auto reopened = openShared(fileEnvironment());
    ASSERT_EQ(reopened->profiles().size(), 2u + 25u + 25u + 1u);
    for (int i = 0; i < 25; ++i) {
        for (const std::string who : {"child", "parent"}) {
            EXPECT_EQ(reopened->credential(who + std::to_string(i))->password->view(),
                      who + "-" + std::to_string(i));
        }
    }
    EXPECT_TRUE(reopened->credential("ssh_cred_child"));
    EXPECT_TRUE(reopened->credential("ssh_cred_parent"));
    EXPECT_TRUE(reopened->credential("ssh_cred_1"));
}

// A process adds a profile, flushes and ends at once; another process saved the vault after it read
// it, so its save has to merge that file first: its profile must be on disk all the same when its
// flush returns. The merge and the flush race on the pool, so this runs many rounds.
TEST_F(VaultProcessTest, FlushReturnsOnlyOnceAMergedSaveIsOnDisk) {
    constexpr int kRounds = 30;  // a loss in one round of six goes unseen with odds of 1 in 240
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove_all(root / "data");
        std::filesystem::remove_all(root / "keyring");
        {
            auto vault = openShared(fileEnvironment());
            fillVault(*vault);  // the random key exists before the racer opens the vault
        }
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t racer = forkRacer(1, ready[1], go[0]);
        ::close(ready[1]);  // the racer's ends: a racer that dies is seen at once
        ::close(go[0]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the racer did not open the vault";
        {
            auto vault = openShared(fileEnvironment());
            vault->upsert(profile("writer", "Writer", 6000));
            run(vault->flush());
        }
        ASSERT_EQ(::write(go[1], &byte, 1), 1);
        ::close(ready[0]);
        ::close(go[1]);
        ASSERT_EQ(waitChild(racer).status, 0);
        auto vault = openShared(fileEnvironment());
        ASSERT_TRUE(vault->profile("writer"));
        if (!vault->profile("racer1")) ++lost;
    }
    EXPECT_EQ(lost, 0) << "rounds in which the racer's flushed profile was not on disk, of " << kRounds;
}

// Credentials kept under ids that are not profiles (here an SSH key's) have no tombstone: a save of
// another process must neither bring back one deleted elsewhere nor undo a change made elsewhere,
// and a deletion whose own save has to merge first stays a deletion.
TEST_F(VaultProcessTest, CredentialsChangedOrDeletedByAnotherProcessStaySo) {
    struct Row {
        const char* name;
        const char* childOrder;  // what the other process does while this one holds the vault open
        bool parentRemovesKey;   // this process then deletes the key (else: an unrelated save)
        std::optional<std::string> keyAfter;
    };
    const Row rows[] = {
        {"deleted elsewhere, unrelated save here", "remove-key", false, std::nullopt},
        {"changed elsewhere, unrelated save here", "update-key", false, "changed elsewhere"},
        {"unrelated save elsewhere, deleted here", "add-profile", true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(root / "data");
        std::filesystem::remove_all(root / "keyring");
        {
            auto vault = openShared(fileEnvironment());
            fillVault(*vault);
        }
        auto vault = openShared(fileEnvironment());
        ASSERT_TRUE(vault->credential("ssh_cred_1"));
        ASSERT_EQ(waitChild(spawnChild(row.childOrder, 0)).status, 0);
        if (row.parentRemovesKey)
            vault->removeSSHKeyCredential("ssh_cred_1");
        else
            vault->upsert(profile("p4", "Here", 3392));
        run(vault->flush());

        auto reopened = openShared(fileEnvironment());
        EXPECT_EQ(reopened->profiles().size(), 3u);  // both processes' profiles are kept
        auto key = reopened->credential("ssh_cred_1");
        EXPECT_EQ(key ? std::optional<std::string>(std::string(key->password->view())) : std::nullopt,
                  row.keyAfter);
        EXPECT_EQ(vault->credential("ssh_cred_1").has_value(), row.keyAfter.has_value());
    }
}

// Two processes change one profile at the same time: the other process saves first, then this one
// changes the same profile and saves. Changes to different fields (or to the profile and its
// password) both stay; where both changed the same thing, or one deleted the profile, the later change
// wins, and nothing else is lost, in this process's memory as on disk.
TEST_F(VaultProcessTest, ConcurrentChangesOfOneProfileKeepBothOrTheLater) {
    struct Expected {
        std::optional<std::string> name;  // none: p1 is gone, its password with it
        std::string host;
        std::string password;
    };
    struct Row {
        const char* elsewhere;  // the other process's change, saved first
        const char* here;       // this process's change, made later
        Expected after;
    };
    const Row rows[] = {
        {"rename", "password", {"Renamed elsewhere", "10.0.0.5", "changed here"}},
        {"password", "rename", {"Renamed here", "10.0.0.5", "changed elsewhere"}},
        {"move", "rename", {"Renamed here", "elsewhere.example", "hunter2"}},
        {"rename", "move", {"Renamed elsewhere", "here.example", "hunter2"}},
        {"rename", "rename", {"Renamed here", "10.0.0.5", "hunter2"}},
        {"password", "password", {"Office", "10.0.0.5", "changed here"}},
        {"delete", "password", {"Office", "10.0.0.5", "changed here"}},
        {"delete", "rename", {"Renamed here", "10.0.0.5", "hunter2"}},
        {"password", "delete", {std::nullopt, "", ""}},
        {"rename", "delete", {std::nullopt, "", ""}},
    };
    auto expect = [](CredentialVault& vault, const Expected& after) {
        auto p1 = vault.profile("p1");
        auto secret = vault.credential("p1");
        if (!after.name) {
            EXPECT_FALSE(p1);
            EXPECT_FALSE(secret);
        } else {
            ASSERT_TRUE(p1);
            EXPECT_EQ(p1->name, *after.name);
            EXPECT_EQ(p1->host, after.host);
            ASSERT_TRUE(secret && secret->password);
            EXPECT_EQ(secret->password->view(), after.password);
        }
        // The other profile and the key credential are nobody's business here.
        EXPECT_EQ(vault.credential("p2")->password->view(), "tr0ub4dor");
        EXPECT_TRUE(vault.credential("ssh_cred_1"));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.elsewhere) + " elsewhere, then " + row.here + " here");
        std::filesystem::remove_all(root / "data");
        std::filesystem::remove_all(root / "keyring");
        {
            auto vault = openShared(calendarEnvironment());
            fillVault(*vault);
        }
        auto vault = openShared(calendarEnvironment());
        ASSERT_EQ(waitChild(spawnChild(std::string("p1-") + row.elsewhere, 0)).status, 0);
        changeP1(*vault, row.here, "here");
        run(vault->flush());
        {
            SCOPED_TRACE("in this process");
            expect(*vault, row.after);
        }
        SCOPED_TRACE("on disk");
        expect(*openShared(calendarEnvironment()), row.after);
    }
}

// How many times each row of the tables below runs: once in CI (each fault they catch shows every
// time), more with ZORV_VAULT_PROCESS_ROUNDS.
int processRounds() {
    const char* rounds = std::getenv("ZORV_VAULT_PROCESS_ROUNDS");
    return rounds ? std::max(1, std::atoi(rounds)) : 1;
}

// The records beside the profiles: another process changes one and saves while this one holds the
// vault open; then this process makes its own change (or an unrelated one) and saves. A record
// deleted there stays deleted unless this process changed it since; a record deleted here stays
// deleted; changes to different fields both stay, the later one wins a field both changed; a
// revocation is never undone by a change made before it was seen; pins of different addresses of
// one profile both stay. In this process's memory as on disk.
TEST_F(VaultProcessTest, ConcurrentChangesOfSSHRecordsAndPinsKeepBothOrTheLater) {
    const auto& rows = sshRecordRows();
    const int rounds = processRounds();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove_all(root / "rows");
        std::filesystem::remove_all(root / "keyring");
        // Every row in a vault of its own, which this process holds open; one other process then makes
        // every row's change there, each in its row's vault.
        std::vector<std::shared_ptr<CredentialVault>> vaults;
        const wire::Date start = clock->wall();
        for (std::size_t index = 0; index < rows.size(); ++index) {
            {
                auto vault = openShared(rowEnvironment(index));
                fillVault(*vault);
                vault->upsert(sshProfileS1());
                vault->rememberSSHKnownHost(sshProfileS1(), "SHA256:h1", "ssh-ed25519 AAAAh1", start);
                vault->updateSSHVault([&](SSHVault& ssh) {
                    ssh.knownHosts.push_back(
                        {"h2", "other.example", 22, {}, {}, "SHA256:h2", "trusted", start, {}, 1, start});
                    ssh.keys.push_back({"k1", "Key one", {}, {}, {}, {}, {}, {}, 1, start});
                    ssh.keys.push_back({"k2", "Key two", {}, {}, {}, {}, {}, "ssh_cred_k2", 1, start});
                    ssh.identities.push_back({"i1", "Git", "git", "ssh_cred_i1", {}, {}, {}, 1, start});
                    for (auto& k : ssh.keys)
                        if (k.id == rows[index].newest) k.updatedAt = start + 5s;
                    for (auto& h : ssh.knownHosts)
                        if (h.id == rows[index].newest) h.updatedAt = start + 5s;
                });
                vault->upsertSSHKeyCredential("ssh_cred_k2", password("k2 private key"));
                vault->upsertSSHKeyCredential("ssh_cred_i1", password("i1 private key"));
                run(vault->flush());
            }
            vaults.push_back(openShared(rowEnvironment(index)));
        }
        clock->jumpWall(10s);
        ASSERT_EQ(waitChild(spawnChild("ssh-rows", 0)).status, 0);
        clock->jumpWall(10s);
        for (std::size_t index = 0; index < rows.size(); ++index) {
            rows[index].here(*vaults[index], clock->wall());
            run(vaults[index]->flush());
        }
        for (std::size_t index = 0; index < rows.size(); ++index) {
            SCOPED_TRACE(rows[index].name);
            CredentialVault& vault = *vaults[index];
            {
                SCOPED_TRACE("in this process");
                rows[index].after(vault);
            }
            {
                SCOPED_TRACE("on disk");
                rows[index].after(*openShared(rowEnvironment(index)));
            }
            // Nobody's business here: the other profiles and credentials.
            EXPECT_EQ(vault.credential("p1")->password->view(), "hunter2");
            EXPECT_TRUE(vault.credential("ssh_cred_1"));
        }
    }
}

// A process changes a profile's password a fraction of a second after another deleted the profile,
// within the same whole second that the vault file stores times in; a third process, opened after
// the deletion, saves last. The later change keeps the profile, with its new password, in every
// process: the profile and its secret are decided together and never part.
TEST_F(VaultProcessTest, AChangeInTheSecondOfAnotherProcesssDeletionKeepsProfileAndSecretTogether) {
    const int rounds = processRounds();
    int orphaned = 0, lost = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove_all(root / "data");
        std::filesystem::remove_all(root / "keyring");
        {
            auto vault = openShared(fileEnvironment());
            ConnectionProfile keep = profile("keep-1", "Keep");
            keep.updatedAt = clock->wall();  // saved before the deletion
            vault->upsert(keep, password("old"));
            vault->upsert(profile("p2", "Lab", 3390), password("tr0ub4dor"));
            run(vault->flush());
        }
        auto vault = openShared(fileEnvironment());  // open since before the deletion
        // The deletion at x.05 s, the password change at x.13 s of the same second.
        const auto intoSecond = clock->wall().time_since_epoch() % 1s;
        clock->jumpWall(10s - intoSecond + 50ms);
        ASSERT_EQ(waitChild(spawnChild("remove-keep-1", 0)).status, 0);
        int ready = -1, go = -1;
        const pid_t later = spawnChild("add-profile-when-told", 0, &ready, &go);
        char byte = 0;
        ASSERT_EQ(::read(ready, &byte, 1), 1) << "the third process did not open the vault";
        ::close(ready);
        clock->jumpWall(80ms);
        vault->updateCredential("keep-1", password("new"), std::nullopt, std::nullopt);
        run(vault->flush());
        ASSERT_EQ(::write(go, &byte, 1), 1);
        ::close(go);
        ASSERT_EQ(waitChild(later).status, 0);

        auto reopened = openShared(fileEnvironment());
        for (CredentialVault* v : {vault.get(), reopened.get()}) {
            SCOPED_TRACE(v == vault.get() ? "in this process" : "on disk");
            const auto keep = v->profile("keep-1");
            const auto secret = v->credential("keep-1");
            EXPECT_TRUE(keep);
            EXPECT_TRUE(secret && secret->password && secret->password->view() == "new");
            if (v == reopened.get()) {
                lost += !keep;
                orphaned += !keep && secret;
            }
        }
        EXPECT_TRUE(reopened->profile("p3"));
        EXPECT_EQ(reopened->credential("p2")->password->view(), "tr0ub4dor");
    }
    if (rounds > 1)
        std::cout << "profile lost " << lost << ", secret left orphaned " << orphaned << " of " << rounds
                  << " rounds\n";
}

TEST_F(VaultProcessTest, OpeningCleansWhatKilledSavesLeftAndDoesNotHangOnAFifo) {
    {
        auto vault = openVault();
        save(*vault, {profile("p1", "Office")});
    }
    for (const char* leftover :
         {".vault.enc.tmp-0a1b2c3d4e5f", ".vault.mode.tmp-ffffffffffff", ".vault.enc.next.tmp-1"})
        writeBytes(file(leftover), "half");
    writeBytes(file(".other.tmp-1"), "not the vault's");
    EXPECT_EQ(openVault()->profiles().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file(".vault.enc.tmp-0a1b2c3d4e5f")));
    EXPECT_FALSE(std::filesystem::exists(file(".vault.mode.tmp-ffffffffffff")));
    EXPECT_FALSE(std::filesystem::exists(file(".vault.enc.next.tmp-1")));
    EXPECT_TRUE(std::filesystem::exists(file(".other.tmp-1")));

    // A FIFO in place of the vault file: reported as unreadable, never waited on.
    std::filesystem::remove(file("vault.enc"));
    ASSERT_EQ(::mkfifo(file("vault.enc").c_str(), 0600), 0);
    auto vault = openVault();
    EXPECT_EQ(vault->loadFailure(), CredentialVault::LoadFailure::unreadable);
}

}  // namespace
}  // namespace zorv
