#include "ConnectionEditorScreens.hpp"

#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/Vault/Views/AddConnectionSheet.hpp"
#include "tests/support/hosts/TestProfiles.hpp"

namespace zorv {

namespace {

using EditorKind = ConnectionProfile::Kind;

wire::Date editorGalleryDate() {
    return wire::Date(std::chrono::seconds(1'765'000'000));
}

std::unique_ptr<AddConnectionSheet> editorGallerySheet(std::optional<ConnectionProfile> existing,
                                                       std::optional<ConnectionCredential> credential,
                                                       const SSHVault& ssh = {}) {
    AddConnectionSheetModel::Environment env;
    env.runVaultJob = [](AddConnectionSheetModel::VaultJob) {};  // the gallery saves nothing
    env.now = editorGalleryDate;
    env.makeUuid = [] { return std::string("6A1F0C2E-93B4-4D7A-8E15-2C9B7F40D311"); };
    return std::make_unique<AddConnectionSheet>(std::move(existing), std::move(credential), [](auto&&...) {}, [] {},
                                                ssh, std::move(env));
}

// Lays the sheet out tall enough that the scrolling content shows whole, then grabs it.
QPixmap editorGalleryGrab(AddConnectionSheet& sheet, Appearance appearance) {
    applyAppearance(&sheet, appearance);
    sheet.resize(600, 620);
    sheet.show();
    QApplication::processEvents();
    auto* scroll = sheet.findChild<QScrollArea*>(QStringLiteral("manual.scroll"));
    QWidget* content = scroll->widget();
    const int viewportWidth = scroll->viewport()->width();
    const int needed = content->hasHeightForWidth() ? content->heightForWidth(viewportWidth)
                                                    : content->sizeHint().height();
    const int extra = needed - scroll->viewport()->height();
    if (extra > 0) sheet.resize(600, 620 + extra);
    QApplication::processEvents();
    return sheet.grab();
}

bool editorGallerySave(const QPixmap& pm, const QString& file) {
    const bool ok = pm.save(file);
    std::fprintf(ok ? stdout : stderr, "%s %s (%dx%d)\n", ok ? "wrote" : "could not write", qPrintable(file),
                 pm.width(), pm.height());
    return ok;
}

}  // namespace

bool renderConnectionEditor(Appearance appearance, const QString& directory) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    auto file = [&](const char* state) {
        return QDir(directory).filePath(QStringLiteral("connection-editor-%1-%2.png").arg(QLatin1String(state), suffix));
    };
    bool ok = true;

    {  // A new RDP connection, partly filled.
        auto sheet = editorGallerySheet(std::nullopt, std::nullopt);
        sheet->model().setName("Build machine");
        sheet->model().username = "alice";
        sheet->refresh();
        ok &= editorGallerySave(editorGalleryGrab(*sheet, appearance), file("new-rdp"));
    }

    {  // An edited SSH connection: saved secrets, advanced options and the inactive group open.
        SSHVault ssh;
        ssh.identities.push_back({"ssh_identity_lab", "Ops admin", "root", "lab", "ssh_key_lab", {}, false, 1,
                                  editorGalleryDate()});
        ssh.jumpHostChains.push_back(
            {"ssh_jump_chain_lab", "Lab jump host", {{{}, "bastion.example.com", 22, "jumper", {}, {}, {}}}, 1,
             editorGalleryDate()});
        ssh.proxySettings.push_back({"ssh_proxy_lab", "Lab proxy", "socks5", "proxy.example.com", 1080, {}, {}, 1,
                                     editorGalleryDate()});
        ssh.snippets.push_back({"ssh_snippet_lab", "Restart service", "sudo systemctl restart app", {},
                                "ssh_package_lab", 1, editorGalleryDate()});
        ssh.portForwardRules.push_back({"ssh_forward_lab", "Local web app", "local", "127.0.0.1", 8080, "127.0.0.1",
                                        80, true, 1, editorGalleryDate()});
        ConnectionProfile lab =
            testProfile("lab", "Lab server", EditorKind::ssh, "10.0.0.5", 22, editorGalleryDate());
        lab.username = "root";
        SSHProfileSettings settings;
        settings.identityId = "ssh_identity_lab";
        settings.keyId = "ssh_key_lab";
        settings.authenticationMethod = "privateKey";
        settings.jumpHostChainId = "ssh_jump_chain_lab";
        settings.proxyId = "ssh_proxy_lab";
        settings.snippetPackageIds = {"ssh_package_lab"};
        settings.portForwardRuleIds = {"ssh_forward_lab"};
        settings.initialCommand = "tmux attach";
        lab.options.ssh = settings;
        lab.options.sshKnownHostFingerprint = "SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8";
        ConnectionCredential stored;
        stored.sshPrivateKeyPEM = SecretBytes("-----BEGIN OPENSSH PRIVATE KEY-----");
        stored.sshPrivateKeyPassphrase = SecretBytes("passphrase");
        auto sheet = editorGallerySheet(lab, stored, ssh);
        sheet->model().advancedExpanded = true;
        sheet->model().sshAdvancedExpanded = true;
        sheet->model().sshClearSavedPrivateKeyPassphrase = true;
        sheet->refresh();
        ok &= editorGallerySave(editorGalleryGrab(*sheet, appearance), file("ssh-edit"));
    }

    {  // The VNC advanced options.
        ConnectionProfile mac =
            testProfile("mac", "Studio Mac", EditorKind::vnc, "studio.local", 5900, editorGalleryDate());
        mac.options.vncOverSSH = true;
        auto sheet = editorGallerySheet(mac, std::nullopt);
        sheet->model().advancedExpanded = true;
        sheet->refresh();
        ok &= editorGallerySave(editorGalleryGrab(*sheet, appearance), file("vnc-advanced"));
    }

    {  // An RDP connection with the certificate exception and trusted certificates.
        ConnectionProfile desk =
            testProfile("desk", "Office desktop", EditorKind::rdp, "10.0.0.10", 3389, editorGalleryDate());
        desk.options.rdpIgnoreCert = true;
        desk.options.rdpDomain = "CORP";
        desk.options.rdpAcceptedCertFingerprints = std::map<std::string, std::string>{
            {"10.0.0.10:3389", "3F:9A:12:C4:7B:E0:55:8D:21:6C:AF:03:94:B7:1E:D2:60:4A:8F:C3:19:E7:5B:02:AD:36:71:C8:"
                               "9E:4F:B0:15:3F:9A:12:C4:7B:E0:55:8D:21:6C:AF:03:94:B7:1E:D2:60:4A:8F:C3:19:E7:5B:02"},
            {"10.0.0.2:3389", "AB:CD:EF:01:23:45:67:89"}};
        auto sheet = editorGallerySheet(desk, std::nullopt);
        sheet->model().advancedExpanded = true;
        sheet->refresh();
        ok &= editorGallerySave(editorGalleryGrab(*sheet, appearance), file("rdp-certificates"));
    }

    {  // The duplicate alert over the sheet that raised it.
        auto sheet = editorGallerySheet(std::nullopt, std::nullopt);
        auto& model = sheet->model();
        model.setKind(EditorKind::ssh);
        model.setName("Lab copy");
        model.setHost("10.0.0.5");
        auto pending = model.prepareSave();
        ConnectionProfile lab =
            testProfile("lab", "Lab", EditorKind::ssh, "10.0.0.5", 22, editorGalleryDate());
        model.applySaveOutcome(std::move(*pending), lab);
        QPixmap base = editorGalleryGrab(*sheet, appearance);
        auto* alert = sheet->findChild<QMessageBox*>(QStringLiteral("manual.duplicateAlert"));
        if (!alert) {
            std::fprintf(stderr, "the duplicate alert did not open\n");
            return false;
        }
        applyAppearance(alert, appearance);
        alert->adjustSize();
        QApplication::processEvents();
        const QPixmap box = alert->grab();
        QPainter p(&base);
        p.fillRect(base.rect(), QColor(0, 0, 0, 90));
        p.drawPixmap((base.width() - box.width()) / 2, (base.height() - box.height()) / 3, box);
        p.end();
        ok &= editorGallerySave(base, file("duplicate"));
    }
    return ok;
}

}  // namespace zorv
