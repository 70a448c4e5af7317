// The vault file against an independent implementation (python3-cryptography, run as python3
// tests/support/vault_crosscheck.py): it opens what we seal, from the key or from the passphrase
// and salt, and seals a file that we open.

#include <cstdio>

#include "Platform/Encoding.hpp"
#include "VaultTestSupport.hpp"

namespace zorv {
namespace {

using namespace vaulttest;

struct Output {
    int status = -1;
    std::string text;
};

Output python(const std::string& args) {
    const std::string command = "python3 '" ZORV_TEST_SUPPORT_DIR "/vault_crosscheck.py' " + args;
    Output out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.text.append(buffer, n);
        const int status = ::pclose(pipe);
        out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return out;
}

class VaultCrosscheckTest : public VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        if (python("probe").status != 0) {
            GTEST_SKIP() << "python3 with the cryptography module is needed (Debian: python3-cryptography)";
        }
    }
};

TEST_F(VaultCrosscheckTest, PythonOpensOurFileAndWeOpenItsFile) {
    auto vault = openVault();
    save(*vault, {profile("p1", "Office")}, {{"p1", password("hunter2")}});
    const std::string key = hexEncode(keychain->itemData(randomKeyItem())->view());

    auto opened = python("open-key " + key + " '" + file("vault.enc").string() + "'");
    ASSERT_EQ(opened.status, 0);
    auto snapshot = CredentialVault::decodeSnapshot(opened.text);
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_EQ(snapshot->profiles, vault->profiles());
    EXPECT_EQ(snapshot->credentials.at("p1").password->view(), "hunter2");

    // A file sealed by python replaces ours, and the vault reads it at the next start.
    const auto json = root / "theirs.json";
    writeBytes(
        json,
        R"({"profiles":[{"id":"py","name":"From Python","kind":"vnc","host":"h","port":5900,)"
        R"("version":3,"updatedAt":"2025-01-02T03:04:05Z"}],"credentials":{"py":{"vncPassword":"v"}}})");
    ASSERT_EQ(
        python("seal-key " + key + " '" + json.string() + "' '" + file("vault.enc").string() + "'").status,
        0);
    auto reopened = openVault();
    ASSERT_EQ(reopened->profiles().size(), 1u);
    EXPECT_EQ(reopened->profiles()[0].name, "From Python");
    EXPECT_EQ(reopened->profiles()[0].version, 3);
    EXPECT_EQ(CredentialVaultTestAccess::credentials(*reopened).at("py").vncPassword->view(), "v");
}

TEST_F(VaultCrosscheckTest, PythonOpensAPassphraseVaultFromThePassphraseAndSalt) {
    iterations = CredentialVault::passphraseIterations;  // the real count, as another device derives it
    auto vault = openVault();
    save(*vault, {profile("p1", "Office")});
    // Non-ASCII, with a blank at the end: the exact UTF-8 bytes are the password.
    ASSERT_TRUE(run(vault->enablePassphrase(SecretBytes("gr\xc3\xbc\xc3\x9f dich "))));
    run(vault->flush());
    auto opened = python("open-passphrase 'gr\xc3\xbc\xc3\x9f dich ' '" + file("vault.salt").string() +
                         "' 600000 '" + file("vault.enc").string() + "'");
    ASSERT_EQ(opened.status, 0);
    auto snapshot = CredentialVault::decodeSnapshot(opened.text);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->profiles, vault->profiles());
}

TEST_F(VaultCrosscheckTest, PythonFindsOnlyMetadataInTheMetadataSyncForm) {
    auto vault = openVault();
    vault->upsert(profile("p1", "Office"), password("hunter2"));
    vault->upsertSSHKeyCredential("ssh_cred_1", password("key secret"));
    const wire::Date t(std::chrono::seconds(1'765'000'000));
    vault->updateSSHVault([&](SSHVault& ssh) {
        ssh.identities.push_back({"ssh_identity_p1", "Work", "root", "ssh_cred_1", {}, {}, {}, 1, t});
        ssh.snippets.push_back({"s1", "Uptime", "uptime", {}, {}, 1, t});
        ssh.knownHosts.push_back({"kh", "git.example", 22, {}, {}, "SHA256:x", "trusted", t, {}, 1, t});
    });
    auto form = vault->sealedSnapshotForSync(false);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->find("hunter2"), std::string::npos);
    writeBytes(root / "form.bin", *form);
    const std::string key = hexEncode(keychain->itemData(randomKeyItem())->view());

    auto summary = python("summarize-key " + key + " '" + (root / "form.bin").string() + "'");
    ASSERT_EQ(summary.status, 0);
    EXPECT_EQ(summary.text,
              "syncScope=metadataOnly\ncredentials=0\nprofiles=1\ntombstones=0\n"
              "ssh.certificates=0\nssh.connectionHistory=0\nssh.groups=0\nssh.identities=0\nssh.jumpHostChains=0\n"
              "ssh.keys=0\nssh.knownHosts=1\nssh.packages=0\nssh.portForwardRules=0\nssh.proxySettings=0\n"
              "ssh.snippets=0\nssh.terminalDefaults=0\n");
}

}  // namespace
}  // namespace zorv
