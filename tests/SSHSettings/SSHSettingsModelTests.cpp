#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Vault/VaultTestSupport.hpp"
#include "ZorvShared/SSHSettings/SSHSettingsModel.hpp"

namespace zorv {
namespace {

using namespace vaulttest;

TEST(SSHSettingsDecimal, ReadsLocaleFreeNumbersAndRefusesWhatTheVaultCannotStore) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"14.5", 14.5}, {" 14 \n", 14.0}, {"+12", 12.0},     {"-3.25", -3.25}, {"0", 0.0},
        {"1e2", 100.0}, {"2.5E-1", 0.25}, {".5", 0.5},       {"14,5", {}},     {"", {}},
        {" \t", {}},    {"+-1", {}},      {"++1", {}},       {"1 4", {}},      {"abc", {}},
        {"0x10", {}},   {"inf", {}},      {"-infinity", {}}, {"nan", {}},      {"1e400", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseSettingsDecimal(text), expected);
    }
    EXPECT_EQ(settingsDecimalText(13), "13.0");
    EXPECT_EQ(settingsDecimalText(14.5), "14.5");
    EXPECT_EQ(settingsDecimalText(-2), "-2.0");
    EXPECT_EQ(settingsDecimalText(0.1), "0.1");
}

TEST(SSHConnectionDefaultsForm, TrimsReadsAndLimitsEachField) {
    struct Case {
        const char* port;
        std::int64_t storedPort;
    };
    const Case ports[] = {
        {"0", 1},         {"-5", 1},   {"70000", 65535}, {"abc", 22}, {"", 22}, {"99999999999999999999", 22},
        {" 2222 ", 2222}, {"+22", 22}, {"65535", 65535},
    };
    for (const auto& c : ports) {
        SCOPED_TRACE(c.port);
        SSHConnectionDefaultsForm form;
        form.defaultPort = c.port;
        EXPECT_EQ(form.values().defaultPort, c.storedPort);
    }
    const std::pair<const char*, std::int64_t> keepAlives[] = {
        {"-1", 0}, {"0", 0}, {"", 60}, {"30", 30}, {"x", 60}};
    for (const auto& [text, stored] : keepAlives) {
        SSHConnectionDefaultsForm form;
        form.keepAliveSeconds = text;
        EXPECT_EQ(form.values().keepAliveSeconds, stored) << text;
    }
    const std::pair<const char*, std::int64_t> timeouts[] = {
        {"0", 1}, {"", 15}, {"-9", 1}, {"1", 1}, {"45", 45}};
    for (const auto& [text, stored] : timeouts) {
        SSHConnectionDefaultsForm form;
        form.connectTimeoutSeconds = text;
        EXPECT_EQ(form.values().connectTimeoutSeconds, stored) << text;
    }
    const std::pair<const char*, std::optional<std::string>> users[] = {
        {"  alice \t", "alice"}, {"   ", std::nullopt}, {"", std::nullopt}, {" bob\n", "bob\n"}};
    for (const auto& [text, stored] : users) {
        SSHConnectionDefaultsForm form;
        form.defaultUsername = text;
        EXPECT_EQ(form.values().defaultUsername, stored) << text;
    }
}

TEST(SSHTerminalDisplayForm, FontSizeAndScrollbackFallBackAndScrollbackHasAFloor) {
    const std::pair<const char*, double> fonts[] = {
        {"14.5", 14.5}, {"14", 14.0},  {"14,5", 13.0}, {"", 13.0},      {"0", 0.0},
        {"-4", -4.0},   {"inf", 13.0}, {"nan", 13.0},  {"1e999", 13.0},
    };
    for (const auto& [text, stored] : fonts) {
        SSHTerminalDisplayForm form;
        form.fontSize = text;
        EXPECT_EQ(form.values().fontSize, stored) << text;
    }
    const std::pair<const char*, std::int64_t> scrollbacks[] = {{"50", 100},    {"100", 100}, {"101", 101},
                                                                {"lots", 4000}, {"", 4000},   {"-1", 100}};
    for (const auto& [text, stored] : scrollbacks) {
        SSHTerminalDisplayForm form;
        form.scrollbackLines = text;
        EXPECT_EQ(form.values().scrollbackLines, stored) << text;
    }
}

SSHTerminalDefaults otherRecord() {
    SSHTerminalDefaults d;
    d.id = "profile_terminal";
    d.name = "Profile terminal";
    d.defaultPort = 2200;
    d.fontSize = 16;
    d.bell = SSHTerminalBell::audible;
    return d;
}

TEST(SSHDefaultsRecord, TheFirstSaveOfEachFormInsertsTheDefaultRecordAtTheFront) {
    SSHVault vault;
    vault.terminalDefaults.push_back(otherRecord());

    SSHConnectionDefaultsForm connection = SSHConnectionDefaultsForm::load(vault);
    EXPECT_EQ(connection.defaultPort, "2200");  // the first record, whatever its id
    connection.defaultPort = "2022";
    connection.saveInto(vault, at(100));
    ASSERT_EQ(vault.terminalDefaults.size(), 2u);
    const SSHTerminalDefaults& made = vault.terminalDefaults.front();
    EXPECT_EQ(made.id, "ssh_terminal_default");
    EXPECT_EQ(made.name, "Default terminal");
    EXPECT_EQ(made.terminalType, "xterm-256color");
    EXPECT_EQ(made.version, 1);
    EXPECT_EQ(made.updatedAt, at(100));
    EXPECT_EQ(made.defaultPort, 2022);
    EXPECT_FALSE(made.fontSize);
    EXPECT_FALSE(made.scrollbackLines);
    EXPECT_EQ(made.colorScheme, SSHTerminalColorScheme::zorvDark);
    EXPECT_EQ(made.cursorStyle, SSHTerminalCursorStyle::block);
    EXPECT_TRUE(made.cursorBlink);
    EXPECT_EQ(made.bell, SSHTerminalBell::off);
    EXPECT_EQ(vault.terminalDefaults[1], otherRecord());

    SSHVault empty;
    SSHTerminalDisplayForm display = SSHTerminalDisplayForm::load(empty);
    EXPECT_EQ(display.fontSize, "13.0");
    EXPECT_EQ(display.scrollbackLines, "4000");
    display.saveInto(empty, at(5));
    ASSERT_EQ(empty.terminalDefaults.size(), 1u);
    const SSHTerminalDefaults& shown = empty.terminalDefaults.front();
    EXPECT_EQ(shown.fontSize, 13.0);
    EXPECT_EQ(shown.scrollbackLines, 4000);
    EXPECT_EQ(shown.defaultPort, 22);
    EXPECT_EQ(shown.keepAliveSeconds, 60);
    EXPECT_EQ(shown.connectTimeoutSeconds, 15);
    EXPECT_FALSE(shown.defaultUsername);
    EXPECT_EQ(shown.version, 1);
}

TEST(SSHDefaultsRecord, TheTwoFormsShareTheRecordWithoutTouchingEachOthersFields) {
    SSHVault vault;
    SSHTerminalDefaults stored = SSHTerminalDefaults::builtInDefault(at(1));
    stored.version = 7;
    stored.columns = 120;
    stored.environment = {{"LANG", "C"}};
    stored.startupCommand = "tmux";
    vault.terminalDefaults = {stored};

    SSHConnectionDefaultsForm connection = SSHConnectionDefaultsForm::load(vault);
    connection.defaultUsername = "ops";
    connection.autoReconnect = true;
    connection.saveInto(vault, at(2));

    SSHTerminalDisplayForm display = SSHTerminalDisplayForm::load(vault);
    display.bell = SSHTerminalBell::visual;
    display.fontSize = "14.5";
    display.saveInto(vault, at(3));

    ASSERT_EQ(vault.terminalDefaults.size(), 1u);
    SSHTerminalDefaults expected = stored;
    expected.defaultUsername = "ops";
    expected.autoReconnect = true;
    expected.bell = SSHTerminalBell::visual;
    expected.fontSize = 14.5;
    expected.scrollbackLines = 4000;
    expected.updatedAt = at(3);
    EXPECT_EQ(vault.terminalDefaults.front(), expected);  // version 7 and the rest kept

    EXPECT_EQ(SSHTerminalDisplayForm::load(vault).fontSize, "14.5");
    EXPECT_EQ(SSHConnectionDefaultsForm::load(vault).defaultUsername, "ops");
}

TEST(SSHNewIdentityFields, SaveNeedsANameAndAKeyText) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"Work", "KEY", true}, {"   ", "KEY", false}, {"Work", " \n\t\n", false}, {"", "", false}};
    for (const auto& [name, key, ok] : cases) {
        SSHNewIdentityFields f{name, "", key, ""};
        EXPECT_EQ(f.canSave(), ok) << name << "|" << key;
    }
}

TEST(SSHNewIdentity, TrimsTheFieldsAndNamesItsOwnCredential) {
    int n = 0;
    auto uuids = [&] {
        return std::string(n++ == 0 ? "11111111-1111-4111-8111-111111111111"
                                    : "22222222-2222-4222-8222-222222222222");
    };
    SSHNewIdentityFields fields{"  Work key ", "   ", "\n\n-----BEGIN KEY-----\nabc\n-----END KEY-----\n ",
                                "  pass phrase  "};
    const SSHNewIdentity made = SSHNewIdentity::make(fields, at(9), uuids);
    EXPECT_EQ(made.identity.id, "ssh_identity_22222222-2222-4222-8222-222222222222");
    EXPECT_EQ(made.identity.credentialId, "ssh_cred_11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(made.identity.displayName, "Work key");
    EXPECT_FALSE(made.identity.username);
    EXPECT_FALSE(made.identity.keyId);
    EXPECT_EQ(made.identity.version, 1);
    EXPECT_EQ(made.identity.updatedAt, at(9));
    ASSERT_TRUE(made.credential.sshPrivateKeyPEM);
    EXPECT_EQ(made.credential.sshPrivateKeyPEM->view(), "-----BEGIN KEY-----\nabc\n-----END KEY-----");
    ASSERT_TRUE(made.credential.sshPrivateKeyPassphrase);
    EXPECT_EQ(made.credential.sshPrivateKeyPassphrase->view(), "pass phrase");
    EXPECT_FALSE(made.credential.password);

    fields.passphrase = "   ";
    EXPECT_FALSE(SSHNewIdentity::make(fields, at(9), uuids).credential.sshPrivateKeyPassphrase);
}

TEST(SSHIdentityRename, RaisesTheVersionByOneAndStopsAtTheLargest) {
    SSHVault vault;
    SSHIdentity a{"id_a", "Old", "root", "cred", "key", std::nullopt, true, 4, at(1)};
    SSHIdentity b = a;
    b.id = "id_max";
    b.version = std::numeric_limits<std::int64_t>::max();
    vault.identities = {a, b};

    EXPECT_TRUE(renameSSHIdentity(vault, "id_a", "  New  ", "  ", at(2)));
    EXPECT_EQ(vault.identities[0].displayName, "New");
    EXPECT_FALSE(vault.identities[0].username);
    EXPECT_EQ(vault.identities[0].version, 5);
    EXPECT_EQ(vault.identities[0].updatedAt, at(2));
    EXPECT_EQ(vault.identities[0].credentialId, "cred");
    EXPECT_EQ(vault.identities[0].keyId, "key");

    EXPECT_TRUE(renameSSHIdentity(vault, "id_max", "Max", "u", at(3)));
    EXPECT_EQ(vault.identities[1].version, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(vault.identities[1].displayName, "Max");

    const SSHVault before = vault;
    EXPECT_FALSE(renameSSHIdentity(vault, "gone", "X", "", at(4)));
    EXPECT_EQ(vault, before);
}

TEST(SSHTrustLabel, CapitalisesEachWord) {
    const std::pair<const char*, const char*> cases[] = {{"trusted", "Trusted"},
                                                         {"revoked", "Revoked"},
                                                         {"REVOKED", "Revoked"},
                                                         {"not yet known", "Not Yet Known"},
                                                         {"", ""},
                                                         {"élan", "Élan"}};
    for (const auto& [stored, shown] : cases) EXPECT_EQ(sshTrustLabel(stored), shown) << stored;
    EXPECT_TRUE(isTrustedSSHHost("trusted"));
    EXPECT_FALSE(isTrustedSSHHost("Trusted"));
    SSHKnownHost h;
    h.host = "example.test";
    h.port = 22;
    EXPECT_EQ(sshKnownHostAddress(h), "example.test:22");
}

// Removal on a real vault: what goes with an identity and what stays.
class SSHSettingsVaultTest : public VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        vault = openVault();
    }
    static SSHIdentity identity(std::string id, std::optional<std::string> credentialId,
                                std::optional<std::string> keyId = std::nullopt) {
        SSHIdentity i;
        i.id = std::move(id);
        i.displayName = "Key";
        i.credentialId = std::move(credentialId);
        i.keyId = std::move(keyId);
        i.version = 1;
        return i;
    }
    static SSHKey key(std::string id, std::optional<std::string> credentialId = std::nullopt) {
        SSHKey k;
        k.id = std::move(id);
        k.displayName = "k";
        k.credentialId = std::move(credentialId);
        return k;
    }
    std::shared_ptr<CredentialVault> vault;
};

TEST_F(SSHSettingsVaultTest, AddingStoresTheCredentialAndAppendsTheIdentity) {
    vault->updateSSHVault([](SSHVault& s) { s.identities.push_back(identity("first", std::nullopt)); });
    SSHNewIdentityFields fields{"Laptop", "me", "KEY", ""};
    int n = 0;
    const SSHNewIdentity made =
        SSHNewIdentity::make(fields, at(3), [&] { return "U" + std::to_string(++n); });
    addSSHIdentity(*vault, made);
    ASSERT_EQ(vault->sshVault().identities.size(), 2u);
    EXPECT_EQ(vault->sshVault().identities[1], made.identity);
    const auto stored = vault->credential(*made.identity.credentialId);
    ASSERT_TRUE(stored && stored->sshPrivateKeyPEM);
    EXPECT_EQ(stored->sshPrivateKeyPEM->view(), "KEY");

    run(vault->flush());
    auto reopened = openVault();
    EXPECT_EQ(reopened->sshVault().identities, vault->sshVault().identities);
}

TEST_F(SSHSettingsVaultTest, RemovingAnIdentityTakesItsKeyAndAnUnsharedCredential) {
    ConnectionProfile ssh = profile("prof1", "Server");
    ssh.kind = ConnectionProfile::Kind::ssh;
    save(*vault, {ssh},
         {{"prof1", password("p")},
          {"ssh_cred_A", password("a")},
          {"ssh_cred_S", password("s")},
          {"ssh_cred_K", password("k")}});
    vault->updateSSHVault([](SSHVault& s) {
        s.identities = {identity("own", "ssh_cred_A", "key1"),
                        identity("twin", "ssh_cred_A"),
                        identity("editor", "prof1", "ssh_key_prof1"),
                        identity("sharedA", "ssh_cred_S"),
                        identity("sharedB", "ssh_cred_S"),
                        identity("byKey", "ssh_cred_K")};
        s.keys = {key("key1"), key("ssh_key_prof1"), key("holder", "ssh_cred_K")};
    });
    auto credentialIds = [&] {
        std::vector<std::string> ids;
        for (const auto& [id, c] : CredentialVaultTestAccess::credentials(*vault)) ids.push_back(id);
        return ids;
    };

    // "own" and "twin" share a credential: it stays until both are gone.
    removeSSHIdentity(*vault, "own");
    EXPECT_EQ(vault->sshVault().keys.size(), 2u);  // key1 gone
    EXPECT_TRUE(vault->credential("ssh_cred_A"));
    removeSSHIdentity(*vault, "twin");
    EXPECT_FALSE(vault->credential("ssh_cred_A"));

    // The connection editor's identity: its key goes, the profile and its credential stay.
    removeSSHIdentity(*vault, "editor");
    EXPECT_EQ(vault->sshVault().keys.size(), 1u);
    EXPECT_TRUE(vault->credential("prof1"));
    EXPECT_EQ(vault->profiles().size(), 1u);

    removeSSHIdentity(*vault, "sharedA");
    EXPECT_TRUE(vault->credential("ssh_cred_S"));
    removeSSHIdentity(*vault, "byKey");  // a key still names it
    EXPECT_TRUE(vault->credential("ssh_cred_K"));
    EXPECT_EQ(credentialIds(), (std::vector<std::string>{"prof1", "ssh_cred_K", "ssh_cred_S"}));

    run(vault->flush());
    auto reopened = openVault();
    ASSERT_EQ(reopened->sshVault().identities.size(), 1u);
    EXPECT_EQ(reopened->sshVault().identities[0].id, "sharedB");
    EXPECT_FALSE(reopened->credential("ssh_cred_A"));
}

TEST_F(SSHSettingsVaultTest, RemovingAnIdentityKeepsACredentialAJumpHostOrAProxyUses) {
    save(*vault, {}, {{"ssh_cred_hop", password("h")}, {"ssh_cred_proxy", password("p")}});
    SSHJumpHostHop hop;
    hop.host = "bastion";
    hop.credentialId = "ssh_cred_hop";
    SSHJumpHostChain chain;
    chain.id = "chain";
    chain.name = "Bastion";
    chain.hops = {SSHJumpHostHop{}, hop};
    SSHProxySettings proxy;
    proxy.id = "proxy";
    proxy.name = "Office proxy";
    proxy.kind = "socks5";
    proxy.credentialId = "ssh_cred_proxy";
    vault->updateSSHVault([&](SSHVault& s) {
        s.identities = {identity("viaHop", "ssh_cred_hop"), identity("viaProxy", "ssh_cred_proxy")};
        s.jumpHostChains = {chain};
        s.proxySettings = {proxy};
    });
    removeSSHIdentity(*vault, "viaHop");
    removeSSHIdentity(*vault, "viaProxy");
    EXPECT_TRUE(vault->sshVault().identities.empty());
    EXPECT_TRUE(vault->credential("ssh_cred_hop"));
    EXPECT_TRUE(vault->credential("ssh_cred_proxy"));
}

TEST_F(SSHSettingsVaultTest, DuplicateIdsAreRemovedTogether) {
    SSHKnownHost h;
    h.id = "kh";
    h.host = "a";
    h.port = 22;
    h.fingerprintSHA256 = "SHA256:x";
    h.trustState = "trusted";
    SSHKnownHost other = h;
    other.id = "kh2";
    vault->updateSSHVault([&](SSHVault& s) {
        s.knownHosts = {h, other, h};
        s.identities = {identity("dup", std::nullopt), identity("keep", std::nullopt),
                        identity("dup", std::nullopt)};
    });
    removeSSHKnownHost(*vault, "kh");
    ASSERT_EQ(vault->sshVault().knownHosts.size(), 1u);
    EXPECT_EQ(vault->sshVault().knownHosts[0].id, "kh2");
    removeSSHIdentity(*vault, "dup");
    ASSERT_EQ(vault->sshVault().identities.size(), 1u);
    EXPECT_EQ(vault->sshVault().identities[0].id, "keep");
}

TEST_F(SSHSettingsVaultTest, AFontSizeTypedAsInfinityLeavesTheVaultWritable) {
    SSHTerminalDisplayForm form;
    form.fontSize = "infinity";
    vault->updateSSHVault([&](SSHVault& s) { form.saveInto(s, at(1)); });
    run(vault->flush());
    EXPECT_FALSE(vault->saveError());
    auto reopened = openVault();
    ASSERT_EQ(reopened->sshVault().terminalDefaults.size(), 1u);
    EXPECT_EQ(reopened->sshVault().terminalDefaults[0].fontSize, 13.0);
}

}  // namespace
}  // namespace zorv
