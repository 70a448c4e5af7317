#include "VaultTestSupport.hpp"

namespace zorv {
namespace {

using namespace vaulttest;
using KeyMode = CredentialVault::KeyMode;
using Property = CredentialVault::Property;

class VaultPassphraseTest : public VaultFixture {
protected:
    // A random-mode vault with one saved profile and its credential.
    std::shared_ptr<CredentialVault> savedRandomVault() {
        auto vault = openVault();
        save(*vault, {profile("p1", "Office")}, {{"p1", password("hunter2")}});
        return vault;
    }
    SecretBytes derived(std::string_view passphrase) {
        return *CredentialVault::deriveKey(passphrase, readBytes(file("vault.salt")), iterations);
    }
    bool opensWith(const SecretBytes& key) { return openAESGCM(key, readBytes(file("vault.enc"))).ok(); }
};

TEST_F(VaultPassphraseTest, EnablingReSealsTheSavedVaultUnderTheDerivedKey) {
    auto vault = savedRandomVault();
    const SecretBytes randomKey = *keychain->itemData(randomKeyItem());
    const auto plainBefore = openAESGCM(randomKey, readBytes(file("vault.enc")))->copyString();

    ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("correct horse"))));
    run(vault->flush());
    EXPECT_EQ(vault->keyMode(), KeyMode::passphrase);
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_EQ(readBytes(file("vault.mode")), "passphrase");
    EXPECT_EQ(readBytes(file("vault.salt")).size(), 16u);
    const SecretBytes key = derived("correct horse");
    EXPECT_FALSE(opensWith(randomKey));
    EXPECT_EQ(openAESGCM(key, readBytes(file("vault.enc")))->copyString(), plainBefore);
    EXPECT_EQ(keychain->itemData(passphraseKeyItem()), key);
    EXPECT_EQ(keychain->itemAccessibility(passphraseKeyItem()),
              KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(vault->profiles().size(), 1u);

    // The same passphrase again: nothing is re-sealed. Another one: refused, nothing changes.
    const std::string sealed = readBytes(file("vault.enc"));
    ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("correct horse"))));
    auto other = run(vault->enablePassphrase(SecretBytes("battery staple")));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, VaultError::Kind::wrongPassphrase);
    run(vault->flush());
    EXPECT_EQ(readBytes(file("vault.enc")), sealed);
    EXPECT_EQ(keychain->itemData(passphraseKeyItem()), key);

    // Saves now seal under the derived key.
    save(*vault, {profile("p1", "Office"), profile("p2", "Lab")});
    EXPECT_EQ(CredentialVault::openSealedSnapshot(readBytes(file("vault.enc")), key)->profiles.size(), 2u);
}

TEST_F(VaultPassphraseTest, ChangingKeepsTheSaltAndReSealsUnderTheNewPassphrase) {
    auto vault = savedRandomVault();
    auto refused = run(vault->changePassphrase(SecretBytes("battery staple")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, VaultError::Kind::refused) << "random mode has no passphrase to change";

    ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("correct horse"))));
    const std::string salt = readBytes(file("vault.salt"));
    ASSERT_TRUE(run(vault->changePassphrase(SecretBytes("battery staple"))));
    EXPECT_EQ(readBytes(file("vault.salt")), salt);
    EXPECT_TRUE(opensWith(derived("battery staple")));
    EXPECT_FALSE(opensWith(derived("correct horse")));
    EXPECT_EQ(keychain->itemData(passphraseKeyItem()), derived("battery staple"));

    ASSERT_TRUE(run(vault->lock()));
    EXPECT_FALSE(run(vault->changePassphrase(SecretBytes("third"))));
    EXPECT_EQ(run(vault->unlock(SecretBytes("correct horse"))).error(), CredentialVault::UnlockError::wrongPassphrase);
    ASSERT_TRUE(run(vault->unlock(SecretBytes("battery staple"))));
    EXPECT_EQ(vault->profiles().size(), 1u);
    EXPECT_EQ(CredentialVaultTestAccess::credentials(*vault).count("p1"), 1u);
}

TEST_F(VaultPassphraseTest, EnablingOnAFreshInstallWritesNoVaultFile) {
    auto vault = openVault();
    ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("pw"))));
    run(vault->flush());
    EXPECT_EQ(readBytes(file("vault.salt")).size(), 16u);
    EXPECT_EQ(readBytes(file("vault.mode")), "passphrase");
    EXPECT_TRUE(keychain->itemData(passphraseKeyItem()));
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_FALSE(std::filesystem::exists(file("vault.enc")));
    auto salt = run(vault->passphraseSalt());
    EXPECT_EQ(salt, readBytes(file("vault.salt")));
}

TEST_F(VaultPassphraseTest, UnlockChecksThePassphraseAgainstTheFile) {
    {
        auto vault = savedRandomVault();
        ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("pw"))));
        ASSERT_TRUE(run(vault->lock()));
    }
    const std::string salt = readBytes(file("vault.salt"));
    const std::string sealed = readBytes(file("vault.enc"));
    struct Case {
        const char* name;
        std::optional<std::string> salt;  // none: no salt file
        std::optional<std::string> vaultFile;
        const char* passphrase;
        std::optional<CredentialVault::UnlockError> error;
    };
    const Case cases[] = {
        {"right passphrase", salt, sealed, "pw", std::nullopt},
        {"wrong passphrase", salt, sealed, "pw ", CredentialVault::UnlockError::wrongPassphrase},
        {"no salt", std::nullopt, sealed, "pw", CredentialVault::UnlockError::corruptedVault},
        {"empty salt", "", sealed, "pw", CredentialVault::UnlockError::corruptedVault},
        {"vault file of 27 bytes", salt, sealed.substr(0, 27), "pw",
         CredentialVault::UnlockError::corruptedVault},
        {"no vault file: any passphrase", salt, std::nullopt, "anything", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file("vault.salt"));
        std::filesystem::remove(file("vault.enc"));
        (void)keychain->remove(passphraseKeyItem());
        if (c.salt) writeBytes(file("vault.salt"), *c.salt);
        if (c.vaultFile) writeBytes(file("vault.enc"), *c.vaultFile);
        auto vault = openVault();
        ASSERT_FALSE(vault->isUnlocked());
        std::vector<Property> heard;
        vault->addObserver([&](Property p) { heard.push_back(p); });
        auto unlocked = run(vault->unlock(SecretBytes(c.passphrase)));
        if (c.error) {
            ASSERT_FALSE(unlocked);
            EXPECT_EQ(unlocked.error(), *c.error);
            EXPECT_FALSE(vault->isUnlocked());
            EXPECT_FALSE(keychain->itemData(passphraseKeyItem()));
            EXPECT_TRUE(heard.empty());
            continue;
        }
        ASSERT_TRUE(unlocked);
        EXPECT_TRUE(vault->isUnlocked());
        EXPECT_TRUE(keychain->itemData(passphraseKeyItem()));
        if (c.vaultFile) {
            EXPECT_EQ(vault->profiles().size(), 1u);
            EXPECT_EQ(heard, (std::vector{Property::profiles, Property::sshVault, Property::tombstones}));
        }
    }
}

TEST_F(VaultPassphraseTest, UnlockTakesNoUncheckedKeyWhileTheVaultFileExists) {
    // A vault file that is there but cannot be read holds a vault all the same: any passphrase taken
    // unchecked would seal the next save, and the real file would be set aside.
    {
        auto vault = savedRandomVault();
        ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("pw"))));
        ASSERT_TRUE(run(vault->lock()));
    }
    const std::string sealed = readBytes(file("vault.enc"));
    struct Case {
        const char* name;
        bool folderInPlace;        // a folder where the file belongs: open succeeds, read fails
        std::size_t maxFileBytes;  // smaller than the file: over the size limit
    };
    const Case cases[] = {{"cannot be read", true, 64u << 20}, {"over the size limit", false, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file("vault.enc"));
        if (c.folderInPlace) {
            std::filesystem::create_directory(file("vault.enc"));
        } else {
            writeBytes(file("vault.enc"), sealed);
        }
        CredentialVaultEnvironment env = environment();
        env.maxFileBytes = c.maxFileBytes;
        auto vault = run(CredentialVault::open(io.get_executor(), env));
        auto unlocked = run(vault->unlock(SecretBytes("not the passphrase")));
        ASSERT_FALSE(unlocked);
        EXPECT_EQ(unlocked.error(), CredentialVault::UnlockError::corruptedVault);
        EXPECT_FALSE(vault->isUnlocked());
        vault->upsert(profile("p9", "Would be sealed under the wrong key"));
        run(vault->flush());
        EXPECT_TRUE(setAsideFiles().empty());
    }
    std::filesystem::remove_all(file("vault.enc"));
    writeBytes(file("vault.enc"), sealed);
    auto vault = openVault();
    ASSERT_TRUE(run(vault->unlock(SecretBytes("pw"))));
    EXPECT_EQ(vault->profiles().size(), 1u);
}

TEST_F(VaultPassphraseTest, AFileSealedUnderAPassphraseWhileTheModeSaysRandomIsTakenBackByUnlock) {
    // What an older version left when stopped between re-sealing the file and writing the mode.
    {
        auto vault = savedRandomVault();
        ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("pw"))));
    }
    writeBytes(file("vault.mode"), "randomKeychain");
    (void)keychain->remove(passphraseKeyItem());
    auto vault = openVault();
    EXPECT_EQ(vault->keyMode(), KeyMode::randomKeychain);
    EXPECT_EQ(vault->loadFailure(), CredentialVault::LoadFailure::doesNotOpen);
    EXPECT_FALSE(run(vault->unlock(SecretBytes("not pw"))));
    ASSERT_TRUE(run(vault->unlock(SecretBytes("pw"))));
    EXPECT_EQ(vault->keyMode(), KeyMode::passphrase);
    EXPECT_EQ(vault->profiles().size(), 1u);
    vault->upsert(profile("p2", "Lab", 3390));
    run(vault->flush());
    EXPECT_TRUE(setAsideFiles().empty());
    EXPECT_EQ(readBytes(file("vault.mode")), "passphrase");
    EXPECT_EQ(openVault()->profiles().size(), 2u);
}

TEST_F(VaultPassphraseTest, ReopensByTheCachedKeyAndIsLockedAfterLock) {
    {
        auto vault = savedRandomVault();
        ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("pw"))));
    }
    auto reopened = openVault();
    EXPECT_EQ(reopened->keyMode(), KeyMode::passphrase);
    ASSERT_TRUE(reopened->isUnlocked());
    ASSERT_EQ(reopened->profiles().size(), 1u);
    EXPECT_EQ(CredentialVaultTestAccess::credentials(*reopened).at("p1").password->view(), "hunter2");

    ASSERT_TRUE(run(reopened->lock()));
    EXPECT_FALSE(reopened->isUnlocked());
    EXPECT_TRUE(reopened->profiles().empty());
    EXPECT_FALSE(keychain->itemData(passphraseKeyItem()));
    // Changes while locked are not written.
    const std::string sealed = readBytes(file("vault.enc"));
    save(*reopened, {profile("x", "Lost")});
    EXPECT_EQ(reopened->changeCounter(), 0);
    EXPECT_EQ(readBytes(file("vault.enc")), sealed);

    auto locked = openVault();
    EXPECT_FALSE(locked->isUnlocked());
    EXPECT_TRUE(locked->profiles().empty());
    ASSERT_TRUE(run(locked->unlock(SecretBytes("pw"))));
    EXPECT_EQ(locked->profiles().size(), 1u);
}

TEST_F(VaultPassphraseTest, ACachedKeyThatDoesNotOpenTheFileIsDropped) {
    {
        auto vault = savedRandomVault();
        ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("pw"))));
    }
    keychain->putItem(passphraseKeyItem(), SecretBytes(std::string(32, 's')));
    auto vault = openVault();
    EXPECT_EQ(vault->keyMode(), KeyMode::passphrase);
    EXPECT_FALSE(vault->isUnlocked());
    EXPECT_FALSE(vault->loadFailure());  // the file is fine: only the cached key is stale
    ASSERT_TRUE(run(vault->unlock(SecretBytes("pw"))));
    EXPECT_EQ(vault->profiles().size(), 1u);
    EXPECT_TRUE(setAsideFiles().empty());
}

TEST_F(VaultPassphraseTest, LockAndResetRefuseWhereTheyWouldEmptyTheFile) {
    // lock() in random mode would leave an empty vault for the next save to write.
    auto vault = savedRandomVault();
    EXPECT_FALSE(run(vault->lock()));
    EXPECT_EQ(vault->profiles().size(), 1u);
    save(*vault, vault->profiles(), {{"p1", password("hunter2")}});
    EXPECT_EQ(openVault()->profiles().size(), 1u);

    // resetToRandomKeychain() while locked would seal an empty memory state.
    ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("pw"))));
    ASSERT_TRUE(run(vault->lock()));
    const std::string sealed = readBytes(file("vault.enc"));
    auto reset = run(vault->resetToRandomKeychain());
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().kind, VaultError::Kind::refused);
    run(vault->flush());
    EXPECT_EQ(readBytes(file("vault.enc")), sealed);
    EXPECT_EQ(vault->keyMode(), KeyMode::passphrase);
    EXPECT_TRUE(std::filesystem::exists(file("vault.salt")));
}

TEST_F(VaultPassphraseTest, ResetLeavesPassphraseModeWithTheSameContents) {
    auto vault = savedRandomVault();
    const SecretBytes oldRandom = *keychain->itemData(randomKeyItem());
    ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("pw"))));
    const std::int64_t counter = vault->changeCounter();
    std::vector<Property> heard;
    vault->addObserver([&](Property p) { heard.push_back(p); });

    ASSERT_TRUE(run(vault->resetToRandomKeychain()));
    run(vault->flush());
    EXPECT_EQ(vault->keyMode(), KeyMode::randomKeychain);
    EXPECT_EQ(vault->changeCounter(), counter + 1);
    EXPECT_EQ(heard, (std::vector{Property::keyMode, Property::profiles, Property::sshVault,
                                  Property::tombstones, Property::changeCounter}));
    EXPECT_FALSE(std::filesystem::exists(file("vault.salt")));
    EXPECT_EQ(readBytes(file("vault.mode")), "randomKeychain");
    const SecretBytes newRandom = *keychain->itemData(randomKeyItem());
    EXPECT_NE(newRandom, oldRandom);
    auto snapshot = CredentialVault::openSealedSnapshot(readBytes(file("vault.enc")), newRandom);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->profiles, vault->profiles());
    EXPECT_EQ(run(vault->passphraseSalt()), std::nullopt);

    auto reopened = openVault();
    EXPECT_EQ(reopened->keyMode(), KeyMode::randomKeychain);
    EXPECT_EQ(reopened->profiles(), vault->profiles());
    EXPECT_EQ(CredentialVaultTestAccess::credentials(*reopened).at("p1").password->view(), "hunter2");
}

TEST_F(VaultPassphraseTest, AResetWhoseKeyCannotBeStoredChangesNothing) {
    auto vault = savedRandomVault();
    ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("pw"))));
    run(vault->flush());
    const std::string sealed = readBytes(file("vault.enc"));
    keychain->injectFault(KeychainOperation::add,
                          KeychainFault::failWith(KeychainStatus::interactionNotAllowed));
    auto reset = run(vault->resetToRandomKeychain());
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().kind, VaultError::Kind::keychainFailed);
    run(vault->flush());
    EXPECT_EQ(vault->keyMode(), KeyMode::passphrase);
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_EQ(readBytes(file("vault.enc")), sealed);
    EXPECT_EQ(readBytes(file("vault.mode")), "passphrase");
    EXPECT_TRUE(std::filesystem::exists(file("vault.salt")));
}

TEST_F(VaultPassphraseTest, ARemoteSaltSwitchesToALockedPassphraseMode) {
    auto vault = savedRandomVault();
    EXPECT_EQ(run(vault->passphraseSalt()), std::nullopt);
    // What is not a salt changes nothing.
    for (const std::string& notASalt : {std::string(), std::string(5000, 's')}) {
        EXPECT_FALSE(run(vault->installRemoteSalt(notASalt)));
        EXPECT_EQ(vault->keyMode(), KeyMode::randomKeychain);
        EXPECT_FALSE(std::filesystem::exists(file("vault.salt")));
    }
    ASSERT_TRUE(run(vault->installRemoteSalt(std::string(16, '\x2a'))));
    run(vault->flush());
    EXPECT_EQ(vault->keyMode(), KeyMode::passphrase);
    EXPECT_FALSE(vault->isUnlocked());
    EXPECT_EQ(vault->profiles().size(), 1u);  // memory stays until a lock or a load
    EXPECT_EQ(run(vault->passphraseSalt()), std::string(16, '\x2a'));
    EXPECT_EQ(readBytes(file("vault.mode")), "passphrase");
    writeBytes(file("vault.salt"), "");
    EXPECT_EQ(run(vault->passphraseSalt()), std::nullopt) << "an empty salt file is no salt";
}

}  // namespace
}  // namespace zorv
