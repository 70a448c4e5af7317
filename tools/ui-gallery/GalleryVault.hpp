#pragma once
// A vault of the gallery's own, in a temporary folder with an in-memory keychain, seen through a
// mirror; the gallery's thread runs the vault's executor and the UI's events by hand.

#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <QApplication>
#include <QTemporaryDir>

#include "Platform/BlockingPool.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "ZorvShared/Vault/Views/CredentialVaultMirror.hpp"

namespace zorv {

class GalleryVault {
public:
    bool open() {
        if (!folder_.isValid()) return false;
        CredentialVaultEnvironment env;
        env.keychain = std::make_shared<InMemoryKeychain>();
        env.folder = folder_.path().toStdString();
        env.pool = &pool_;
        bool done = false;
        boost::asio::co_spawn(io_, CredentialVault::open(io_.get_executor(), std::move(env)),
                              [&](std::exception_ptr e, std::shared_ptr<CredentialVault> v) {
                                  if (!e) vault = std::move(v);
                                  done = true;
                              });
        pumpUntil([&] { return done; });
        if (!vault) return false;
        mirror = std::make_unique<CredentialVaultMirror>(vault, io_.get_executor());
        pumpUntil([&] { return mirror->hasState(); });
        return true;
    }
    // Runs the vault's executor and the UI's events until every job posted so far is mirrored.
    void settle() {
        bool done = false;
        mirror->run([&done](CredentialVault&) -> std::function<void()> { return [&done] { done = true; }; });
        pumpUntil([&] { return done; });
    }
    ~GalleryVault() {
        mirror.reset();
        if (vault) {
            bool flushed = false;
            boost::asio::co_spawn(io_, vault->flush(), [&](std::exception_ptr) { flushed = true; });
            pumpUntil([&] { return flushed; });
        }
        vault.reset();
    }

    // Runs the vault's executor and the UI's events until pred holds (30 s at most).
    template <class Pred>
    void pumpUntil(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred() && std::chrono::steady_clock::now() < deadline) {
            io_.restart();
            io_.run_for(std::chrono::milliseconds(2));
            QApplication::processEvents();
        }
    }

    Executor executor() { return io_.get_executor(); }

    std::shared_ptr<CredentialVault> vault;
    std::unique_ptr<CredentialVaultMirror> mirror;

private:
    QTemporaryDir folder_;
    boost::asio::io_context io_;
    BlockingPool pool_{1};
};

}  // namespace zorv
