#pragma once
// CredentialVaultMirror: the vault as the Qt screens see it. The vault lives on its own executor
// (the runtime's); widgets live on the UI thread and must never touch it directly. The mirror keeps a
// copy of the vault's observable state on the UI thread, refreshed after every change the vault
// announces (a burst of announcements from one operation arrives as one refresh), and carries work
// the other way: run() executes a job on the vault's executor and hands its continuation back to the
// UI thread.
//
// Credentials are not mirrored: a screen that needs a secret asks for it through run(), so secrets
// stay where they are until a screen really needs one.
//
// Ownership and threads: created, used and destroyed on the UI thread; it may be parented like any
// QObject. The first state arrives shortly after construction (hasState() turns true). After the
// mirror is destroyed, queued continuations and refreshes are dropped; jobs already posted to the
// vault still run there. A vault that is gone by the time a job runs skips the job and its
// continuation.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Platform/Executor.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"

namespace zorv {

class CredentialVaultMirror : public QObject {
public:
    // What the screens read of the vault.
    struct State {
        std::vector<ConnectionProfile> profiles;
        std::map<std::string, wire::Date> tombstones;
        SSHVault sshVault;
        std::int64_t changeCounter = 0;
        CredentialVault::KeyMode keyMode = CredentialVault::KeyMode::randomKeychain;
        bool isUnlocked = false;
        std::optional<CredentialVault::LoadFailure> loadFailure;
        std::optional<std::string> saveError;

        static State of(const CredentialVault& vault);
    };
    // A job for the vault's executor; it returns what then runs on the UI thread (may be empty).
    using Job = std::function<std::function<void()>(CredentialVault&)>;
    using ListenerId = std::uint64_t;

    CredentialVaultMirror(std::shared_ptr<CredentialVault> vault, Executor vaultExecutor,
                          QObject* parent = nullptr);
    ~CredentialVaultMirror() override;
    CredentialVaultMirror(const CredentialVaultMirror&) = delete;
    CredentialVaultMirror& operator=(const CredentialVaultMirror&) = delete;

    bool hasState() const { return hasState_; }
    const State& state() const { return state_; }

    // Told on the UI thread after each refresh of state().
    ListenerId addListener(std::function<void()> listener);
    void removeListener(ListenerId id);

    // Runs job on the vault's executor. The state it leaves is mirrored before its continuation runs,
    // so the continuation reads the vault as the job left it.
    void run(Job job);
    // A job without continuation.
    void post(std::function<void(CredentialVault&)> change);

    // The vault side, shared with the jobs and the observer (touched only on the vault's executor).
    struct VaultSide;

private:
    void apply(State state);

    std::shared_ptr<VaultSide> side_;
    State state_;
    bool hasState_ = false;
    std::map<ListenerId, std::function<void()>> listeners_;
    ListenerId nextListener_ = 1;
};

}  // namespace zorv
