#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "MirroredVaultFixture.hpp"
#include "UiTestSupport.hpp"
#include "ZorvShared/SSHSettings/Views/SSHSettingsView.hpp"

namespace zorv {
namespace {

using namespace vaulttest;

class SSHSettingsUiTest : public uitest::MirroredVaultFixture {
protected:
    void releaseWidgets() override { widget.reset(); }
    void seed(const std::function<void(SSHVault&)>& change) {
        vault->updateSSHVault(change);
        settleJobs();
    }
    template <class W>
    W* show(std::unique_ptr<W> w) {
        W* raw = w.get();
        widget = std::move(w);
        widget->resize(520, 600);
        widget->show();
        settleJobs();
        return raw;
    }
    SSHSettingsEnvironment env() {
        SSHSettingsEnvironment e;
        e.now = [this] { return at(1'800'000'000 + ++ticks); };
        return e;
    }
    const SSHTerminalDefaults* defaultRecord() const {
        return vault->sshVault().terminalDefaultsRecord(std::string(SSHTerminalDefaults::globalDefaultId));
    }

    std::unique_ptr<QWidget> widget;
    int ticks = 0;
};

TEST_F(SSHSettingsUiTest, EveryKeystrokeInTheEmptiedPortFieldStoresItsValue) {
    auto* section = show(std::make_unique<SSHConnectionDefaultsSection>(*mirror, env()));
    EXPECT_EQ(vault->sshVault().terminalDefaults.size(), 0u);  // initial values equal the loaded: no write
    auto* port = uitest::named<QLineEdit>(section, QStringLiteral("ssh.defaults.port"));
    ASSERT_TRUE(port);
    port->selectAll();
    QTest::keyClick(port, Qt::Key_Backspace);
    settleJobs();
    ASSERT_TRUE(defaultRecord());
    EXPECT_EQ(defaultRecord()->defaultPort, 22);
    EXPECT_EQ(port->text(), QString());  // the field keeps what was typed

    std::vector<std::int64_t> stored;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(port, Qt::Key_2);
        settleJobs();
        stored.push_back(defaultRecord()->defaultPort);
    }
    EXPECT_EQ(stored, (std::vector<std::int64_t>{2, 22, 222, 2222}));
    EXPECT_EQ(defaultRecord()->version, 1);

    // Out of range stays as typed until the section is shown again.
    port->setText(QStringLiteral("70000"));
    settleJobs();
    EXPECT_EQ(defaultRecord()->defaultPort, 65535);
    EXPECT_EQ(port->text(), QStringLiteral("70000"));
    section->hide();
    section->show();
    settleJobs();
    EXPECT_EQ(port->text(), QStringLiteral("65535"));
}

TEST_F(SSHSettingsUiTest, ShowingTheDisplaySectionCreatesTheDefaultRecordOnceAndKeepsTheOtherSectionsFields) {
    const auto before = vault->changeCounter();
    auto* section = show(std::make_unique<SSHTerminalDisplaySection>(*mirror, env()));
    EXPECT_EQ(vault->changeCounter(), before + 1);
    ASSERT_EQ(vault->sshVault().terminalDefaults.size(), 1u);
    const SSHTerminalDefaults made = vault->sshVault().terminalDefaults.front();
    EXPECT_EQ(made.id, "ssh_terminal_default");
    EXPECT_EQ(made.fontSize, 13.0);
    EXPECT_EQ(made.scrollbackLines, 4000);
    EXPECT_EQ(made.defaultPort, 22);
    EXPECT_EQ(uitest::named<QLineEdit>(section, QStringLiteral("ssh.display.fontSize"))->text(), "13.0");

    section->hide();
    section->show();
    settleJobs();
    EXPECT_EQ(vault->changeCounter(), before + 1);  // nothing new to write back

    // The connection section's user name survives a change of the bell.
    auto connection = std::make_unique<SSHConnectionDefaultsSection>(*mirror, env());
    connection->show();
    settleJobs();
    auto* user = uitest::named<QLineEdit>(connection.get(), QStringLiteral("ssh.defaults.username"));
    QTest::keyClicks(user, " ops ");
    settleJobs();
    auto* bell = uitest::named<QComboBox>(section, QStringLiteral("ssh.display.bell"));
    ASSERT_EQ(bell->count(), 3);
    EXPECT_EQ(bell->itemText(2), "Audible");
    bell->setCurrentIndex(2);
    settleJobs();
    ASSERT_TRUE(defaultRecord());
    EXPECT_EQ(defaultRecord()->bell, SSHTerminalBell::audible);
    EXPECT_EQ(defaultRecord()->defaultUsername, "ops");
    EXPECT_EQ(defaultRecord()->version, 1);
    EXPECT_GT(defaultRecord()->updatedAt, made.updatedAt);
}

TEST_F(SSHSettingsUiTest, AddingAnIdentityStoresItsCredentialAndTheIdentityNamingIt) {
    auto* section = show(std::make_unique<SSHIdentitiesSection>(*mirror, env()));
    EXPECT_TRUE(uitest::named(section, QStringLiteral("SSHSettingsEmptyRow")));
    uitest::named<QPushButton>(section, QStringLiteral("ssh.identities.add"))->click();
    SSHAddIdentitySheet* sheet = section->addSheet();
    ASSERT_TRUE(sheet);
    auto* save = uitest::named<QPushButton>(sheet, QStringLiteral("ssh.identity.add.save"));
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(uitest::named<QLineEdit>(sheet, QStringLiteral("ssh.identity.add.name")), "  Laptop ");
    EXPECT_FALSE(save->isEnabled());  // no key yet
    uitest::named<QPlainTextEdit>(sheet, QStringLiteral("ssh.identity.add.privateKey"))
        ->setPlainText("\n-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
    ASSERT_TRUE(save->isEnabled());
    save->click();
    settleJobs();

    ASSERT_EQ(vault->sshVault().identities.size(), 1u);
    const SSHIdentity added = vault->sshVault().identities[0];
    EXPECT_EQ(added.id.rfind("ssh_identity_", 0), 0u);
    EXPECT_EQ(added.id.size(), std::string("ssh_identity_").size() + 36);
    ASSERT_TRUE(added.credentialId);
    EXPECT_EQ(added.credentialId->rfind("ssh_cred_", 0), 0u);
    EXPECT_EQ(added.displayName, "Laptop");
    EXPECT_EQ(added.version, 1);
    EXPECT_FALSE(added.keyId);
    const auto credential = vault->credential(*added.credentialId);
    ASSERT_TRUE(credential && credential->sshPrivateKeyPEM);
    EXPECT_EQ(credential->sshPrivateKeyPEM->view(),
              "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----");
    EXPECT_FALSE(uitest::named(section, QStringLiteral("SSHSettingsEmptyRow")) &&
                 uitest::named(section, QStringLiteral("SSHSettingsEmptyRow"))->isVisible());
    EXPECT_TRUE(uitest::named(section, QStringLiteral("ssh.identity.") + QString::fromStdString(added.id)));
}

TEST_F(SSHSettingsUiTest, DeletingAnIdentityRemovesItsKeyRecordAndARenameRaisesItsVersion) {
    seed([](SSHVault& s) {
        s.identities = {SSHIdentity{"ida", "Server key", "root", std::nullopt, "k1", std::nullopt,
                                    std::nullopt, 3, at(1)},
                        SSHIdentity{"idb", "Other", std::nullopt, "cred-b", std::nullopt, std::nullopt,
                                    std::nullopt, 1, at(1)}};
        SSHKey key;
        key.id = "k1";
        key.displayName = "k";
        s.keys = {key};
    });
    auto* section = show(std::make_unique<SSHIdentitiesSection>(*mirror, env()));
    EXPECT_EQ(uitest::named<QLabel>(section, QStringLiteral("ssh.identities.count"))->text(), "2");

    auto* row = uitest::named(section, QStringLiteral("ssh.identity.ida"));
    ASSERT_TRUE(row);
    QTest::keyClick(row, Qt::Key_Delete);
    settleJobs();
    ASSERT_EQ(vault->sshVault().identities.size(), 1u);
    EXPECT_EQ(vault->sshVault().identities[0].id, "idb");
    EXPECT_TRUE(vault->sshVault().keys.empty());

    section->showDetail(vault->sshVault().identities[0]);
    SSHIdentityDetailSheet* sheet = section->detailSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(uitest::named<QLabel>(sheet, QStringLiteral("ssh.identity.detail.keyMaterial"))->text(),
              "Private key stored");
    auto* name = uitest::named<QLineEdit>(sheet, QStringLiteral("ssh.identity.detail.name"));
    name->setText("   ");
    EXPECT_FALSE(uitest::named<QPushButton>(sheet, QStringLiteral("ssh.identity.detail.save"))->isEnabled());
    name->setText(" Renamed ");
    uitest::named<QPushButton>(sheet, QStringLiteral("ssh.identity.detail.save"))->click();
    settleJobs();
    EXPECT_EQ(vault->sshVault().identities[0].displayName, "Renamed");
    EXPECT_EQ(vault->sshVault().identities[0].version, 2);
}

TEST_F(SSHSettingsUiTest, AKnownHostIsShownAsStoredAndRemoved) {
    auto host = [](std::string id, std::string name, std::string trust) {
        SSHKnownHost h;
        h.id = std::move(id);
        h.host = std::move(name);
        h.port = 22;
        h.fingerprintSHA256 = "SHA256:BEGIN" + std::string(400, 'x') + "END";
        h.trustState = std::move(trust);
        return h;
    };
    seed([&](SSHVault& s) {
        s.knownHosts = {host("h1", "alpha.test", "trusted"), host("h2", "<b>beta</b>", "revoked")};
    });
    auto* section = show(std::make_unique<SSHKnownHostsSection>(*mirror));
    EXPECT_EQ(uitest::named<QLabel>(section, QStringLiteral("ssh.knownHosts.count"))->text(), "2");
    auto* second = uitest::named(section, QStringLiteral("ssh.knownHost.h2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(uitest::named<QLabel>(second, QStringLiteral("ssh.knownHost.address"))->text(),
              "<b>beta</b>:22");
    EXPECT_EQ(uitest::named<QLabel>(second, QStringLiteral("ssh.knownHost.trust"))->text(), "Revoked");
    // Too long for two lines: cut in the middle, both ends kept.
    const QString fingerprint =
        uitest::named<QLabel>(second, QStringLiteral("ssh.knownHost.fingerprint"))->text();
    EXPECT_TRUE(fingerprint.startsWith("SHA256:BEGIN")) << qPrintable(fingerprint);
    EXPECT_TRUE(fingerprint.endsWith("END")) << qPrintable(fingerprint);
    EXPECT_EQ(fingerprint.count(QChar(0x2026)), 1);
    EXPECT_EQ(fingerprint.count(QLatin1Char('\n')), 1);

    QTest::keyClick(second, Qt::Key_Delete);
    settleJobs();
    ASSERT_EQ(vault->sshVault().knownHosts.size(), 1u);
    EXPECT_EQ(vault->sshVault().knownHosts[0].id, "h1");
    EXPECT_EQ(uitest::named<QLabel>(section, QStringLiteral("ssh.knownHosts.count"))->text(), "1");

    QTest::keyClick(uitest::named(section, QStringLiteral("ssh.knownHost.h1")), Qt::Key_Delete);
    settleJobs();
    EXPECT_TRUE(vault->sshVault().knownHosts.empty());
    EXPECT_TRUE(uitest::named(section, QStringLiteral("SSHSettingsEmptyRow")));
    EXPECT_FALSE(uitest::named<QLabel>(section, QStringLiteral("ssh.knownHosts.count"))->isVisible());
}

TEST_F(SSHSettingsUiTest, TheCloudSyncLinkAppearsOnlyWithAnAction) {
    auto* page = show(std::make_unique<SSHSettingsView>(*mirror, env()));
    EXPECT_FALSE(uitest::named(page, QStringLiteral("SSHCloudSyncLinkSection")));
    EXPECT_TRUE(uitest::named(page, QStringLiteral("SSHKnownHostsSection")));

    int taps = 0;
    SSHSettingsSections sections(
        *mirror, [&] { ++taps; }, env());
    auto* link = uitest::named<QPushButton>(&sections, QStringLiteral("ssh.cloudSync.link"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->text(), "Cloud sync");
    link->click();
    link->click();
    EXPECT_EQ(taps, 2);
    sections.setOnCloudSyncTap({});
    QApplication::processEvents();
    EXPECT_FALSE(uitest::named(&sections, QStringLiteral("SSHCloudSyncLinkSection")));
}

}  // namespace
}  // namespace zorv
