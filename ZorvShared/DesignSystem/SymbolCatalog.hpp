#pragma once
// The product names its icons by symbol name ("checkmark.shield", "folder.badge.plus"). This table is
// the one list of the names any screen or model may ask for, and says how each is drawn here: a
// symbolic icon of the Adwaita theme (installed with the toolkit's packages) or one of the toolkit's
// own drawings. Code names a symbol through SymbolName, which refuses at compile time a name that is
// not listed here, so a screen can never ask for one this build does not draw.

#include <array>
#include <string_view>

namespace zorv {

struct SymbolSource {
    enum class Kind { themeIcon, drawn };
    Kind kind = Kind::drawn;
    // For a theme icon: the icon name without the "-symbolic" suffix ("edit-copy").
    // For a drawing: the key of the toolkit's own drawing (the symbol's own name, or the name of
    // the symbol whose drawing it shares).
    std::string_view name;
};

struct SymbolCatalogEntry {
    std::string_view symbol;
    SymbolSource source;
};

namespace symbolcatalog {

using K = SymbolSource::Kind;

inline constexpr std::array kEntries = std::to_array<SymbolCatalogEntry>({
    // Shapes the toolkit draws itself: the theme has no plain circle, disc or bolt.
    {"circle", {K::drawn, "circle"}},
    {"circle.fill", {K::drawn, "circle.fill"}},
    {"minus.circle.fill", {K::drawn, "minus.circle.fill"}},
    {"checkmark.circle.fill", {K::drawn, "checkmark.circle.fill"}},
    {"xmark.octagon.fill", {K::drawn, "xmark.octagon.fill"}},
    {"bolt.fill", {K::drawn, "bolt.fill"}},
    {"bolt", {K::drawn, "bolt"}},
    {"bolt.slash", {K::drawn, "bolt.slash"}},
    {"bolt.horizontal.circle", {K::drawn, "bolt.horizontal.circle"}},
    {"waveform.path.ecg", {K::drawn, "waveform.path.ecg"}},
    {"wand.and.stars", {K::drawn, "wand.and.stars"}},
    {"lock.slash.fill", {K::drawn, "lock.slash.fill"}},
    {"lock.slash", {K::drawn, "lock.slash.fill"}},
    {"xmark.shield", {K::drawn, "xmark.shield"}},
    {"exclamationmark.shield", {K::drawn, "exclamationmark.shield"}},
    {"exclamationmark.shield.fill", {K::drawn, "exclamationmark.shield.fill"}},
    {"arrow.clockwise.shield", {K::drawn, "arrow.clockwise.shield"}},
    {"sparkles", {K::drawn, "sparkles"}},
    {"lock.open.fill", {K::drawn, "lock.open.fill"}},  // the sync settings screen
    // Adwaita symbolic icons.
    {"exclamationmark.triangle.fill", {K::themeIcon, "dialog-warning"}},
    {"info.circle.fill", {K::themeIcon, "dialog-information"}},
    {"moon.fill", {K::themeIcon, "weather-clear-night"}},
    {"checkmark.shield", {K::themeIcon, "security-high"}},
    {"checkmark.shield.fill", {K::themeIcon, "security-high"}},
    {"checkmark.seal.fill", {K::themeIcon, "emblem-ok"}},
    {"hourglass", {K::themeIcon, "content-loading"}},
    {"ellipsis.circle", {K::themeIcon, "view-more-horizontal"}},
    {"rectangle.portrait.and.arrow.right", {K::themeIcon, "system-log-out"}},
    {"laptopcomputer.and.iphone", {K::themeIcon, "computer"}},
    {"questionmark.shield", {K::themeIcon, "security-medium"}},
    {"arrow.triangle.2.circlepath", {K::themeIcon, "view-refresh"}},
    {"display", {K::themeIcon, "video-display"}},
    {"laptopcomputer", {K::themeIcon, "computer"}},
    {"rectangle.on.rectangle", {K::themeIcon, "video-joined-displays"}},
    {"rectangle.inset.filled", {K::themeIcon, "video-display"}},
    {"terminal.fill", {K::themeIcon, "utilities-terminal"}},
    {"square.grid.2x2.fill", {K::themeIcon, "view-app-grid"}},
    {"folder.badge.plus", {K::themeIcon, "folder-new"}},
    {"folder", {K::themeIcon, "folder"}},
    {"clock.arrow.circlepath", {K::themeIcon, "document-open-recent"}},
    {"gearshape", {K::themeIcon, "emblem-system"}},
    {"xmark", {K::themeIcon, "window-close"}},
    {"chevron.backward", {K::themeIcon, "pan-start"}},
    {"chevron.right", {K::themeIcon, "pan-end"}},
    {"chevron.down", {K::themeIcon, "pan-down"}},
    {"exclamationmark.triangle", {K::themeIcon, "dialog-warning"}},
    // A shield with a padlock, drawn: the theme's only shield is the one "checkmark.shield" shows.
    {"lock.shield", {K::drawn, "lock.shield"}},
    {"key.fill", {K::themeIcon, "dialog-password"}},
    {"checkmark", {K::themeIcon, "object-select"}},
    {"magnifyingglass", {K::themeIcon, "edit-find"}},
    {"rectangle.3.group", {K::themeIcon, "view-grid"}},
    {"square.stack", {K::themeIcon, "view-paged"}},
    {"macwindow.on.rectangle", {K::themeIcon, "user-desktop"}},
    {"camera.viewfinder", {K::themeIcon, "applets-screenshooter"}},
    {"lock", {K::themeIcon, "system-lock-screen"}},
    // The SSH settings page.
    {"lock.fill", {K::themeIcon, "system-lock-screen"}},
    {"person.badge.key", {K::themeIcon, "dialog-password"}},
    {"xmark.octagon", {K::themeIcon, "process-stop"}},
    {"bell", {K::themeIcon, "preferences-system-notifications"}},
    {"doc.on.doc", {K::themeIcon, "edit-copy"}},
    {"doc.on.clipboard", {K::themeIcon, "edit-paste"}},
    {"arrow.uturn.backward", {K::themeIcon, "edit-undo"}},
    {"arrow.uturn.forward", {K::themeIcon, "edit-redo"}},
    {"trash", {K::themeIcon, "user-trash"}},
    {"plus", {K::themeIcon, "list-add"}},
    {"minus", {K::themeIcon, "list-remove"}},
    {"keyboard", {K::themeIcon, "input-keyboard"}},
    {"cursorarrow", {K::themeIcon, "input-mouse"}},
    {"speaker.wave.2", {K::themeIcon, "audio-volume-high"}},
    {"speaker.slash", {K::themeIcon, "audio-volume-muted"}},
    {"arrow.up.left.and.arrow.down.right", {K::themeIcon, "view-fullscreen"}},
    {"pencil.tip", {K::themeIcon, "document-edit"}},
    {"doc", {K::themeIcon, "text-x-generic"}},
    {"network", {K::themeIcon, "network-workgroup"}},
    {"power", {K::themeIcon, "system-shutdown"}},
    // The Files screen: connection states, actions, file kinds and transfers.
    {"clock", {K::themeIcon, "alarm"}},
    {"wifi.slash", {K::themeIcon, "network-wireless-offline"}},
    {"square.and.arrow.up", {K::themeIcon, "document-send"}},
    {"arrow.clockwise", {K::themeIcon, "view-refresh"}},
    {"chevron.left", {K::themeIcon, "pan-start"}},
    {"folder.fill", {K::themeIcon, "folder"}},
    {"photo", {K::themeIcon, "image-x-generic"}},
    {"film", {K::themeIcon, "video-x-generic"}},
    {"waveform", {K::themeIcon, "audio-x-generic"}},
    {"doc.richtext", {K::themeIcon, "x-office-document"}},
    {"archivebox", {K::themeIcon, "package-x-generic"}},
    {"chevron.left.forwardslash.chevron.right", {K::themeIcon, "utilities-terminal"}},
    // A circle around a downward arrow (the theme's "go-down" is a bare chevron, which reads as an
    // expand control).
    {"arrow.down.circle", {K::drawn, "arrow.down.circle"}},
    {"tray", {K::themeIcon, "folder-download"}},
    {"arrow.up.doc", {K::themeIcon, "document-send"}},
    {"arrow.down.doc", {K::themeIcon, "document-save"}},
    {"exclamationmark.circle.fill", {K::themeIcon, "dialog-error"}},
    // Host lists and session history: platform marks, activity chips and row actions. The Mac mark
    // is an own drawing of a desktop computer, never a vendor's logo.
    {"apple.logo", {K::drawn, "apple.logo"}},
    {"macwindow", {K::drawn, "macwindow"}},
    {"dot.radiowaves.left.and.right", {K::drawn, "dot.radiowaves.left.and.right"}},
    {"iphone", {K::themeIcon, "phone"}},
    {"smartphone", {K::themeIcon, "phone"}},
    {"ipad", {K::themeIcon, "tablet"}},
    {"pc", {K::themeIcon, "computer"}},
    {"terminal", {K::themeIcon, "utilities-terminal"}},
    {"arrow.up.doc.on.clipboard", {K::themeIcon, "edit-paste"}},
    {"play.fill", {K::themeIcon, "media-playback-start"}},
    {"ellipsis", {K::themeIcon, "view-more-horizontal"}},
    {"pencil.tip.crop.circle", {K::themeIcon, "document-edit"}},
    // The host's settings window: header, account, computer name, login, crash reports, privacy
    // rows and the e-mail sign-in sheet.
    {"bolt.horizontal.circle.fill", {K::drawn, "bolt.horizontal.circle.fill"}},
    {"shield.lefthalf.filled.slash", {K::drawn, "shield.lefthalf.filled.slash"}},
    {"xmark.circle", {K::drawn, "xmark.circle"}},
    {"ladybug", {K::drawn, "ladybug"}},
    {"accessibility", {K::themeIcon, "preferences-desktop-accessibility"}},
    {"mic", {K::themeIcon, "audio-input-microphone"}},
    {"desktopcomputer", {K::themeIcon, "computer"}},
    {"envelope.circle.fill", {K::themeIcon, "mail-unread"}},
    {"power.circle", {K::themeIcon, "system-shutdown"}},
    {"rectangle.connected.to.line.below", {K::themeIcon, "network-wired"}},
    {"hand.raised", {K::themeIcon, "preferences-system-privacy"}},
    {"number.circle.fill", {K::drawn, "number.circle.fill"}},
    {"rectangle.slash", {K::drawn, "rectangle.slash"}},
    {"envelope", {K::themeIcon, "mail-unread"}},
    // The account as a person in a circle, with a badge for its state.
    {"person.circle", {K::drawn, "person.circle"}},
    {"person.crop.circle", {K::drawn, "person.circle"}},
    {"person.crop.circle.badge.checkmark", {K::drawn, "person.crop.circle.badge.checkmark"}},
    {"person.crop.circle.badge.exclamationmark", {K::drawn, "person.crop.circle.badge.exclamationmark"}},
    {"person.crop.circle.badge.clock", {K::drawn, "person.crop.circle.badge.clock"}},
    {"person.crop.circle.badge.xmark", {K::drawn, "person.crop.circle.badge.xmark"}},
    // The host's status in the tray and the recovery checklist.
    {"dot.circle", {K::drawn, "dot.circle"}},
    {"arrow.up.arrow.down.circle", {K::drawn, "arrow.up.arrow.down.circle"}},
    {"network.slash", {K::drawn, "network.slash"}},
    {"wifi.exclamationmark", {K::drawn, "wifi.exclamationmark"}},
    {"antenna.radiowaves.left.and.right.slash", {K::drawn, "antenna.radiowaves.left.and.right.slash"}},
    // The agent pane's launch modes.
    {"safari", {K::drawn, "safari"}},
    {"bubble.left.and.bubble.right", {K::drawn, "bubble.left.and.bubble.right"}},
});

// Where `name` stands in the list, or the list's size when it is not there.
constexpr std::size_t indexOf(std::string_view name) {
    for (std::size_t i = 0; i < kEntries.size(); ++i)
        if (kEntries[i].symbol == name) return i;
    return kEntries.size();
}

}  // namespace symbolcatalog

}  // namespace zorv
