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
QString plainMenuText(const std::string& text) {
    return toQString(text).replace('&', "&&");
}

// What a row says: the header reads "Zorv Host — " and the status; other entries their text.
QString rowText(const HostMenuEntry& entry) {
    return plainMenuText(entry.kind == HostMenuEntry::Kind::header ? "Zorv Host \u2014 " + entry.text
                                                                   : entry.text);
}

// Whether two entries draw the same symbol in the same colour.
bool sameLook(const HostMenuEntry& a, const HostMenuEntry& b) {
    return a.kind == b.kind && a.symbol == b.symbol && a.tone == b.tone && a.destructive == b.destructive;
}

// The header's second line: the status detail, in the status's tone, without a symbol.
std::optional<HostMenuEntry> headerDetailOf(const HostMenuEntry& header) {
    if (header.detail.empty()) return std::nullopt;
    HostMenuEntry detail;
    detail.kind = HostMenuEntry::Kind::text;
    detail.slot = HostMenuSlot::header;
    detail.text = header.detail;
    detail.tone = header.tone;
    return detail;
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
    // Every row the menu can hold, hidden, before the menu is ever exported: from then on rows are
    // shown, hidden and rewritten, never added or removed.
    for (int i = 0; i < kHostMenuSlotCount; ++i) {
        const auto slot = static_cast<HostMenuSlot>(i);
        addRow(rowOf(slot), hostMenuSlotIsSeparator(slot));
        if (slot == HostMenuSlot::header) addRow(headerDetail_, false);
    }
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

void HostTrayMenu::addRow(Row& row, bool separator) {
    row.action = new QAction(menu_);
    row.action->setSeparator(separator);
    row.action->setVisible(false);
    row.action->setEnabled(false);
    menu_->addAction(row.action);
    if (separator) return;
    // A row acts on what it shows at the moment it is picked; a hidden row, or one showing text,
    // does nothing (a panel may send a click for a row that has gone since the user saw it).
    Row* picked = &row;
    connect(row.action, &QAction::triggered, this, [this, picked] {
        if (!picked->shown || picked->shown->kind != HostMenuEntry::Kind::button || !handler_) return;
        const HostUiAction action = picked->shown->action;
        const bool value = picked->shown->value;
        handler_(action, value);
    });
}

QAction* HostTrayMenu::row(HostMenuSlot slot) const {
    return rows_[static_cast<std::size_t>(slot)].action;
}

bool HostTrayMenu::trayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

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

void HostTrayMenu::updateTrayItem() {
    if (!tray_) return;
    const std::pair<SymbolName, ZorvStatusTone> look{hostMenuSymbol(state_), state_.status.tone};
    if (trayIconShown_ != look) {
        tray_->setIcon(hostTrayIcon(state_));
        trayIconShown_ = look;
    }
    const QString tip = hostTrayToolTip(state_);
    if (tip != trayToolTipShown_) {
        tray_->setToolTip(tip);
        trayToolTipShown_ = tip;
    }
}

void HostTrayMenu::rebuild() {
    const WallTime now = now_ ? now_() : WallTime::clock::now();
    auto fresh = hostMenuEntries(state_, now);
    updateTrayItem();
    // The items' symbols are tinted for the appearance they are made in: a desktop switch between
    // light and dark tints them anew.
    const Appearance appearance = appearanceOf(menu_);
    const bool restyle = appearance != builtFor_;
    if (fresh == entries_ && !restyle && rowOf(HostMenuSlot::header).shown) return;
    entries_ = std::move(fresh);
    builtFor_ = appearance;
    std::array<const HostMenuEntry*, kHostMenuSlotCount> bySlot{};
    for (const auto& entry : entries_) bySlot[static_cast<std::size_t>(entry.slot)] = &entry;
    for (int i = 0; i < kHostMenuSlotCount; ++i) {
        const HostMenuEntry* entry = bySlot[static_cast<std::size_t>(i)];
        update(rows_[static_cast<std::size_t>(i)],
               entry ? std::optional<HostMenuEntry>(*entry) : std::nullopt, restyle);
        if (static_cast<HostMenuSlot>(i) == HostMenuSlot::header)
            update(headerDetail_, entry ? headerDetailOf(*entry) : std::nullopt, restyle);
    }
}

void HostTrayMenu::update(Row& row, const std::optional<HostMenuEntry>& entry, bool restyle) {
    QAction* action = row.action;
    if (!entry) {
        if (!row.shown) return;
        action->setVisible(false);
        action->setEnabled(false);
        row.shown.reset();
        return;
    }
    const std::optional<HostMenuEntry> before = std::move(row.shown);
    row.shown = entry;
    if (before == entry && !restyle) return;
    using K = HostMenuEntry::Kind;
    if (entry->kind != K::separator) {
        // Each setting of a row is sent to the panel as a change of that row: only what differs.
        const QString text = rowText(*entry);
        if (action->text() != text) action->setText(text);
        if (!before || !sameLook(*before, *entry) || restyle) {
            // The header and the badges are rows of text with their symbol: a desktop's tray that
            // shows the menu itself (StatusNotifierItem) draws nothing of a widget in a menu.
            const int size = entry->kind == K::text ? 10 : 16;
            if (!entry->symbol)
                action->setIcon(QIcon());
            else if (entry->kind == K::button)
                action->setIcon(symbolIcon(*entry->symbol,
                                           entry->destructive
                                               ? toneColor(ZorvStatusTone::danger, menu_)
                                               : tokenColor(ZorvColorToken::textPrimary, menu_),
                                           size));
            else
                action->setIcon(symbolIcon(*entry->symbol, tokenColor(token(entry->tone), menu_), size));
        }
        const bool bold = entry->kind == K::header;
        if (action->font().bold() != bold) {
            QFont font = action->font();
            font.setBold(bold);
            action->setFont(font);
        }
        const QString name =
            entry->kind == K::button
                ? toQString(entry->identifier.empty() ? "host.menu." + entry->text : entry->identifier)
                : QString();
        if (action->objectName() != name) action->setObjectName(name);
        const QKeySequence shortcut(toQString(entry->shortcut));
        if (action->shortcut() != shortcut) action->setShortcut(shortcut);
    }
    action->setEnabled(entry->kind == K::button);
    action->setVisible(true);
}

}  // namespace zorv
