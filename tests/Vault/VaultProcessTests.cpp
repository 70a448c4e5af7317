// The vault against what other processes do to its folder: a kill at every step of a key change,
// and a second process saving the same vault at the same time. The other process is this test
// program itself, started again to run one disabled test (the child) with its orders in the
// environment.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "FileKeychain.hpp"
#include "VaultTestSupport.hpp"

extern char** environ;

namespace zorv {
namespace {

using namespace vaulttest;
using KeyMode = CredentialVault::KeyMode;

constexpr const char* kOldPassphrase = "correct horse";
constexpr const char* kNewPassphrase = "battery staple";
constexpr int kReadyFd = 3;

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
    std::shared_ptr<CredentialVault> openShared(CredentialVaultEnvironment env) {
        return run(CredentialVault::open(io.get_executor(), std::move(env)));
    }

    // Starts the child with these orders; `ready`, when given, receives the read end of a pipe the
    // child writes one byte to once its vault is open.
    pid_t spawnChild(const std::string& order, int step, int* ready = nullptr) {
        int fds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (ready) {
            EXPECT_EQ(::pipe(fds), 0);
            posix_spawn_file_actions_adddup2(&actions, fds[1], kReadyFd);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("ZORV_VAULT_CHILD_ROOT=" + root.string());
        env.push_back("ZORV_VAULT_CHILD_ORDER=" + order);
        env.push_back("ZORV_VAULT_CHILD_STEP=" + std::to_string(step));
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

    bool isChild_ = false;
};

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
