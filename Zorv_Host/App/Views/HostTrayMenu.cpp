#include "Zorv_Host/App/Views/HostTrayMenu.hpp"

#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

namespace {

// Menu texts read "&" as a mnemonic marker; names from the backend or a peer are shown as written.
QString plainMenuText(const std::string& text) { return toQString(text).replace('&', "&&"); }

// A row that says something and does nothing, with its symbol in its tone's colour.
QAction* addMenuTextRow(QMenu* menu, const std::string& text, const std::optional<SymbolName>& symbol,
                        ZorvStatusTone tone, int iconSize) {
    QAction* row = menu->addAction(plainMenuText(text));
    row->setEnabled(false);
    if (symbol) row->setIcon(symbolIcon(*symbol, tokenColor(token(tone), menu), iconSize));
    return row;
}

}  // namespace

QIcon hostTrayIcon(const HostShellState& state) {
    return symbolIcon(hostMenuSymbol(state),
                      toQColor(color(token(state.status.tone)).resolve(Appearance::light)), 22);
}

QString hostTrayToolTip(const HostShellState& state) {
    QString tip = "Zorv Host: " + toQString(state.status.label);
    if (!state.status.detail.empty()) tip += "\n" + toQString(state.status.detail);
    return tip;
}

HostTrayMenu::HostTrayMenu(Handler handler, std::function<WallTime()> now, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), now_(std::move(now)) {
    menu_ = new QMenu();
    menu_->setObjectName("host.menu");
    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, [this] { rebuild(); });
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        rebuild();
        clock_->start();
    });
    connect(menu_, &QMenu::aboutToHide, clock_, &QTimer::stop);
    rebuild();
}

HostTrayMenu::~HostTrayMenu() {
    delete tray_;
    delete menu_;
}

bool HostTrayMenu::trayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool HostTrayMenu::showInTray() {
    if (!trayAvailable()) return false;
    if (!tray_) {
        tray_ = new QSystemTrayIcon();
        tray_->setContextMenu(menu_);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
        });
    }
    rebuild();
    tray_->show();
    return true;
}

void HostTrayMenu::setState(HostShellState state) {
    state_ = std::move(state);
    rebuild();
}

void HostTrayMenu::rebuild() {
    const WallTime now = now_ ? now_() : WallTime::clock::now();
    auto fresh = hostMenuEntries(state_, now);
    if (tray_) {
        tray_->setIcon(hostTrayIcon(state_));
        tray_->setToolTip(hostTrayToolTip(state_));
    }
    // The items' symbols are tinted for the appearance they are made in: a desktop switch between
    // light and dark makes them anew.
    const Appearance appearance = appearanceOf(menu_);
    if (fresh == entries_ && appearance == builtFor_ && !menu_->actions().isEmpty()) return;
    entries_ = std::move(fresh);
    builtFor_ = appearance;
    menu_->clear();
    for (const auto& entry : entries_) {
        using K = HostMenuEntry::Kind;
        switch (entry.kind) {
            // The header and the badges are rows of text with their symbol: a desktop's tray that
            // shows the menu itself (StatusNotifierItem) draws nothing of a widget in a menu.
            case K::header: {
                QAction* title =
                    addMenuTextRow(menu_, "Zorv Host \u2014 " + entry.text, entry.symbol, entry.tone, 16);
                QFont bold = title->font();
                bold.setBold(true);
                title->setFont(bold);
                if (!entry.detail.empty())
                    (void)addMenuTextRow(menu_, entry.detail, std::nullopt, entry.tone, 10);
                break;
            }
            case K::separator:
                menu_->addSeparator();
                break;
            case K::badge:
                (void)addMenuTextRow(menu_, entry.text, entry.symbol, entry.tone, 16);
                break;
            case K::text:
                (void)addMenuTextRow(menu_, entry.text, entry.symbol, entry.tone, 10);
                break;
            case K::button: {
                QAction* button = menu_->addAction(plainMenuText(entry.text));
                button->setObjectName(toQString(entry.identifier.empty() ? "host.menu." + entry.text : entry.identifier));
                if (entry.symbol)
                    button->setIcon(symbolIcon(*entry.symbol,
                                               entry.destructive
                                                   ? toneColor(ZorvStatusTone::danger, menu_)
                                                   : tokenColor(ZorvColorToken::textPrimary, menu_),
                                               16));
                if (!entry.shortcut.empty()) button->setShortcut(QKeySequence(toQString(entry.shortcut)));
                const HostUiAction action = entry.action;
                const bool value = entry.value;
                connect(button, &QAction::triggered, this, [this, action, value] {
                    if (handler_) handler_(action, value);
                });
                break;
            }
        }
    }
}

}  // namespace zorv
