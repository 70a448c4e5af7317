#include "VaultTestSupport.hpp"

#include "Platform/Encoding.hpp"

namespace zorv {
namespace {

using namespace vaulttest;
using Snapshot = CredentialVault::Snapshot;

// ---- the snapshot's JSON form

TEST(VaultSnapshotTest, MissingOrNullKeysGiveDefaultsAndBadValuesFailTheWhole) {
    for (const char* text :
         {"{}", R"({"profiles":null,"ssh":null,"credentials":null,"tombstones":null,"syncScope":null})",
          R"({"future":{"x":1}})"}) {
        SCOPED_TRACE(text);
        auto s = CredentialVault::decodeSnapshot(text);
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_TRUE(s->profiles.empty());
        EXPECT_EQ(s->ssh, SSHVault{});
        EXPECT_TRUE(s->credentials.empty());
        EXPECT_TRUE(s->tombstones.empty());
        EXPECT_EQ(s->syncScope, SyncPayloadScope::credentialsIncluded);
    }
    for (const char* text :
         {R"({"profiles":{}})", R"({"syncScope":"everything"})", R"({"tombstones":{"a":12}})",
          R"({"profiles":[{"name":"no id"}]})", "[]", "not json"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(CredentialVault::decodeSnapshot(text));
    }
}

TEST(VaultSnapshotTest, WritesAllFiveKeysWithWholeSecondUTCDates) {
    Snapshot s;
    auto p = profile("p1", "Office");
    p.updatedAt = wire::Date(std::chrono::milliseconds(1'765'000'000'750));
    s.profiles = {p};
    s.tombstones["gone"] = wire::Date(std::chrono::milliseconds(1'765'000'001'250));
    auto json = CredentialVault::encodeSnapshot(s);
    ASSERT_TRUE(json);
    const std::string text = json->copyString();
    // Key order is not part of the format; every key is written, empty ones too.
    for (const char* part :
         {"\"profiles\":[{", "\"ssh\":{", "\"credentials\":{}",
          "\"tombstones\":{\"gone\":\"2025-12-06T05:46:41Z\"}", "\"syncScope\":\"credentialsIncluded\""}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    EXPECT_NE(text.find("\"updatedAt\":\"2025-12-06T05:46:40Z\""), std::string::npos) << text;
    // The fraction is gone after a round trip; dates with a fraction are still read.
    auto back = CredentialVault::decodeSnapshot(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->profiles[0].updatedAt, wire::Date(std::chrono::seconds(1'765'000'000)));
    auto fractional = CredentialVault::decodeSnapshot(R"({"tombstones":{"a":"2025-12-06T05:46:40.5Z"}})");
    ASSERT_TRUE(fractional);
    EXPECT_EQ(fractional->tombstones.at("a"), wire::Date(std::chrono::milliseconds(1'765'000'000'500)));
}

// ---- the vault file in random mode

class CredentialVaultTest : public VaultFixture {};

TEST_F(CredentialVaultTest, FirstStartMakesAPrivateFolderAndAStoredKeyButNoFile) {
    auto vault = openVault();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(file("vault.enc")));
    EXPECT_EQ(vault->keyMode(), CredentialVault::KeyMode::randomKeychain);
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_EQ(vault->changeCounter(), 0);
    EXPECT_TRUE(vault->profiles().empty());
    auto key = keychain->itemData(randomKeyItem());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    EXPECT_EQ(keychain->itemAccessibility(randomKeyItem()), KeychainAccessibility::afterFirstUnlock);
}

TEST_F(CredentialVaultTest, ASavedVaultReopensWithTheSameStateAndEverySaveHasAFreshNonce) {
    auto vault = openVault();
    std::vector<CredentialVault::Property> heard;
    vault->addObserver([&](CredentialVault::Property p) { heard.push_back(p); });
    SSHVault ssh;
    ssh.identities.push_back(SSHIdentity{"ssh_identity_p1", "Work", "root", "p1", std::nullopt, std::nullopt,
                                         true, 2, wire::Date(std::chrono::seconds(1'765'000'000))});
    CredentialVaultTestAccess::setSSH(*vault, ssh);
    save(*vault, {profile("p1", "Office"), profile("p2", "Lab", 3390)}, {{"p1", password("hunter2")}});
    EXPECT_EQ(vault->changeCounter(), 1);
    EXPECT_EQ(heard, std::vector{CredentialVault::Property::changeCounter});
    const std::string first = readBytes(file("vault.enc"));
    struct stat st {};
    ASSERT_EQ(::stat(file("vault.enc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(first.find("hunter2"), std::string::npos);

    CredentialVaultTestAccess::replaceAndSave(*vault, vault->profiles(), {{"p1", password("hunter2")}});
    run(vault->flush());
    const std::string second = readBytes(file("vault.enc"));
    EXPECT_NE(first, second);
    const SecretBytes key = *keychain->itemData(randomKeyItem());
    EXPECT_EQ(openAESGCM(key, first)->view(), openAESGCM(key, second)->view());

    auto reopened = openVault();
    EXPECT_EQ(reopened->profiles(), vault->profiles());
    EXPECT_EQ(CredentialVaultTestAccess::credentials(*reopened),
              CredentialVaultTestAccess::credentials(*vault));
    EXPECT_EQ(reopened->sshVault(), ssh);
    EXPECT_FALSE(reopened->loadFailure());
}

TEST_F(CredentialVaultTest, AFileThatDoesNotOpenIsKeptAsideAndNeverOverwritten) {
    // Seal a good vault first, so that the damaged variants are made from a real file.
    {
        auto vault = openVault();
        save(*vault, {profile("p1", "Office")});
    }
    const std::string good = readBytes(file("vault.enc"));
    const SecretBytes key = *keychain->itemData(randomKeyItem());
    std::string flipped = good;
    flipped[good.size() / 2] ^= 1;
    struct Case {
        const char* name;
        std::string bytes;
        CredentialVault::LoadFailure failure;
    };
    const Case cases[] = {
        {"27 bytes", good.substr(0, 27), CredentialVault::LoadFailure::notSealedBox},
        {"one byte changed", flipped, CredentialVault::LoadFailure::doesNotOpen},
        {"sealed under another key", *sealAESGCM(SecretBytes(std::string(32, 'o')), "{}"),
         CredentialVault::LoadFailure::doesNotOpen},
        {"not JSON", *sealAESGCM(key, "profiles: none"), CredentialVault::LoadFailure::notDecodable},
        {"not a snapshot", *sealAESGCM(key, R"({"profiles":"Office"})"),
         CredentialVault::LoadFailure::notDecodable},
        {"over the size limit", std::string(2048, 'x'), CredentialVault::LoadFailure::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& f : setAsideFiles()) std::filesystem::remove(f);
        writeBytes(file("vault.enc"), c.bytes);
        auto env = environment();
        env.maxFileBytes = 1024;
        auto vault = run(CredentialVault::open(io.get_executor(), env));
        EXPECT_TRUE(vault->profiles().empty());
        EXPECT_EQ(vault->loadFailure(), c.failure);
        EXPECT_EQ(readBytes(file("vault.enc")), c.bytes);  // loading changes nothing on disk

        save(*vault, {profile("p2", "New")});
        auto aside = setAsideFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].filename().string(), "vault.enc.unreadable-20231114T221320Z");
        EXPECT_EQ(readBytes(aside[0]), c.bytes);
        auto now = CredentialVault::openSealedSnapshot(readBytes(file("vault.enc")), key);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->profiles.size(), 1u);
        // Later saves write over their own file only.
        save(*vault, {profile("p3", "Newer")});
        EXPECT_EQ(setAsideFiles().size(), 1u);
        EXPECT_FALSE(vault->saveError());
    }
}

TEST_F(CredentialVaultTest, KeychainFailuresLeaveNoKeyInForce) {
    {
        auto vault = openVault();
        save(*vault, {profile("p1", "Office")});
    }
    const std::string saved = readBytes(file("vault.enc"));
    const SecretBytes storedKey = *keychain->itemData(randomKeyItem());
    struct Case {
        const char* name;
        KeychainOperation op;
        KeychainFault fault;
        bool removeItem;
        VaultKeychainFailure failure;
    };
    const Case cases[] = {
        {"read fails",
         KeychainOperation::copy,
         KeychainFault::failWith(KeychainStatus::interactionNotAllowed),
         false,
         {KeychainStatus::interactionNotAllowed, false}},
        {"item without data", KeychainOperation::copy, KeychainFault::answersEmpty(), false, {0, false}},
        {"no keychain",
         KeychainOperation::copy,
         KeychainFault::failWith(KeychainStatus::notAvailable),
         true,
         {KeychainStatus::notAvailable, false}},
        {"new key not stored",
         KeychainOperation::add,
         KeychainFault::failWith(KeychainStatus::internalError),
         true,
         {KeychainStatus::internalError, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain->clearFaults();
        if (c.removeItem)
            (void)keychain->remove(randomKeyItem());
        else
            keychain->putItem(randomKeyItem(), storedKey);
        keychain->injectFault(c.op, c.fault);
        auto vault = openVault();
        EXPECT_FALSE(vault->isUnlocked());
        EXPECT_EQ(vault->keyError(), c.failure);
        EXPECT_TRUE(vault->profiles().empty());
        save(*vault, {profile("p2", "Would replace")});
        EXPECT_EQ(vault->changeCounter(), 0);
        EXPECT_EQ(readBytes(file("vault.enc")), saved);
        if (c.removeItem) {
            EXPECT_FALSE(keychain->itemData(randomKeyItem()));  // a key that is not stored is not used
        }
    }
    keychain->clearFaults();
    keychain->putItem(randomKeyItem(), storedKey);
    EXPECT_EQ(openVault()->profiles().size(), 1u);
}

TEST_F(CredentialVaultTest, AFailedWriteIsReportedAndStillCounted) {
    auto vault = openVault();
    save(*vault, {profile("p1", "Office")});
    // The folder turns into a file: no temporary file can be made beside "vault.enc".
    std::filesystem::remove_all(folder);
    writeBytes(folder, "in the way");
    save(*vault, {profile("p1", "Office"), profile("p2", "Lab")});
    EXPECT_EQ(vault->changeCounter(), 2);
    ASSERT_TRUE(vault->saveError());
    std::filesystem::remove(folder);
    save(*vault, vault->profiles());
    EXPECT_EQ(vault->changeCounter(), 3);
    EXPECT_FALSE(vault->saveError());
}

TEST_F(CredentialVaultTest, TheModeFileIsReadExactly) {
    struct Case {
        const char* text;
        CredentialVault::KeyMode mode;
    };
    const Case cases[] = {
        {"passphrase", CredentialVault::KeyMode::passphrase},
        {"passphrase\n", CredentialVault::KeyMode::passphrase},
        {"  passphrase \r\n", CredentialVault::KeyMode::passphrase},
        {"Passphrase", CredentialVault::KeyMode::randomKeychain},
        {"randomKeychain", CredentialVault::KeyMode::randomKeychain},
        {"", CredentialVault::KeyMode::randomKeychain},
    };
    std::filesystem::create_directories(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeBytes(file("vault.mode"), c.text);
        auto vault = openVault();
        EXPECT_EQ(vault->keyMode(), c.mode);
        // Passphrase mode without a cached key starts locked.
        EXPECT_EQ(vault->isUnlocked(), c.mode == CredentialVault::KeyMode::randomKeychain);
    }
}

}  // namespace
}  // namespace zorv
