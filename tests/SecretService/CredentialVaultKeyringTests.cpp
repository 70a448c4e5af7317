// The vault's keys in a real GNOME Keyring (run under tests/support/with-secret-service.sh).

#include <cstdlib>

#include "Vault/VaultTestSupport.hpp"

namespace zorv {
namespace {

using namespace vaulttest;

class VaultKeyringTest : public VaultFixture {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("ZORV_SECRET_SERVICE_UNAVAILABLE")) GTEST_SKIP() << why;
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "no session bus: run through tests/support/with-secret-service.sh";
        }
        VaultFixture::SetUp();
        keyring = makeSecretServiceKeychain();
    }
    std::shared_ptr<CredentialVault> open() {
        auto env = environment();
        env.keychain = keyring;
        return run(CredentialVault::open(io.get_executor(), env));
    }
    std::shared_ptr<Keychain> keyring;
};

TEST_F(VaultKeyringTest, APassphraseVaultReopensByItsCachedKeyUntilLocked) {
    {
        auto vault = open();
        ASSERT_TRUE(vault->isUnlocked()) << (vault->keyError() ? vault->keyError()->description() : "");
        save(*vault, {profile("p1", "Office")}, {{"p1", password("hunter2")}});
        EXPECT_EQ(open()->profiles().size(), 1u);  // random mode: the keyring's key opens it again
        ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("pw"))));
    }
    {
        auto vault = open();
        EXPECT_EQ(vault->keyMode(), CredentialVault::KeyMode::passphrase);
        ASSERT_TRUE(vault->isUnlocked());
        ASSERT_EQ(vault->profiles().size(), 1u);
        EXPECT_EQ(CredentialVaultTestAccess::credentials(*vault).at("p1").password->view(), "hunter2");
        ASSERT_TRUE(run(vault->lock()));
    }
    EXPECT_EQ(keyring->copy(passphraseKeyItem()).status, KeychainStatus::itemNotFound);
    auto vault = open();
    EXPECT_FALSE(vault->isUnlocked());
    EXPECT_TRUE(vault->profiles().empty());
    ASSERT_TRUE(run(vault->unlock(SecretBytes("pw"))));
    EXPECT_EQ(vault->profiles().size(), 1u);
    // Leave the shared keyring as found.
    (void)keyring->remove(passphraseKeyItem());
    (void)keyring->remove(randomKeyItem());
}

}  // namespace
}  // namespace zorv
