#include "Zorv_Host/App/Views/HostTrayMenu.hpp"

#include <QBoxLayout>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidgetAction>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

namespace {

QWidgetAction* trayWidgetAction(QMenu* menu, QWidget* widget) {
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(widget);
    action->setEnabled(false);
    return action;
}

QWidget* trayHeader(const HostMenuEntry& entry, QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName("host.menu.header");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 6);
    row->setSpacing(10);
    row->addWidget(
        new ZorvSymbolView(entry.symbol.value_or(SymbolName()), 24, color(token(entry.tone)), header));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(new ZorvLabel("Zorv Host", textFont(TextStyle::headline), color(ZorvColorToken::textPrimary), header));
    texts->addWidget(new ZorvLabel(toQString(entry.text), textFont(TextStyle::subheadline, FontWeight::semibold, true),
                                   color(ZorvColorToken::textPrimary), header));
    auto* detail = new ZorvLabel(toQString(entry.detail), textFont(TextStyle::caption), color(ZorvColorToken::textSecondary),
                                 header);
    detail->setWordWrap(true);
    detail->setMaximumWidth(240);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    header->setMinimumWidth(300);
    return header;
}

QWidget* trayBadge(const HostMenuEntry& entry, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(14, 4, 14, 2);
    row->addWidget(
        new ZorvStatusBadge(toQString(entry.text), entry.tone, entry.symbol, std::nullopt, holder));
    row->addStretch(1);
    return holder;
}

// Menu texts read "&" as a mnemonic marker; names from the backend or a peer are shown as written.
QString plainMenuText(const std::string& text) { return toQString(text).replace('&', "&&"); }

}  // namespace

QIcon hostTrayIcon(const HostShellState& state) {
    return symbolIcon(hostMenuSymbol(state),
                      toQColor(color(token(state.status.tone)).resolve(Appearance::light)), 22);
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
        tray_->setToolTip("Zorv Host");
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
    if (tray_) tray_->setIcon(hostTrayIcon(state_));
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
            case K::header:
                menu_->addAction(trayWidgetAction(menu_, trayHeader(entry, menu_)));
                break;
            case K::separator:
                menu_->addSeparator();
                break;
            case K::badge:
                menu_->addAction(trayWidgetAction(menu_, trayBadge(entry, menu_)));
                break;
            case K::text: {
                QAction* text = menu_->addAction(plainMenuText(entry.text));
                text->setEnabled(false);
                if (entry.symbol)
                    text->setIcon(symbolIcon(*entry.symbol, tokenColor(token(entry.tone), menu_), 10));
                break;
            }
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
