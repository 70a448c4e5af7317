#include "ZorvShared/DesignSystem/Views/ZorvPlainButton.hpp"

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

ZorvPlainButton::ZorvPlainButton(const QString& text, Role role, QWidget* parent) : QPushButton(text, parent), role_(role) {
    setObjectName(QStringLiteral("ZorvPlainButton"));
    setFont(toQFont(ZorvTypography::body));
    pointingHandCursor(this);
}

void ZorvPlainButton::paintEvent(QPaintEvent* event) {
    const QColor text = tokenColor(role_ == Role::destructive ? ZorvColorToken::danger : ZorvColorToken::textPrimary, this);
    const QColor fill = tokenColor(ZorvColorToken::elevated, this);
    if (palette().color(QPalette::ButtonText) != text || palette().color(QPalette::Button) != fill) {
        QPalette p = palette();
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::Button, fill);
        setPalette(p);
    }
    QPushButton::paintEvent(event);
}

}  // namespace zorv
