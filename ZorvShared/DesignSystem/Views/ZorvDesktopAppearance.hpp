#pragma once
// ZorvDesktopAppearance: the whole program drawn in the desktop's light or dark appearance. The
// desktop's wish is GNOME's "color-scheme" of org.gnome.desktop.interface ("prefer-dark" is dark,
// any other value light; a machine without that key draws light). The application gets a palette
// made from the design tokens, and a new one whenever the desktop switches while the program runs;
// every view resolves its token colours from the palette when it paints (appearanceOf), so open
// windows and their tinted symbols follow at once.
//
// One per application, made on the UI thread after the QApplication and dropped before it. A
// change of the setting arrives through the GLib main context that Qt's event loop runs.

#include <optional>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

typedef struct _GSettings GSettings;

namespace zorv {

// The appearance the desktop asks for now.
Appearance desktopAppearance();

class ZorvDesktopAppearance {
public:
    ZorvDesktopAppearance();
    ~ZorvDesktopAppearance();
    ZorvDesktopAppearance(const ZorvDesktopAppearance&) = delete;
    ZorvDesktopAppearance& operator=(const ZorvDesktopAppearance&) = delete;

    Appearance current() const { return current_; }

private:
    void apply();

    GSettings* settings_ = nullptr;
    unsigned long changedHandler_ = 0;
    Appearance current_ = Appearance::light;
};

}  // namespace zorv
