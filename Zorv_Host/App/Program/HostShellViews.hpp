#pragma once
// HostShellViews: the host program's tray item and settings window on the UI thread, fed by a shell
// bridge on the runtime's thread, drawn in the desktop's light or dark appearance. It installs the model's
// window-opening action when the tray item appears; where the desktop has no tray, the settings window opens
// at launch instead so the program is never invisible. The This Mac and Permissions pages read the login
// item, the crash-report consent and the desktop's grants through the services made here.
//
// Made and destroyed on the UI thread after the composition root exists; the bridge is made and
// dropped on the runtime's thread (the constructor and destructor wait for that).

#include <memory>

#include "Platform/EventLoop.hpp"
#include "Platform/UserDefaults.hpp"
#include "ZorvShared/API/AppBundleInfo.hpp"
#include "ZorvShared/HostServices/ActivityCache.hpp"
#include "ZorvShared/HostServices/RegisteredDeviceGrouping.hpp"
#include "Zorv_Host/App/Views/HostShellLink.hpp"

class QWidget;

namespace zorv {

class ZorvDesktopAppearance;
class HostAppModel;
class HostShellBridge;
class HostTrayMenu;
class LaunchAtLogin;
class PrivacyAccess;
class Permissions;
class ZorvHostSettingsWindow;

// Ends the program's event loop whatever window or sheet is open. QCoreApplication::quit() first
// asks every window to close, and a window with an open sheet refuses: the quit then only closed
// the sheet.
void quitHostProgram();

class HostShellViews {
public:
    HostShellViews(EventLoop& loop, std::shared_ptr<HostAppModel> model, std::shared_ptr<UserDefaults> defaults,
                   const AppBundleInfo& bundle);
    ~HostShellViews();
    HostShellViews(const HostShellViews&) = delete;
    HostShellViews& operator=(const HostShellViews&) = delete;

    void showSettings();

private:
    // The access page's device list, made afresh each time the page is drawn.
    QWidget* makeDeviceList();

    EventLoop& loop_;
    // The desktop's light or dark appearance, followed while the program runs.
    std::unique_ptr<ZorvDesktopAppearance> appearance_;
    std::shared_ptr<HostAppModel> model_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<HostShellBridge> bridge_;
    HostShellLink link_;
    std::shared_ptr<LaunchAtLogin> launchAtLogin_;
    std::shared_ptr<PrivacyAccess> privacy_;
    std::shared_ptr<Permissions> permissions_;
    std::unique_ptr<HostTrayMenu> tray_;
    std::unique_ptr<ZorvHostSettingsWindow> window_;
    // The last lists loaded, kept for the process; used on the runtime's thread only.
    std::shared_ptr<ActivityCache<RegisteredDeviceDisplayGroup>> deviceCache_ =
        std::make_shared<ActivityCache<RegisteredDeviceDisplayGroup>>();
};

}  // namespace zorv
