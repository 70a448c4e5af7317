#pragma once
// HostTrayMenu: the host's item in the desktop's tray (the program's permanent presence, as it has
// no window at start): an icon that follows the host's status and a menu built from HostMenuModel's
// entries (status header, update banner, account, setup warnings, the pending request with Trust
// and connect / Reject / Block device, the live session with its duration and Disconnect client,
// the hosting switch, Settings… and Quit). The menu is brought up to date whenever the state changes
// and once a second while it is open. Every choice goes to the handler. UI thread only.
//
// The menu holds one row (QAction) for every place an entry can take (HostMenuSlot), made once and
// kept for the menu's life: an update shows or hides rows and rewrites only those whose entry
// changed. A desktop panel reads the menu over D-Bus and later clicks the row the user picked by
// the menu id it read; Qt gives each QAction its own id, so ids never change under the user's hand,
// and the session clock's tick goes out as a change of one row's properties. As no row is ever
// added or removed once the menu is exported, the layout itself never changes and the revision
// Qt's exporter reports for it (always the first) stays true.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QIcon>
#include <QObject>

#include "Zorv_Host/App/HostMenuModel.hpp"

class QAction;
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
    // The row of a place (hidden while that place has no entry); the header's second line, the
    // status detail, is its own row just below the header's.
    QAction* row(HostMenuSlot slot) const;
    QAction* headerDetailRow() const { return headerDetail_.action; }
    // Brings the menu up to date with the last state at the current time.
    void rebuild();

private:
    struct Row {
        QAction* action = nullptr;
        std::optional<HostMenuEntry> shown;  // what the row shows now; nothing: hidden
    };
    Row& rowOf(HostMenuSlot slot) { return rows_[static_cast<std::size_t>(slot)]; }
    void addRow(Row& row, bool separator);
    // Shows `entry` in `row` (hides it for nothing), touching only what differs from what it shows.
    void update(Row& row, const std::optional<HostMenuEntry>& entry, bool restyle);
    void updateTrayItem();

    Handler handler_;
    std::function<WallTime()> now_;
    HostShellState state_;
    std::vector<HostMenuEntry> entries_;
    Appearance builtFor_ = Appearance::light;
    QMenu* menu_ = nullptr;
    std::array<Row, kHostMenuSlotCount> rows_;
    Row headerDetail_;
    QSystemTrayIcon* tray_ = nullptr;
    // What the tray item shows: set again only when it changes (each setting is sent to the panel).
    std::optional<std::pair<SymbolName, ZorvStatusTone>> trayIconShown_;
    QString trayToolTipShown_;
    QTimer* clock_ = nullptr;
};

}  // namespace zorv
