#include "ZorvShared/Vault/Views/CredentialVaultMirror.hpp"

#include <boost/asio/post.hpp>

#include <QPointer>

#include "ZorvShared/DesignSystem/Views/UiThread.hpp"

namespace zorv {

struct CredentialVaultMirror::VaultSide : std::enable_shared_from_this<VaultSide> {
    VaultSide(std::weak_ptr<CredentialVault> v, Executor e, QPointer<CredentialVaultMirror> m)
        : vault(std::move(v)), executor(std::move(e)), mirror(std::move(m)) {}

    // Queues work for the UI thread; dropped when the mirror is gone by then.
    void toMirror(std::function<void(CredentialVaultMirror&)> work) const {
        onUiThread(mirror, [m = mirror, work = std::move(work)] { work(*m); });
    }
    void publish(const CredentialVault& v, std::function<void()> continuation) {
        dirty = false;
        toMirror([state = State::of(v), continuation = std::move(continuation)](CredentialVaultMirror& m) mutable {
            m.apply(std::move(state));
            if (continuation) continuation();
        });
    }
    // One operation announces several properties in a row: refresh once, after it.
    void markDirty() {
        if (dirty) return;
        dirty = true;
        boost::asio::post(executor, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->dirty) return;
            if (auto v = self->vault.lock()) self->publish(*v, nullptr);
        });
    }

    const std::weak_ptr<CredentialVault> vault;
    const Executor executor;
    const QPointer<CredentialVaultMirror> mirror;
    // On the vault's executor only.
    std::optional<CredentialVault::ObserverId> observer;
    bool dirty = false;
};

CredentialVaultMirror::State CredentialVaultMirror::State::of(const CredentialVault& vault) {
    State s;
    s.profiles = vault.profiles();
    s.tombstones = vault.tombstones();
    s.sshVault = vault.sshVault();
    s.changeCounter = vault.changeCounter();
    s.keyMode = vault.keyMode();
    s.isUnlocked = vault.isUnlocked();
    s.loadFailure = vault.loadFailure();
    s.saveError = vault.saveError();
    return s;
}

CredentialVaultMirror::CredentialVaultMirror(std::shared_ptr<CredentialVault> vault, Executor vaultExecutor,
                                             QObject* parent)
    : QObject(parent),
      side_(std::make_shared<VaultSide>(vault, std::move(vaultExecutor), QPointer<CredentialVaultMirror>(this))) {
    boost::asio::post(side_->executor, [side = side_] {
        auto v = side->vault.lock();
        if (!v) return;
        side->observer = v->addObserver([weak = std::weak_ptr<VaultSide>(side)](CredentialVault::Property) {
            if (auto s = weak.lock()) s->markDirty();
        });
        side->publish(*v, nullptr);
    });
}

CredentialVaultMirror::~CredentialVaultMirror() {
    boost::asio::post(side_->executor, [side = side_] {
        auto v = side->vault.lock();
        if (v && side->observer) v->removeObserver(*side->observer);
        side->observer.reset();
    });
}

CredentialVaultMirror::ListenerId CredentialVaultMirror::addListener(std::function<void()> listener) {
    const ListenerId id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void CredentialVaultMirror::removeListener(ListenerId id) {
    listeners_.erase(id);
}

void CredentialVaultMirror::run(Job job) {
    boost::asio::post(side_->executor, [side = side_, job = std::move(job)] {
        auto v = side->vault.lock();
        if (!v) return;
        auto continuation = job(*v);
        if (side->dirty) {
            side->publish(*v, std::move(continuation));
        } else if (continuation) {
            side->toMirror([continuation = std::move(continuation)](CredentialVaultMirror&) { continuation(); });
        }
    });
}

void CredentialVaultMirror::post(std::function<void(CredentialVault&)> change) {
    run([change = std::move(change)](CredentialVault& v) -> std::function<void()> {
        change(v);
        return {};
    });
}

void CredentialVaultMirror::apply(State state) {
    state_ = std::move(state);
    hasState_ = true;
    const auto listeners = listeners_;  // a listener may remove itself
    for (const auto& [id, listener] : listeners) {
        if (listeners_.count(id)) listener();
    }
}

}  // namespace zorv
