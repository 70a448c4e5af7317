// zorv-ui-gallery --out DIR
// Renders the design gallery and every screen of the toolkit and of the host's settings window to PNG
// files in DIR, each in the light and the dark appearance (<name>-light.png, <name>-dark.png); the
// README's gallery section lists the families. Fails when a screen asked for a symbol this machine
// cannot draw. Runs on any Qt platform; headless with QT_QPA_PLATFORM=offscreen.

#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPixmap>

#include "ComponentSheet.hpp"
#include "ConnectionEditorScreens.hpp"
#include "DeviceListScreen.hpp"
#include "FilesScreen.hpp"
#include "HostsScreen.hpp"
#include "MotionStrip.hpp"
#include "RDPSheets.hpp"
#include "SSHSettingsScreens.hpp"
#include "SettingsScreens.hpp"
#include "SyncSettingsScreens.hpp"
#include "ViewerScreens.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDesignFoundationExamples.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvFieldStyle.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvKeyboardFocusCue.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

using namespace zorv;

namespace {

bool render(QWidget* shown, QWidget* captured, int width, const QString& file) {
    shown->resize(width, 400);
    shown->show();
    QApplication::processEvents();
    int height = captured->sizeHint().height();
    if (captured->layout() && captured->layout()->hasHeightForWidth())
        height = std::max(height, captured->layout()->totalHeightForWidth(width));
    shown->resize(width, height);
    captured->resize(width, height);
    QApplication::processEvents();
    const QPixmap pm = captured->grab();
    const bool ok = pm.save(file);
    std::fprintf(ok ? stdout : stderr, "%s %s (%dx%d)\n", ok ? "wrote" : "could not write", qPrintable(file),
                 pm.width(), pm.height());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QString out;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: zorv-ui-gallery --out DIR\n");
            return 0;
        }
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: zorv-ui-gallery --out DIR\n");
        return 2;
    }
    QApplication app(argc, argv);
    installZorvFieldStyle(app);
    ZorvKeyboardFocusCue::install(app);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
        return 1;
    }
    bool ok = true;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        const QString suffix =
            appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
        ZorvDesignFoundationExamples gallery;
        applyAppearance(&gallery, appearance);
        ok &= render(&gallery, gallery.content(), 720, QDir(out).filePath("gallery-" + suffix + ".png"));

        QWidget* sheet = makeComponentSheet();
        applyAppearance(sheet, appearance);
        ok &= render(sheet, sheet, 1320, QDir(out).filePath("components-" + suffix + ".png"));
        delete sheet;

        QWidget* motion = makeMotionStrip(appearance);
        ok &= render(motion, motion, 1100, QDir(out).filePath("motion-" + suffix + ".png"));
        delete motion;

        QWidget* files = makeFilesScreen();
        applyAppearance(files, appearance);
        ok &= render(files, files, 1180, QDir(out).filePath("files-" + suffix + ".png"));
        delete files;

        QWidget* hosts = makeHostsScreen();
        applyAppearance(hosts, appearance);
        ok &= render(hosts, hosts, 1400, QDir(out).filePath("hosts-" + suffix + ".png"));
        delete hosts;

        QWidget* viewers = makeViewerScreens();
        applyAppearance(viewers, appearance);
        ok &= render(viewers, viewers, 1240, QDir(out).filePath("viewers-" + suffix + ".png"));
        delete viewers;
        ok &= renderRDPSheets(appearance, QDir(out).filePath("rdp-" + suffix + ".png"),
                              [](QWidget* w, int width, const QString& f) { return render(w, w, width, f); });

        ok &= renderConnectionEditor(appearance, out);
        ok &= renderSSHSettings(appearance, out);
        ok &= renderSyncSettings(appearance, out);

        QWidget* settings = makeSettingsScreens();
        applyAppearance(settings, appearance);
        ok &= render(settings, settings, 1880, QDir(out).filePath("settings-" + suffix + ".png"));
        delete settings;

        QWidget* devices = makeDeviceListScreen();
        applyAppearance(devices, appearance);
        ok &= render(devices, devices, 600, QDir(out).filePath("devices-" + suffix + ".png"));
        delete devices;
    }
    // A screen that asks for a symbol this machine cannot draw shows a placeholder circle.
    for (const QString& name : undrawableSymbolsRequested()) {
        std::fprintf(stderr, "symbol not drawable here: %s\n", qPrintable(name));
        ok = false;
    }
    return ok ? 0 : 1;
}
