#include "ZorvShared/DesignSystem/Views/ZorvPlainButton.hpp"

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

ZorvPlainButton::ZorvPlainButton(const QString& text, Role role, QWidget* parent) : QPushButton(text, parent), role_(role) {
    setObjectName(QStringLiteral("ZorvPlainButton"));
    setFont(toQFont(ZorvTypography::body));
    pointingHandCursor(this);
}

void ZorvPlainButton::setSymbol(SymbolName symbol, int size) {
    symbol_ = symbol;
    symbolSize_ = size;
    setIconSize(QSize(size, size));
    iconInk_ = QColor();
    // A provisional icon so the button's size hint counts the symbol; painting tints it.
    setIcon(symbolIcon(symbol, inkColor(), size));
    iconInk_ = inkColor();
}

QColor ZorvPlainButton::inkColor() const {
    return tokenColor(role_ == Role::destructive ? ZorvColorToken::danger : ZorvColorToken::textPrimary,
                      this);
}

void ZorvPlainButton::paintEvent(QPaintEvent* event) {
    const QColor text = inkColor();
    const QColor fill = tokenColor(ZorvColorToken::elevated, this);
    if (palette().color(QPalette::ButtonText) != text || palette().color(QPalette::Button) != fill) {
        QPalette p = palette();
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::Button, fill);
        setPalette(p);
    }
    if (symbol_ && iconInk_ != text) {
        iconInk_ = text;
        setIcon(symbolIcon(*symbol_, text, symbolSize_));
    }
    QPushButton::paintEvent(event);
}

}  // namespace zorv
