#pragma once
// The icon registry: draws a symbol of the catalogue ("checkmark.shield") in a colour and a size, from
// the Adwaita symbolic icon the catalogue names or from one of the toolkit's own drawings. Results
// are cached per name, colour, size and device pixel ratio; UI thread only.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include "ZorvShared/DesignSystem/SymbolName.hpp"

namespace zorv {

// The symbol tinted in `color`, `size` logical pixels square. A theme icon that is not installed
// draws an outlined circle so a screen never shows a hole.
QPixmap symbolPixmap(SymbolName symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon symbolIcon(SymbolName symbol, const QColor& color, int size);
// Every symbol asked of symbolPixmap so far that could not be drawn as intended (sorted, each once):
// a theme icon missing on this machine. The tests and the gallery check this list stays empty.
QStringList undrawableSymbolsRequested();
// Whether the symbol is drawn from its intended source (false when it falls back to the circle).
bool symbolAvailable(SymbolName symbol);
// The file of a theme icon ("edit-copy" → ".../Adwaita/scalable/actions/edit-copy-symbolic.svg"), or
// empty when it is not installed.
QString themeIconPath(const QString& iconName);

}  // namespace zorv
