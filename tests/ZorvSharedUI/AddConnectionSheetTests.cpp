#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "ChoiceActivation.hpp"
#include "MirroredVaultFixture.hpp"
#include "UiTestSupport.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/Vault/Views/AddConnectionSheet.hpp"
#include "ZorvShared/Vault/Views/CredentialVaultMirror.hpp"
#include "ZorvShared/Vault/Views/ManualConnectionParts.hpp"
#include "tests/Vault/VaultTestSupport.hpp"

namespace zorv {
namespace {

using namespace vaulttest;
using Kind = ConnectionProfile::Kind;

// The child with this object name that is shown (several fields share a name, one per protocol).
template <class T = QWidget>
T* shown(const QWidget* root, const QString& name) {
    for (T* w : root->findChildren<T*>(name)) {
        if (w->isVisibleTo(root)) return w;
    }
    return nullptr;
}

QString errorUnder(const QWidget* field) {
    auto* label = field->findChild<QLabel*>(QStringLiteral("ZorvFormField.errorText"));
    return label ? label->text() : QString();
}

// The form field around a control.
const QWidget* fieldOf(const QWidget* control) {
    const QWidget* w = control;
    while (w && w->objectName() != QStringLiteral("ZorvFormField")) w = w->parentWidget();
    return w;
}

class SheetTest : public uitest::MirroredVaultFixture {
protected:
    void releaseWidgets() override { sheet.reset(); }
    void open(std::optional<ConnectionProfile> existing = std::nullopt,
              std::optional<ConnectionCredential> credential = std::nullopt) {
        settle([&] { return mirror->state().changeCounter == vault->changeCounter(); });
        sheet = std::make_unique<AddConnectionSheet>(
            *mirror, std::move(existing), std::move(credential),
            [this](const ConnectionProfile& p, const ConnectionCredential& c) { saved.emplace_back(p, c); },
            [this] { ++cancels; });
        sheet->show();
        QApplication::setActiveWindow(sheet.get());
        QApplication::processEvents();
    }
    void type(const QString& name, const QString& text) {
        auto* edit = shown<QLineEdit>(sheet.get(), name);
        ASSERT_TRUE(edit) << qPrintable(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void click(const QString& name) {
        auto* button = shown<QAbstractButton>(sheet.get(), name);
        ASSERT_TRUE(button) << qPrintable(name);
        button->click();
        QApplication::processEvents();
    }
    QString text(const QString& name) {
        auto* edit = shown<QLineEdit>(sheet.get(), name);
        return edit ? edit->text() : QStringLiteral("(hidden)");
    }

    std::unique_ptr<AddConnectionSheet> sheet;
    std::vector<std::pair<ConnectionProfile, ConnectionCredential>> saved;
    int cancels = 0;
};

TEST_F(SheetTest, ANewSSHSheetFilledAndSavedWritesItsRecordsAndReopensTheSame) {
    open();
    click("manual.protocol.ssh");
    type("manual.name", "Lab");
    type("manual.host", "10.0.0.5");
    type("manual.username", "root");
    type("manual.ssh.identity", "Ops");
    click("manual.ssh.auth.privatekey");
    auto* key = shown<QPlainTextEdit>(sheet.get(), "manual.ssh.privateKey");
    ASSERT_TRUE(key);
    key->setPlainText("-----BEGIN OPENSSH PRIVATE KEY-----");
    type("manual.ssh.keyPassphrase", "phrase");
    click("manual.advanced");
    click("manual.ssh.advanced");
    type("manual.ssh.jumpHost", "bastion.example.com");
    auto* proxy = shown<QComboBox>(sheet.get(), "manual.ssh.proxyKind");
    ASSERT_TRUE(proxy);
    proxy->setCurrentIndex(2);
    QMetaObject::invokeMethod(proxy, "activated", Q_ARG(int, 2));
    type("manual.ssh.proxyHost", "proxy.example.com");
    type("manual.ssh.proxyPort", "3128");
    type("manual.ssh.snippetTitle", "Restart");
    type("manual.ssh.snippetBody", "sudo systemctl restart app");
    type("manual.ssh.forwardLocalPort", "8080");
    type("manual.ssh.forwardTargetHost", "127.0.0.1");
    type("manual.ssh.forwardTargetPort", "80");

    click("manual.save");
    settle([&] { return !saved.empty(); });
    ASSERT_EQ(saved.size(), 1u);
    const auto [profile, credential] = saved.front();
    EXPECT_EQ(profile.kind, Kind::ssh);
    EXPECT_EQ(profile.port, 22);
    EXPECT_EQ(credential.sshPrivateKeyPEM->view(), "-----BEGIN OPENSSH PRIVATE KEY-----");
    EXPECT_EQ(credential.sshPrivateKeyPassphrase->view(), "phrase");
    const SSHVault& v = vault->sshVault();
    const std::string p = profile.id;
    ASSERT_EQ(v.identities.size(), 1u);
    EXPECT_EQ(v.identities[0].id, "ssh_identity_" + p);
    ASSERT_EQ(v.keys.size(), 1u);
    ASSERT_EQ(v.jumpHostChains.size(), 1u);
    ASSERT_EQ(v.proxySettings.size(), 1u);
    EXPECT_EQ(v.proxySettings[0].kind, "http");
    EXPECT_EQ(v.proxySettings[0].port, 3128);
    ASSERT_EQ(v.snippets.size(), 1u);
    ASSERT_EQ(v.portForwardRules.size(), 1u);
    EXPECT_EQ(v.portForwardRules[0].targetPort, 80);

    // The caller stores the pair; reopened, the sheet shows what was saved.
    vault->upsert(profile, credential);
    open(profile, credential);
    EXPECT_EQ(sheet->windowTitle(), "Edit manual connection");
    EXPECT_EQ(shown<QAbstractButton>(sheet.get(), "manual.save")->text(), "Save changes");
    EXPECT_EQ(text("manual.name"), "Lab");
    EXPECT_EQ(text("manual.port"), "22");
    EXPECT_EQ(text("manual.ssh.identity"), "Ops");
    EXPECT_EQ(text("manual.ssh.keyPassphrase"), "");  // secrets stay in their rows
    click("manual.advanced");
    click("manual.ssh.advanced");
    EXPECT_EQ(text("manual.ssh.jumpHost"), "bastion.example.com");
    EXPECT_EQ(shown<QComboBox>(sheet.get(), "manual.ssh.proxyKind")->currentText(), "HTTP");
    EXPECT_EQ(text("manual.ssh.proxyPort"), "3128");
    EXPECT_EQ(text("manual.ssh.snippetBody"), "sudo systemctl restart app");
    EXPECT_EQ(text("manual.ssh.forwardTargetPort"), "80");
}

// The protocol and SSH sign-in pickers select the segment activated by any means, a screen reader's
// Toggle action (which checks a button without clicking it) included: the sheet shows that
// protocol's fields, or that sign-in's, and only that segment reads as selected.
TEST_F(SheetTest, PickersSelectTheSegmentActivatedHoweverItIsActivated) {
    open();
    const auto segmentsOf = [&](const QString& picker) {
        auto* control = shown<ManualSegmentedControl>(sheet.get(), picker);
        return control ? control->segments() : QList<QAbstractButton*>();
    };
    const auto readsSelected = [](const QList<QAbstractButton*>& segments) {
        return [segments](int i) {
            const bool checked = segments[i]->isChecked();
            EXPECT_EQ(segments[i]->accessibleDescription().toStdString(), checked ? "Selected" : "") << i;
            return checked;
        };
    };
    {
        SCOPED_TRACE("protocol");
        const auto segments = segmentsOf("manual.protocol");
        const Kind kinds[] = {Kind::rdp, Kind::ssh, Kind::vnc};
        ASSERT_EQ(segments.size(), 3);
        uitest::expectEachActivationSelects(
            {segments,
             [&] {
                 const Kind kind = sheet->model().kind();
                 // The SSH sign-in shows for SSH only, the VNC user name for VNC only.
                 if ((shown(sheet.get(), "manual.ssh.credentials") != nullptr) != (kind == Kind::ssh) ||
                     (shown(sheet.get(), "manual.vnc.username") != nullptr) != (kind == Kind::vnc))
                     return -1;
                 return static_cast<int>(std::find(std::begin(kinds), std::end(kinds), kind) -
                                         std::begin(kinds));
             },
             readsSelected(segments)});
    }
    {
        SCOPED_TRACE("SSH sign-in");
        click("manual.protocol.ssh");
        const auto segments = segmentsOf("manual.ssh.auth");
        ASSERT_EQ(segments.size(), 2);
        uitest::expectEachActivationSelects(
            {segments,
             [&] {
                 const bool key = sheet->model().sshUsePrivateKey;
                 if ((shown(sheet.get(), "manual.ssh.privateKey") != nullptr) != key) return -1;
                 return key ? 1 : 0;
             },
             readsSelected(segments)});
    }
}

TEST_F(SheetTest, ADuplicateRaisesTheAlertWhoseButtonsDeliverOrCancel) {
    ConnectionProfile lab = profile("lab", "<b>Lab</b>", 22);  // from another device: shown as typed
    lab.kind = Kind::ssh;
    save(*vault, {lab});
    for (const char* button : {"manual.duplicate.saveAnyway", "manual.duplicate.useExisting"}) {
        SCOPED_TRACE(button);
        saved.clear();
        cancels = 0;
        open();
        click("manual.protocol.ssh");
        type("manual.name", "Lab again");
        type("manual.host", "10.0.0.5");
        click("manual.save");
        QMessageBox* alert = nullptr;
        settle([&] { return (alert = sheet->findChild<QMessageBox*>("manual.duplicateAlert")) != nullptr; });
        EXPECT_EQ(alert->text(), "Profile already exists");
        EXPECT_EQ(alert->informativeText(), "A SSH profile for 10.0.0.5:22 already exists as \"<b>Lab</b>\".");
        auto* informative = alert->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_TRUE(informative);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText);
        EXPECT_TRUE(saved.empty());
        alert->findChild<QAbstractButton*>(button)->click();
        settle([&] { return !saved.empty() || cancels > 0; });
        const bool anyway = std::string(button) == "manual.duplicate.saveAnyway";
        EXPECT_EQ(saved.size(), anyway ? 1u : 0u);
        EXPECT_EQ(cancels, anyway ? 0 : 1);
        EXPECT_FALSE(sheet->model().duplicateConflict());
    }
}

TEST_F(SheetTest, FocusChainDisabledSaveEscapeAndCtrlS) {
    open();
    auto* save = shown<QAbstractButton>(sheet.get(), "manual.save");
    EXPECT_EQ(save->text(), "Save profile");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(shown<QLineEdit>(sheet.get(), "manual.port")->placeholderText(), "3389");
    QTest::keyClick(sheet.get(), Qt::Key_S, Qt::ControlModifier);  // disabled: nothing
    EXPECT_FALSE(sheet->model().attemptedSave());

    auto* name = shown<QLineEdit>(sheet.get(), "manual.name");
    name->setFocus();
    QTest::keyClicks(name, "x");
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(errorUnder(fieldOf(name)).isEmpty());  // no errors before the first press
    QTest::keyClick(sheet.get(), Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(errorUnder(fieldOf(name)), "Name this connection.");
    EXPECT_EQ(errorUnder(fieldOf(shown<QLineEdit>(sheet.get(), "manual.host"))), "Enter a host name or IP address.");
    EXPECT_EQ(QApplication::focusWidget(), name);

    QTest::keyClicks(name, "Lab");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), shown<QLineEdit>(sheet.get(), "manual.host"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* port = shown<QLineEdit>(sheet.get(), "manual.port");
    EXPECT_EQ(QApplication::focusWidget(), port);
    QTest::keyClicks(port, "3389");
    QTest::keyClick(port, Qt::Key_Return);  // the port field moves nothing, saves nothing
    EXPECT_EQ(QApplication::focusWidget(), port);
    EXPECT_TRUE(saved.empty());

    click("manual.protocol.ssh");
    EXPECT_EQ(port->text(), "");
    EXPECT_EQ(port->placeholderText(), "22");
    EXPECT_TRUE(shown(sheet.get(), "manual.protocol.sshNotice"));

    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(saved.empty());
}

TEST_F(SheetTest, SavedSecretRowsFollowTheStoredSSHSecretsAndTheirClearFlags) {
    ConnectionProfile s = profile("s", "Shell", 22);
    s.kind = Kind::ssh;
    ConnectionCredential stored = password("pw");
    stored.sshPrivateKeyPassphrase = SecretBytes("phrase");  // a passphrase without a key
    open(s, stored);
    auto* passwordRow = shown<ManualSavedSecretRow>(sheet.get(), "savedSecret.password");
    ASSERT_TRUE(passwordRow);
    EXPECT_EQ(passwordRow->text(), "Saved SSH password will be kept if left blank");
    EXPECT_EQ(passwordRow->button()->objectName(), "manual.ssh.clearSavedSecret");
    passwordRow->button()->click();
    EXPECT_EQ(passwordRow->text(), "Saved SSH password will be cleared");
    EXPECT_EQ(passwordRow->button()->text(), "Keep");
    EXPECT_TRUE(sheet->model().sshClearSavedPassword);
    EXPECT_EQ(shown<QLineEdit>(sheet.get(), "manual.password")->text(), "");

    click("manual.ssh.auth.privatekey");
    EXPECT_EQ(shown<QAbstractButton>(sheet.get(), "manual.ssh.auth.privatekey")->accessibleDescription(), "Selected");
    EXPECT_EQ(shown<QAbstractButton>(sheet.get(), "manual.ssh.auth.password")->accessibleDescription(), "");
    EXPECT_FALSE(shown(sheet.get(), "savedSecret.password"));
    EXPECT_FALSE(shown(sheet.get(), "savedSecret.privateKey"));
    EXPECT_TRUE(shown(sheet.get(), "savedSecret.keyPassphrase"));

    // Stored as RDP and switched to SSH: no saved-secret rows at all.
    ConnectionProfile r = profile("r", "Desk");
    open(r, password("pw"));
    click("manual.protocol.ssh");
    EXPECT_FALSE(shown(sheet.get(), "savedSecret.password"));
}

TEST_F(SheetTest, ProxyFieldsAndPlaceholdersFollowTheProxyKind) {
    ConnectionProfile s = profile("s", "Shell", 22);
    s.kind = Kind::ssh;
    open(s);
    click("manual.advanced");
    click("manual.ssh.advanced");
    auto* kind = shown<QComboBox>(sheet.get(), "manual.ssh.proxyKind");
    ASSERT_TRUE(kind);
    EXPECT_FALSE(shown(sheet.get(), "manual.ssh.proxyHost"));
    const std::pair<int, const char*> steps[] = {{1, "1080"}, {2, "8080"}};
    for (const auto& [index, placeholder] : steps) {
        kind->setCurrentIndex(index);
        QMetaObject::invokeMethod(kind, "activated", Q_ARG(int, index));
        ASSERT_TRUE(shown(sheet.get(), "manual.ssh.proxyHost"));
        EXPECT_EQ(shown<QLineEdit>(sheet.get(), "manual.ssh.proxyPort")->placeholderText(), placeholder);
    }
    type("manual.ssh.proxyHost", "p.example.com");
    kind->setCurrentIndex(0);
    QMetaObject::invokeMethod(kind, "activated", Q_ARG(int, 0));
    EXPECT_FALSE(shown(sheet.get(), "manual.ssh.proxyHost"));
    kind->setCurrentIndex(1);
    QMetaObject::invokeMethod(kind, "activated", Q_ARG(int, 1));
    EXPECT_EQ(text("manual.ssh.proxyHost"), "p.example.com");

    // A stored kind the menu does not offer still counts as a proxy.
    sheet->model().sshProxyKind = "HTTP";
    sheet->refresh();
    EXPECT_TRUE(shown(sheet.get(), "manual.ssh.proxyHost"));
    EXPECT_EQ(shown<QLineEdit>(sheet.get(), "manual.ssh.proxyPort")->placeholderText(), "1080");
}

TEST_F(SheetTest, TrustedCertificatesAreSortedAndCopiedWhole) {
    ConnectionProfile r = profile("r", "Desk");
    const std::string longPrint(300, 'F');
    r.options.rdpAcceptedCertFingerprints =
        std::map<std::string, std::string>{{"10.0.0.2:3389", longPrint}, {"10.0.0.10:3389", ""}};
    r.options.rdpIgnoreCert = true;
    open(r);
    click("manual.advanced");
    EXPECT_TRUE(shown(sheet.get(), "manual.rdp.unverifiedBadge"));  // the exception group opens with it
    auto rows = sheet->findChildren<QWidget*>("manual.rdp.trustedCertificate");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChild<QLabel*>("certificate.key")->text(), "10.0.0.10:3389");
    auto* value = rows[1]->findChild<ManualMiddleElidedLabel*>("certificate.value");
    EXPECT_NE(value->text().remove('\n'), QString::fromStdString(longPrint));  // shortened in the middle
    EXPECT_EQ(value->fullText(), QString::fromStdString(longPrint));

    QGuiApplication::clipboard()->setText("before");
    rows[0]->findChild<QToolButton*>("manual.rdp.copyCertificate")->click();  // empty value
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    rows[1]->findChild<QToolButton*>("manual.rdp.copyCertificate")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(longPrint));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});

    // A switch away and back collapses the advanced section and the exception group.
    click("manual.protocol.vnc");
    click("manual.protocol.rdp");
    EXPECT_FALSE(shown(sheet.get(), "manual.rdp.ignoreCert"));
    click("manual.advanced");
    EXPECT_FALSE(shown(sheet.get(), "manual.rdp.ignoreCert"));
    EXPECT_EQ(shown<QAbstractButton>(sheet.get(), "manual.rdp.unverifiedException")->accessibleDescription(), "Collapsed");
}

}  // namespace
}  // namespace zorv
