#pragma once
// HostTrayMenu: the host's item in the desktop's tray (the program's permanent presence, as it has
// no window at start): an icon that follows the host's status and a menu built from HostMenuModel's
// entries (status header, update banner, account, setup warnings, the pending request with Trust
// and connect / Reject / Block device, the live session with its duration and Disconnect client,
// the hosting switch, Settings… and Quit). The menu is rebuilt whenever the state changes and
// once a second while it is open. Every choice goes to the handler. UI thread only.

#include <functional>
#include <memory>
#include <vector>

#include <QIcon>
#include <QObject>

#include "Zorv_Host/App/HostMenuModel.hpp"

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace zorv {

// The tray item's icon for a state: the status symbol in the status tone's light colour, which
// reads on light and dark panels alike.
QIcon hostTrayIcon(const HostShellState& state);
// The tray item's tool tip: the program, its status and the status's detail.
QString hostTrayToolTip(const HostShellState& state);

class HostTrayMenu : public QObject {
public:
    using Handler = std::function<void(HostUiAction action, bool value)>;

    HostTrayMenu(Handler handler, std::function<WallTime()> now, QObject* parent = nullptr);
    ~HostTrayMenu() override;

    // Whether the desktop offers a tray at all.
    static bool trayAvailable();
    // Shows the tray item; false when there is no tray.
    bool showInTray();

    void setState(HostShellState state);
    QMenu* menu() const { return menu_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    const std::vector<HostMenuEntry>& entries() const { return entries_; }
    // Draws the menu again from the last state at the current time.
    void rebuild();

private:
    Handler handler_;
    std::function<WallTime()> now_;
    HostShellState state_;
    std::vector<HostMenuEntry> entries_;
    Appearance builtFor_ = Appearance::light;
    QMenu* menu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer* clock_ = nullptr;
};

}  // namespace zorv
