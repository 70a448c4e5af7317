#include "ZorvShared/DesignSystem/Views/ZorvPlainButton.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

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
    if (!isEnabled())
        return tokenColor(ZorvColorToken::textSecondary, this, role_ == Role::tinted ? 0.7 : 1.0);
    switch (role_) {
        case Role::destructive:
            return tokenColor(ZorvColorToken::danger, this);
        case Role::tinted:
            return tokenColor(ZorvColorToken::accent, this);
        case Role::normal:
            break;
    }
    return tokenColor(ZorvColorToken::textPrimary, this);
}

QSize ZorvPlainButton::tintedSize() const {
    // The title's width unrounded, rounded up: rounded to the nearest pixel it may fall a fraction
    // short of the title, which is then cut ("Resend code in 3\u2026").
    const double title = QFontMetricsF(font()).horizontalAdvance(QPushButton::text());
    return {static_cast<int>(std::ceil(title)) + 8, QFontMetrics(font()).height() + 6};
}

QRect ZorvPlainButton::contentRect() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
}

QString ZorvPlainButton::shownText() const {
    const QString title = QPushButton::text();
    const QFontMetrics metrics(font());
    if (role_ == Role::tinted) return metrics.elidedText(title, Qt::ElideRight, width() - 8);
    // Without a symbol the style draws the title as it is.
    if (!symbol_ || title.isEmpty()) return title;
    const int room = std::max(0, contentRect().width() - symbolSize_ - kSymbolGap);
    return metrics.elidedText(title, Qt::ElideRight, room, Qt::TextShowMnemonic);
}

void ZorvPlainButton::paintEvent(QPaintEvent* event) {
    const QColor text = inkColor();
    if (role_ == Role::tinted) {
        // The title alone, where the plain style puts it; once the keyboard has moved the focus
        // here, the window's focus ring along the button's edge, clear of the title. (The platform
        // style's own mark is a faint wash of the highlight, lost beside the tinted title.)
        QPainter p(this);
        p.setPen(text);
        p.setFont(font());
        p.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextShowMnemonic, shownText());
        if (showsKeyboardFocus(this))
            paintFocusRing(
                p, this,
                continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ZorvRadius::sm));
        return;
    }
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
    if (!symbol_ || QPushButton::text().isEmpty()) {
        QPushButton::paintEvent(event);
        return;
    }
    // The style's own label puts the symbol a hair from the title: draw the bevel through the
    // style, then the symbol and the title with a clear gap between them.
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    p.drawControl(QStyle::CE_PushButtonBevel, option);
    const QRect content = contentRect();
    const QFontMetrics metrics(font());
    const QString title = shownText();
    const int titleWidth = metrics.horizontalAdvance(title);
    int x = content.left() + std::max(0, (content.width() - symbolSize_ - kSymbolGap - titleWidth) / 2);
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    p.drawPixmap(x, content.top() + (content.height() - symbolSize_) / 2,
                 icon().pixmap(QSize(symbolSize_, symbolSize_), devicePixelRatioF(), mode));
    x += symbolSize_ + kSymbolGap;
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(QRect(x, content.top(), content.right() - x + 1, content.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, title);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

// The style counts a 4-point gap between symbol and title; this button leaves kSymbolGap.
QSize ZorvPlainButton::sizeHint() const {
    if (role_ == Role::tinted) return tintedSize();
    QSize size = QPushButton::sizeHint();
    if (symbol_ && !QPushButton::text().isEmpty()) size.rwidth() += kSymbolGap - 4;
    return size;
}

QSize ZorvPlainButton::minimumSizeHint() const {
    if (role_ == Role::tinted) return tintedSize();
    QSize size = QPushButton::minimumSizeHint();
    if (symbol_ && !QPushButton::text().isEmpty()) size.rwidth() += kSymbolGap - 4;
    return size;
}

}  // namespace zorv
