#include <gtest/gtest.h>

#include "VaultTestSupport.hpp"
#include "ZorvShared/Vault/AddConnectionSheetModel.hpp"

namespace zorv {
namespace {

using namespace vaulttest;
using Kind = ConnectionProfile::Kind;
using Focus = AddConnectionSheetModel::FocusedField;

TEST(EditorDecimal, ParsesSignedDigitsInsideTheSixtyFourBitRange) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"42", 42},
        {" \t8080\n", 8080},
        {"+22", 22},
        {"-5", -5},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"8 0", std::nullopt},
        {"80a", std::nullopt},
        {"0x50", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseEditorDecimal(text), expected);
    }
}

TEST(ManualConnectionValidationTest, PortTextsAndTheExactErrorTexts) {
    const std::tuple<const char*, std::int64_t, std::optional<std::int64_t>> ports[] = {
        {"", 3389, 3389}, {"  ", 22, 22},      {"", 5900, 5900},  {" 8080 ", 3389, 8080}, {"+22", 3389, 22},
        {"1", 22, 1},     {"65535", 22, 65535}, {"0", 22, {}},     {"65536", 22, {}},      {"-1", 22, {}},
        {"22a", 22, {}},  {"22 22", 22, {}},   {"0x16", 22, {}},  {"99999999999999999999", 22, {}},
    };
    for (const auto& [port, defaultPort, expected] : ports) {
        SCOPED_TRACE(port);
        ManualConnectionValidation v("Lab", "host", port, defaultPort);
        EXPECT_EQ(v.validPort, expected);
        EXPECT_EQ(v.portError.has_value(), !expected.has_value());
        if (v.portError) {
            EXPECT_EQ(*v.portError, "Use a port from 1 to 65535.");
        }
    }
    ManualConnectionValidation all(" \n", "\t", "0", 22);
    EXPECT_EQ(all.nameError, "Name this connection.");
    EXPECT_EQ(all.hostError, "Enter a host name or IP address.");
    EXPECT_TRUE(all.portError);
    EXPECT_FALSE(all.isValid());
}

// A vault on disk and a model whose vault jobs run on it at once.
class SheetModelTest : public VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        vault = openVault();
    }
    std::unique_ptr<AddConnectionSheetModel> sheet(std::optional<ConnectionProfile> existing = std::nullopt,
                                                   std::optional<ConnectionCredential> credential = std::nullopt) {
        AddConnectionSheetModel::Environment env;
        env.runVaultJob = [this](AddConnectionSheetModel::VaultJob job) {
            ++jobs;
            if (auto then = job(*vault)) then();
        };
        env.now = [] { return at(1'800'000'000); };
        env.makeUuid = [this] { return "UUID-" + std::to_string(++uuids); };
        return std::make_unique<AddConnectionSheetModel>(
            std::move(existing), std::move(credential),
            [this](const ConnectionProfile& p, const ConnectionCredential& c) { saved.emplace_back(p, c); },
            [this] { ++cancels; }, vault->sshVault(), std::move(env));
    }
    void fillSSH(AddConnectionSheetModel& m) {
        m.setKind(Kind::ssh);
        m.setName(" Lab ");
        m.setHost(" 10.0.0.5 ");
        m.username = " root ";
        m.password = "pw";
        m.sshIdentityName = " Ops ";
        m.sshUsePrivateKey = true;
        m.sshPrivateKeyPEM = "-----BEGIN KEY-----";
        m.sshInitialCommand = " tmux attach ";
        m.sshJumpHost = " bastion.example.com ";
        m.sshJumpUsername = " jumper ";
        m.sshProxyKind = "socks5";
        m.sshProxyHost = " proxy.example.com ";
        m.sshProxyPort = "1080";
        m.sshSnippetTitle = "Restart";
        m.sshSnippetBody = " sudo systemctl restart app ";
        m.sshForwardLabel = "";
        m.sshForwardLocalPort = "-5";
        m.sshForwardTargetHost = "db";
        m.sshForwardTargetPort = "0";
    }

    std::shared_ptr<CredentialVault> vault;
    std::vector<std::pair<ConnectionProfile, ConnectionCredential>> saved;
    int cancels = 0;
    int jobs = 0;
    int uuids = 0;
};

TEST_F(SheetModelTest, ANewSheetStartsEmptyOnRDPAndMovesTheFocusToTheFirstBadField) {
    auto m = sheet();
    EXPECT_EQ(m->kind(), Kind::rdp);
    EXPECT_EQ(m->port(), "");
    EXPECT_EQ(m->sshProxyKind, "none");
    EXPECT_FALSE(m->sshUsePrivateKey || m->rdpIgnoreCert || m->advancedExpanded || m->unsafeCertificateExpanded);
    const auto v = m->validation();
    EXPECT_TRUE(v.nameError && v.hostError);
    EXPECT_FALSE(v.portError);
    EXPECT_TRUE(m->saveButtonDisabled());

    m->setName("L");
    m->setName("");  // touched, even when emptied again
    EXPECT_FALSE(m->saveButtonDisabled());
    m->setName("Lab");
    m->save();
    EXPECT_TRUE(m->attemptedSave());
    EXPECT_EQ(m->focusedField, Focus::host);
    EXPECT_EQ(jobs, 0);
    EXPECT_TRUE(saved.empty());

    m->setHost("h");
    m->setPort("0");
    m->save();
    EXPECT_EQ(m->focusedField, Focus::port);
    EXPECT_EQ(jobs, 0);
}

TEST_F(SheetModelTest, AProtocolSwitchEmptiesOnlyDefaultPortsAndCollapsesTheAdvancedSection) {
    const std::tuple<const char*, Kind, Kind, const char*> cases[] = {
        {"3389", Kind::rdp, Kind::ssh, ""},      {"22", Kind::rdp, Kind::ssh, ""},
        {" 5900 ", Kind::ssh, Kind::rdp, ""},    {"2222", Kind::rdp, Kind::vnc, "2222"},
        {"abc", Kind::rdp, Kind::ssh, "abc"},    {"", Kind::rdp, Kind::vnc, ""},
    };
    for (const auto& [port, from, to, expected] : cases) {
        SCOPED_TRACE(port);
        auto m = sheet();
        m->setKind(from);
        m->setPort(port);
        m->advancedExpanded = true;
        m->unsafeCertificateExpanded = true;
        m->sshAdvancedExpanded = true;
        m->setKind(to);
        EXPECT_EQ(m->port(), expected);
        EXPECT_FALSE(m->advancedExpanded || m->unsafeCertificateExpanded);
        EXPECT_TRUE(m->sshAdvancedExpanded);
    }
}

TEST_F(SheetModelTest, ExistingProfilesOpenWithTheirValuesAndSSHSecretsEmpty) {
    SSHVault ssh;
    ssh.identities.push_back({"ssh_identity_s", "Ops", "root", "s", {}, {}, true, 1, at(1)});
    ssh.jumpHostChains.push_back({"ssh_jump_chain_s", "J", {{{}, "bastion", 22, "jumper", {}, {}, {}}}, 1, at(1)});
    ssh.proxySettings.push_back({"ssh_proxy_s", "P", "http", "proxy", 3128, {}, {}, 1, at(1)});
    ssh.snippets.push_back({"other", "Wrong", "x", {}, "pkg-other", 1, at(1)});
    ssh.snippets.push_back({"ssh_snippet_s", "Restart", "sudo x", {}, "ssh_package_s", 1, at(1)});
    ssh.portForwardRules.push_back({"ssh_forward_s", "Web", "local", "127.0.0.1", 8080, "web", 80, true, 1, at(1)});
    CredentialVaultTestAccess::setSSH(*vault, ssh);

    ConnectionProfile s = profile("s", "Shell", 2222);
    s.kind = Kind::ssh;
    s.username = "root";
    SSHProfileSettings settings;
    settings.identityId = "ssh_identity_s";
    settings.authenticationMethod = "privateKey";
    settings.jumpHostChainId = "ssh_jump_chain_s";
    settings.proxyId = "ssh_proxy_s";
    settings.snippetPackageIds = {"ssh_package_s"};
    settings.portForwardRuleIds = {"ssh_forward_s"};
    settings.strictHostKeyChecking = true;
    settings.agentForwardingEnabled = true;
    settings.initialCommand = "tmux";
    s.options.ssh = settings;
    ConnectionCredential stored = password("secret");
    stored.sshPrivateKeyPEM = SecretBytes("KEY");
    auto m = sheet(s, stored);
    EXPECT_EQ(m->kind(), Kind::ssh);
    EXPECT_EQ(m->port(), "2222");
    EXPECT_EQ(m->username, "root");
    EXPECT_TRUE(m->sshUsePrivateKey);
    EXPECT_EQ(m->sshIdentityName, "Ops");
    EXPECT_EQ(m->sshInitialCommand, "tmux");
    EXPECT_TRUE(m->sshStrictHostKeyChecking && m->sshAgentForwardingEnabled);
    EXPECT_EQ(std::tie(m->sshJumpHost, m->sshJumpUsername), std::make_tuple("bastion", "jumper"));
    EXPECT_EQ(std::tie(m->sshProxyKind, m->sshProxyHost, m->sshProxyPort), std::make_tuple("http", "proxy", "3128"));
    EXPECT_EQ(std::tie(m->sshSnippetTitle, m->sshSnippetBody), std::make_tuple("Restart", "sudo x"));
    EXPECT_EQ(std::tie(m->sshForwardLabel, m->sshForwardLocalPort, m->sshForwardTargetHost, m->sshForwardTargetPort),
              std::make_tuple("Web", "8080", "web", "80"));
    EXPECT_EQ(m->password, "");
    EXPECT_EQ(m->sshPrivateKeyPEM, "");
    EXPECT_FALSE(m->sshClearSavedPassword || m->sshClearSavedPrivateKey || m->sshClearSavedPrivateKeyPassphrase);
    EXPECT_TRUE(m->existingSSHCredentialHasPassword() && m->existingSSHCredentialHasPrivateKey());
    EXPECT_FALSE(m->existingSSHCredentialHasPrivateKeyPassphrase());
    EXPECT_FALSE(m->saveButtonDisabled());

    // RDP: the stored password shows; the certificate exception opens its group.
    ConnectionProfile r = profile("r", "Desk");
    r.options.rdpIgnoreCert = true;
    r.options.rdpDomain = "CORP";
    auto rdp = sheet(r, password("pw"));
    EXPECT_EQ(rdp->password, "pw");
    EXPECT_TRUE(rdp->rdpIgnoreCert && rdp->unsafeCertificateExpanded);
    EXPECT_EQ(rdp->rdpDomain, "CORP");
    EXPECT_FALSE(rdp->existingSSHCredentialHasPassword());  // stored as RDP

    // VNC: a credential with only a VNC password shows it in the password field.
    ConnectionProfile v = profile("v", "Mac", 5900);
    v.kind = Kind::vnc;
    ConnectionCredential vncOnly;
    vncOnly.vncPassword = SecretBytes("vnc");
    EXPECT_EQ(sheet(v, vncOnly)->password, "vnc");
}

TEST_F(SheetModelTest, TheCredentialOfEachKind) {
    struct Case {
        Kind kind;
        std::string typed;
        std::optional<std::string> password;
        std::optional<std::string> vncPassword;
    };
    const Case cases[] = {
        {Kind::rdp, "  ", "  ", {}},
        {Kind::rdp, "", {}, {}},
        {Kind::vnc, "pw", {}, "pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto m = sheet();
        m->setKind(c.kind);
        m->setName("N");
        m->setHost("h");
        m->password = c.typed;
        auto pending = m->prepareSave();
        ASSERT_TRUE(pending);
        auto text = [](const std::optional<SecretBytes>& s) -> std::optional<std::string> {
            return s ? std::optional<std::string>(s->copyString()) : std::nullopt;
        };
        EXPECT_EQ(text(pending->credential.password), c.password);
        EXPECT_EQ(text(pending->credential.vncPassword), c.vncPassword);
        EXPECT_FALSE(pending->credential.sshPrivateKeyPEM);
        EXPECT_EQ(pending->profile.id, "conn_UUID-" + std::to_string(uuids));
    }

    // SSH: empty inputs keep what is stored; a clear flag wins over a typed value.
    ConnectionProfile s = profile("s", "Shell", 22);
    s.kind = Kind::ssh;
    ConnectionCredential stored = password("old");
    stored.sshPrivateKeyPEM = SecretBytes("KEY");
    auto kept = sheet(s, stored)->prepareSave();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->credential.password->view(), "old");
    EXPECT_EQ(kept->credential.sshPrivateKeyPEM->view(), "KEY");
    auto m = sheet(s, stored);
    m->password = "new";
    m->sshClearSavedPassword = true;
    auto cleared = m->prepareSave();
    EXPECT_FALSE(cleared->credential.password);
    EXPECT_EQ(cleared->credential.sshPrivateKeyPEM->view(), "KEY");
    EXPECT_EQ(cleared->profile.id, "s");
}

TEST_F(SheetModelTest, AnSSHSaveWritesItsRecordsAndReopensWithTheSameValues) {
    auto m = sheet();
    fillSSH(*m);
    m->save();
    ASSERT_EQ(saved.size(), 1u);
    const auto [p, cred] = saved.front();
    const std::string id = "conn_UUID-1";
    EXPECT_EQ(p.id, id);
    EXPECT_EQ(p.name, "Lab");
    EXPECT_EQ(p.host, "10.0.0.5");
    EXPECT_EQ(p.port, 22);
    EXPECT_EQ(p.username, "root");
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.updatedAt, at(1'800'000'000));
    EXPECT_EQ(cred.password->view(), "pw");
    EXPECT_EQ(cred.sshPrivateKeyPEM->view(), "-----BEGIN KEY-----");
    const SSHProfileSettings& s = *p.options.ssh;
    EXPECT_EQ(s.identityId, "ssh_identity_" + id);
    EXPECT_EQ(s.credentialId, id);
    EXPECT_EQ(s.keyId, "ssh_key_" + id);
    EXPECT_EQ(s.authenticationMethod, "privateKey");
    EXPECT_EQ(s.initialCommand, "tmux attach");
    EXPECT_EQ(s.jumpHostChainId, "ssh_jump_chain_" + id);
    EXPECT_EQ(s.proxyId, "ssh_proxy_" + id);
    EXPECT_EQ(s.snippetPackageIds, std::vector<std::string>{"ssh_package_" + id});
    EXPECT_EQ(s.portForwardRuleIds, std::vector<std::string>{"ssh_forward_" + id});
    EXPECT_EQ(p.options.sshUsePrivateKey, true);
    EXPECT_EQ(p.options.sshInitialCommand, "tmux attach");

    const SSHVault& v = vault->sshVault();
    ASSERT_EQ(v.identities.size(), 1u);
    EXPECT_EQ(v.identities[0], (SSHIdentity{"ssh_identity_" + id, "Ops", "root", id, "ssh_key_" + id, {}, false, 1,
                                            at(1'800'000'000)}));
    ASSERT_EQ(v.keys.size(), 1u);
    EXPECT_EQ(v.keys[0].displayName, "Ops key");
    EXPECT_EQ(v.keys[0].credentialId, id);
    ASSERT_EQ(v.jumpHostChains.size(), 1u);
    EXPECT_EQ(v.jumpHostChains[0].name, "Lab jump host");
    EXPECT_EQ(v.jumpHostChains[0].hops, (std::vector<SSHJumpHostHop>{{{}, "bastion.example.com", 22, "jumper", {}, {}, {}}}));
    ASSERT_EQ(v.proxySettings.size(), 1u);
    EXPECT_EQ(v.proxySettings[0], (SSHProxySettings{"ssh_proxy_" + id, "Lab proxy", "socks5", "proxy.example.com", 1080,
                                                    {}, {}, 1, at(1'800'000'000)}));
    ASSERT_EQ(v.packages.size(), 1u);
    EXPECT_EQ(v.packages[0].snippetIds, std::vector<std::string>{"ssh_snippet_" + id});
    ASSERT_EQ(v.snippets.size(), 1u);
    EXPECT_EQ(v.snippets[0].body, "sudo systemctl restart app");
    ASSERT_EQ(v.portForwardRules.size(), 1u);
    EXPECT_EQ(v.portForwardRules[0], (SSHPortForwardRule{"ssh_forward_" + id, "Lab local forward", "local", "127.0.0.1",
                                                         -5, "db", 0, true, 1, at(1'800'000'000)}));

    // Reopened from what was delivered, the sheet shows the same values (secrets stay in the rows).
    auto again = sheet(p, cred);
    EXPECT_EQ(again->name(), "Lab");
    EXPECT_EQ(again->sshIdentityName, "Ops");
    EXPECT_TRUE(again->sshUsePrivateKey);
    EXPECT_EQ(again->sshJumpHost, "bastion.example.com");
    EXPECT_EQ(again->sshProxyKind, "socks5");
    EXPECT_EQ(again->sshProxyPort, "1080");
    EXPECT_EQ(again->sshSnippetTitle, "Restart");
    EXPECT_EQ(again->sshForwardLocalPort, "-5");
    EXPECT_EQ(again->sshForwardTargetPort, "0");
    EXPECT_TRUE(again->existingSSHCredentialHasPrivateKey());

    // Emptied groups are removed, with their ids in the settings; unrelated records stay in order.
    vault->updateSSHVault([&](SSHVault& ssh) {
        ssh.identities.push_back({"foreign", "F", {}, id, {}, {}, {}, 1, at(1)});
        ssh.identities.push_back({"unrelated", "U", {}, "other", {}, {}, {}, 1, at(1)});
        ssh.snippets.push_back({"loose", "T", "b", {}, "ssh_package_" + id, 1, at(1)});
    });
    vault->upsert(p, cred);
    again = sheet(p, cred);
    again->sshIdentityName = "  ";
    again->sshUsePrivateKey = false;
    again->sshJumpHost = "";
    again->sshProxyKind = "none";
    again->sshSnippetBody = "";
    again->sshForwardTargetPort = "eighty";
    again->save();
    ASSERT_EQ(saved.size(), 2u);
    const SSHProfileSettings& s2 = *saved.back().first.options.ssh;
    EXPECT_FALSE(s2.identityId || s2.keyId || s2.jumpHostChainId || s2.proxyId);
    EXPECT_TRUE(s2.snippetPackageIds.empty() && s2.portForwardRuleIds.empty());
    EXPECT_EQ(s2.authenticationMethod, "password");
    const SSHVault& after = vault->sshVault();
    ASSERT_EQ(after.identities.size(), 1u);
    EXPECT_EQ(after.identities[0].id, "unrelated");
    EXPECT_TRUE(after.keys.empty() && after.jumpHostChains.empty() && after.proxySettings.empty());
    EXPECT_TRUE(after.packages.empty() && after.snippets.empty() && after.portForwardRules.empty());
}

TEST_F(SheetModelTest, ADuplicateOpensTheAlertAndItsExitsDeliverOrCancel) {
    ConnectionProfile lab = profile("lab", "Lab", 22);
    lab.kind = Kind::ssh;
    lab.host = "10.0.0.5";
    lab.username = "root";
    save(*vault, {lab});

    // Editing the saved profile unchanged never collides with itself.
    auto self = sheet(lab);
    self->save();
    ASSERT_EQ(saved.size(), 1u);
    saved.clear();

    for (bool anyway : {true, false}) {
        SCOPED_TRACE(anyway);
        auto m = sheet();
        fillSSH(*m);
        m->setHost(" 10.0.0.5 \n");
        m->setName("Lab copy");
        m->username = " ROOT ";
        const auto before = vault->sshVault();
        m->save();
        ASSERT_TRUE(m->duplicateConflict());
        EXPECT_EQ(m->duplicateConflict()->id, "lab");
        ASSERT_TRUE(m->pendingSave());
        EXPECT_TRUE(saved.empty());
        EXPECT_EQ(vault->sshVault(), before);
        EXPECT_EQ(AddConnectionSheetModel::duplicateMessage(*m->duplicateConflict()),
                  "A SSH profile for 10.0.0.5:22 already exists as \"Lab\".");
        const std::string pendingId = m->pendingSave()->profile.id;
        m->sshIdentityName = "edited while the alert is open";  // does not reach the pending save
        if (anyway) {
            m->saveAnyway();
            ASSERT_EQ(saved.size(), 1u);
            EXPECT_EQ(saved[0].first.id, pendingId);
            ASSERT_EQ(vault->sshVault().identities.size(), 1u);
            EXPECT_EQ(vault->sshVault().identities[0].displayName, "Ops");
            EXPECT_EQ(cancels, 0);
        } else {
            m->useExisting();
            EXPECT_TRUE(saved.empty());
            EXPECT_EQ(cancels, 1);
        }
        EXPECT_FALSE(m->duplicateConflict() || m->pendingSave());
        saved.clear();
        vault->replaceSSHVault({});
    }

    // Closing the alert any other way drops the pending save and nothing else.
    auto m = sheet();
    m->setName("RDP twin");
    m->setHost("10.0.0.5");
    m->setPort("22");
    m->setKind(Kind::ssh);
    m->username = "root";
    m->save();
    ASSERT_TRUE(m->duplicateConflict());
    m->dismissDuplicateAlert();
    EXPECT_FALSE(m->duplicateConflict() || m->pendingSave());
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(cancels, 1);

    // An RDP twin delivered anyway needs no vault job and writes no SSH record.
    save(*vault, {lab, profile("desk", "Desk")});
    auto rdp = sheet();
    rdp->setName("Desk copy");
    rdp->setHost("10.0.0.5");
    rdp->save();
    ASSERT_TRUE(rdp->duplicateConflict());
    EXPECT_EQ(rdp->duplicateConflict()->id, "desk");
    const int jobsBefore = jobs;
    rdp->saveAnyway();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first.kind, Kind::rdp);
    EXPECT_EQ(saved[0].first.name, "Desk copy");
    EXPECT_EQ(jobs, jobsBefore);
    EXPECT_EQ(vault->sshVault(), SSHVault{});
}

TEST_F(SheetModelTest, EditingKeepsWhatTheEditorDoesNotShowWhileTheProtocolStays) {
    ConnectionProfile r = profile("r", "Desk");
    r.unknownFields["futureProfileKey"] = LosslessJSONValue::string("kept");
    r.options.unknownFields["futureOptionKey"] = LosslessJSONValue::string("kept");
    r.options.rdpColorDepth = 16;
    r.options.vncViewOnly = true;  // another client's setting on this record
    r.options.rdpAcceptedCertFingerprints = std::map<std::string, std::string>{{"10.0.0.5:3389", "AB"}};
    r.version = 7;
    ConnectionCredential stored = password("pw");
    stored.unknownFields["futureSecret"] = LosslessJSONValue::string("kept");

    auto same = sheet(r, stored)->prepareSave();
    ASSERT_TRUE(same);
    EXPECT_EQ(same->profile.unknownFields, r.unknownFields);
    EXPECT_EQ(same->profile.options.unknownFields, r.options.unknownFields);
    EXPECT_EQ(same->profile.options.rdpColorDepth, 16);
    EXPECT_EQ(same->profile.options.vncViewOnly, true);
    EXPECT_EQ(same->profile.options.rdpAcceptedCertFingerprints, r.options.rdpAcceptedCertFingerprints);
    EXPECT_EQ(same->profile.version, 7);
    EXPECT_EQ(same->credential.unknownFields, stored.unknownFields);

    // Another protocol: the unknown keys stay, the old protocol's settings and credential keys go.
    auto m = sheet(r, stored);
    m->setKind(Kind::vnc);
    auto switched = m->prepareSave();
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->profile.unknownFields, r.unknownFields);
    EXPECT_EQ(switched->profile.options.unknownFields, r.options.unknownFields);
    EXPECT_FALSE(switched->profile.options.rdpColorDepth || switched->profile.options.vncViewOnly);
    EXPECT_FALSE(switched->profile.options.rdpAcceptedCertFingerprints);
    EXPECT_TRUE(switched->credential.unknownFields.empty());
    EXPECT_EQ(switched->credential.vncPassword->view(), "pw");
}

TEST_F(SheetModelTest, AnSSHProfileSavedAsRDPLeavesItsSSHRecordsAlone) {
    auto m = sheet();
    fillSSH(*m);
    m->save();
    ASSERT_EQ(saved.size(), 1u);
    const SSHVault records = vault->sshVault();
    auto asRDP = sheet(saved[0].first, saved[0].second);
    asRDP->setKind(Kind::rdp);
    asRDP->save();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].first.kind, Kind::rdp);
    EXPECT_FALSE(saved[1].first.options.ssh);
    EXPECT_EQ(saved[1].first.port, 3389);  // 22 was emptied by the switch
    EXPECT_EQ(vault->sshVault(), records);
}

}  // namespace
}  // namespace zorv
