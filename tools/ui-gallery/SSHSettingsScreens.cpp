#include "SSHSettingsScreens.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include <QApplication>
#include <QDir>

#include "GalleryVault.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/SSHSettings/Views/SSHSettingsView.hpp"
#include "ZorvShared/Vault/Views/CredentialVaultMirror.hpp"

namespace zorv {

namespace {

wire::Date sshGalleryDate() {
    return wire::Date(std::chrono::seconds(1'765'000'000));
}

void fillGalleryVault(CredentialVault& vault) {
    vault.updateSSHVault([](SSHVault& ssh) {
        SSHTerminalDefaults defaults = SSHTerminalDefaults::builtInDefault(sshGalleryDate());
        defaults.defaultUsername = "ops";
        defaults.defaultPort = 2222;
        defaults.keepAliveSeconds = 30;
        defaults.agentForwardingDefault = true;
        defaults.fontSize = 14.5;
        defaults.scrollbackLines = 10000;
        defaults.colorScheme = SSHTerminalColorScheme::solarizedDark;
        defaults.cursorStyle = SSHTerminalCursorStyle::bar;
        defaults.bell = SSHTerminalBell::visual;
        ssh.terminalDefaults = {defaults};
        ssh.identities = {
            {"ssh_identity_laptop",
             "Laptop key",
             "alice",
             "ssh_cred_laptop",
             {},
             {},
             {},
             1,
             sshGalleryDate()},
            {"ssh_identity_lab", "Lab server", "root", "lab", "ssh_key_lab", {}, {}, 2, sshGalleryDate()},
            {"ssh_identity_ci", "CI deploy", {}, {}, {}, {}, {}, 1, sshGalleryDate()}};
        auto host = [](std::string id, std::string name, std::int64_t port, std::string fingerprint,
                       std::string trust) {
            SSHKnownHost h;
            h.id = std::move(id);
            h.host = std::move(name);
            h.port = port;
            h.fingerprintSHA256 = std::move(fingerprint);
            h.trustState = std::move(trust);
            h.firstSeenAt = sshGalleryDate();
            return h;
        };
        ssh.knownHosts = {
            host("kh_lab", "10.0.0.5", 22, "SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8", "trusted"),
            host("kh_git", "git.example.com", 2222,
                 "SHA256:Qx3Vd9mR0aLpH7tY2bN8kC4eW6sJ1uF5gZ0iO3vX9yTqRstUvWxYzAbCdEfGhIjKlMnOpQ", "revoked")};
    });
}

bool saveSSHGalleryShot(GalleryVault& gallery, Appearance appearance, const QString& file) {
    SSHSettingsView page(*gallery.mirror);
    applyAppearance(&page, appearance);
    page.setAutoFillBackground(true);
    page.resize(640, 400);
    page.show();
    gallery.settle();
    auto* sections = page.findChild<QWidget*>(QStringLiteral("SSHSettingsSections"));
    const int height = sections ? sections->sizeHint().height() + 8 : 900;
    page.resize(640, height);
    gallery.settle();
    const QPixmap pm = page.grab();
    const bool ok = pm.save(file);
    std::fprintf(ok ? stdout : stderr, "%s %s (%dx%d)\n", ok ? "wrote" : "could not write", qPrintable(file),
                 pm.width(), pm.height());
    return ok;
}

}  // namespace

bool renderSSHSettings(Appearance appearance, const QString& directory) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    auto file = [&](const char* state) {
        return QDir(directory).filePath(
            QStringLiteral("ssh-settings-%1-%2.png").arg(QLatin1String(state), suffix));
    };
    bool ok = true;
    {
        GalleryVault gallery;
        if (!gallery.open()) {
            std::fprintf(stderr, "the SSH settings gallery vault did not open\n");
            return false;
        }
        ok &= saveSSHGalleryShot(gallery, appearance, file("empty"));
    }
    {
        GalleryVault gallery;
        if (!gallery.open()) return false;
        fillGalleryVault(*gallery.vault);
        gallery.settle();
        ok &= saveSSHGalleryShot(gallery, appearance, file("filled"));
    }
    return ok;
}

}  // namespace zorv
