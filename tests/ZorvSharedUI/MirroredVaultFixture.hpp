#pragma once
// A vault in a temporary folder (in-memory keychain) seen through a CredentialVaultMirror, for the
// widget tests of screens that read and write the vault. The test's thread runs both the vault's
// executor and the Qt events.

#include <functional>
#include <memory>

#include <QApplication>

#include "UiTestSupport.hpp"
#include "ZorvShared/Vault/Views/CredentialVaultMirror.hpp"
#include "tests/Vault/VaultTestSupport.hpp"

namespace zorv::uitest {

class MirroredVaultFixture : public vaulttest::VaultFixture {
protected:
    void SetUp() override {
        app();
        VaultFixture::SetUp();
        vault = openVault();
        mirror = std::make_unique<CredentialVaultMirror>(vault, io.get_executor());
        settle([&] { return mirror->hasState(); });
    }
    void TearDown() override {
        releaseWidgets();
        mirror.reset();
        settle([] { return true; });
        VaultFixture::TearDown();
    }
    // Drops the widgets that hold the mirror, before it goes.
    virtual void releaseWidgets() {}

    template <class Pred>
    void settle(Pred pred) {
        drive([&] {
            QApplication::processEvents();
            return pred();
        });
    }
    // Every job posted so far has run and the mirror shows its outcome: the vault's executor runs
    // jobs in order, and a job's continuation comes after the state it left is mirrored.
    void settleJobs() {
        QApplication::processEvents();
        bool done = false;
        mirror->run([&done](CredentialVault&) -> std::function<void()> { return [&done] { done = true; }; });
        settle([&] { return done; });
    }

    std::shared_ptr<CredentialVault> vault;
    std::unique_ptr<CredentialVaultMirror> mirror;
};

}  // namespace zorv::uitest
