#include "ZorvShared/Hosts/Views/HostViewSupport.hpp"

#include <algorithm>

#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvKeyboardFocusCue.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"
#include "ZorvShared/Hosts/Views/ZorvPlatformIdentityMark.hpp"

namespace zorv {

namespace {

// A rounded rectangle whose bottom corners stay square (the preview band on top of a card).
QPainterPath previewClipPath(const QRectF& r, double radius, HostPreviewPicture::Corners corners) {
    QPainterPath path;
    if (corners == HostPreviewPicture::Corners::none || radius <= 0) {
        path.addRect(r);
        return path;
    }
    path = continuousRoundedRect(r, radius);
    if (corners == HostPreviewPicture::Corners::top) {
        QPainterPath bottom;
        bottom.addRect(QRectF(r.left(), r.center().y(), r.width(), r.height() / 2));
        path = path.united(bottom);
    }
    return path;
}

constexpr int kActionIconSize = 11;
constexpr int kActionIconGap = 4;

// What assistive technology reads of a HostActionButton. Qt's own reading of a tool button whose
// menu opens on a click offers only "ShowMenu", which then opens nothing, and leaves the open menu
// out of the tree (a popup is no child of the application). Here "ShowMenu" opens the menu without
// blocking the caller, and the open menu is the button's child, so its entries are read and
// pressed like any other control. A button without a menu is pressed.
class HostActionButtonAccessible final : public QAccessibleWidget {
public:
    explicit HostActionButtonAccessible(HostActionButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::Role role() const override { return menu() ? QAccessible::ButtonMenu : QAccessible::Button; }

    QString text(QAccessible::Text t) const override {
        QString out = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && out.isEmpty()) out = button()->text().remove(QLatin1Char('&'));
        return out;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = button()->isDown();
        s.hasPopup = menu() != nullptr;
        return s;
    }

    int childCount() const override { return openMenu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        QMenu* open = openMenu();
        return open && index == 0 ? QAccessible::queryAccessibleInterface(open) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && openMenu() && child->object() == openMenu() ? 0 : -1;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled()) names << (menu() ? showMenuAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (!button()->isEnabled()) return;
        if (action == showMenuAction() && menu()) {
            button()->popUpMenu();
        } else if (action == pressAction() && !menu()) {
            button()->click();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

private:
    HostActionButton* button() const { return static_cast<HostActionButton*>(widget()); }
    QMenu* menu() const { return button()->menu(); }
    QMenu* openMenu() const {
        QMenu* m = menu();
        return m && m->isVisible() ? m : nullptr;
    }
};

// HostActionButton has no meta-object of its own: Qt asks for the tool button's reading.
QAccessibleInterface* hostActionButtonAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QToolButton")) return nullptr;
    if (auto* button = dynamic_cast<HostActionButton*>(object)) return new HostActionButtonAccessible(button);
    return nullptr;
}

}  // namespace

QImage decodeSnapshot(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->empty()) return {};
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size())))
        return {};
    return image;
}

HostPreviewPicture::HostPreviewPicture(double radius, Corners corners, QWidget* parent)
    : QWidget(parent), radius_(radius), corners_(corners) {}

HostPreviewPicture::HostPreviewPicture(DeviceKind kind, double markSize, double markOpacity, double radius,
                                       Corners corners, QWidget* parent)
    : HostPreviewPicture(radius, corners, parent) {
    mark_ = new ZorvPlatformIdentityMark(kind, markSize, color(ZorvColorToken::accent), markOpacity, this);
}

HostPreviewPicture::HostPreviewPicture(ZorvPlatformIdentityKind kind, double markSize, double markOpacity,
                                       double radius, Corners corners, QWidget* parent)
    : HostPreviewPicture(radius, corners, parent) {
    mark_ = new ZorvPlatformIdentityMark(kind, markSize, color(ZorvColorToken::accent), markOpacity, this);
}

void HostPreviewPicture::setSnapshot(const std::optional<std::string>& bytes) {
    image_ = decodeSnapshot(bytes);
    mark_->setVisible(image_.isNull());
    update();
}

void HostPreviewPicture::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    mark_->move((width() - mark_->width()) / 2, (height() - mark_->height()) / 2);
}

void HostPreviewPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r(rect());
    p.setClipPath(previewClipPath(r, radius_, corners_));
    if (image_.isNull()) {
        p.fillRect(r, tokenColor(ZorvColorToken::elevated, this));
        return;
    }
    // Fill the frame keeping the picture's proportions; the overflow is cut off.
    const QSizeF scaled = QSizeF(image_.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target((r.width() - scaled.width()) / 2, (r.height() - scaled.height()) / 2, scaled.width(),
                        scaled.height());
    p.drawImage(target, image_);
}

OneLineLabel::OneLineLabel(const QString& text, const QFont& font, AppearanceColor color, double opacity,
                           QWidget* parent)
    : QWidget(parent), text_(text), color_(color), opacity_(opacity) {
    setFont(font);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void OneLineLabel::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void OneLineLabel::setColor(AppearanceColor color, double opacity) {
    color_ = color;
    opacity_ = opacity;
    update();
}

QString OneLineLabel::shownText() const { return QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width()); }

QSize OneLineLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text_) + 1, fm.height()};
}

QSize OneLineLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("\u2026")), fm.height()};
}

void OneLineLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(resolveColor(color_, this, opacity_));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

HoverRow::HoverRow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

std::optional<QColor> HoverRow::backgroundColor() const {
    if (!hovering_) return std::nullopt;
    return tokenColor(ZorvColorToken::elevated, this);
}

QColor HoverRow::bottomLineColor() const {
    return hovering_ ? tokenColor(ZorvColorToken::accent, this, 0.34) : tokenColor(ZorvColorToken::stroke, this, 0.72);
}

void HoverRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void HoverRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

void HoverRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (auto background = backgroundColor()) p.fillRect(rect(), *background);
    p.fillRect(QRect(0, height() - 1, width(), 1), bottomLineColor());
}

HostActionButton::HostActionButton(const QString& title, SymbolName symbol, const QString& identifier,
                                   QWidget* parent)
    : QToolButton(parent), title_(title), symbol_(symbol) {
    setObjectName(identifier);
    setText(title);
    setFont(toQFont(textFont(TextStyle::caption, FontWeight::semibold, true)));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    static const bool readable = [] {
        QAccessible::installFactory(&hostActionButtonAccessible);
        return true;
    }();
    (void)readable;
}

void HostActionButton::setMenuContent(std::function<void(QMenu*)> fill) {
    auto* menu = new QMenu(this);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, fill = std::move(fill)] {
        menu->clear();
        if (fill) fill(menu);
    });
    // An entry chosen without the pointer (over the accessibility bus) closes the menu as a click
    // does, so it does not stay open over whatever the entry opens.
    QObject::connect(menu, &QMenu::triggered, menu, [menu] { menu->hide(); });
    setMenu(menu);
    setPopupMode(QToolButton::InstantPopup);
}

void HostActionButton::popUpMenu() {
    QMenu* m = menu();
    if (!m || m->isVisible()) return;
    setDown(true);
    QObject::connect(m, &QMenu::aboutToHide, this, [this] { setDown(false); }, Qt::SingleShotConnection);
    m->popup(mapToGlobal(QPoint(0, height())));
}

QSize HostActionButton::sizeHint() const {
    const QFontMetrics fm(font());
    return {kActionIconSize + kActionIconGap + fm.horizontalAdvance(title_) + 8, std::max(24, fm.height() + 6)};
}

QSize HostActionButton::minimumSizeHint() const { return sizeHint(); }

void HostActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = tokenColor(ZorvColorToken::accent, this, isDown() ? 0.6 : 1.0);
    const QFontMetrics fm(font());
    const int content = kActionIconSize + kActionIconGap + fm.horizontalAdvance(title_);
    const int x = std::max(0, (width() - content) / 2);
    p.drawPixmap(QPointF(x, (height() - kActionIconSize) / 2.0),
                 symbolPixmap(symbol_, tint, kActionIconSize, devicePixelRatioF()));
    p.setPen(tint);
    p.setFont(font());
    p.drawText(QRect(x + kActionIconSize + kActionIconGap, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
               title_);
    if (showsKeyboardFocus(this)) {
        // Around what is drawn (the symbol alone on a symbol-only button), a little clear of it and
        // within the button.
        const double drawn = title_.isEmpty() ? kActionIconSize : content;
        const double ringWidth = std::min<double>(width(), drawn + 17);
        const double ringHeight = std::min<double>(height(), std::max(kActionIconSize, fm.height()) + 13);
        const double left = std::clamp<double>(x + drawn / 2 - ringWidth / 2, 0, width() - ringWidth);
        const QRectF ring = focusRingRect(QRectF(left, (height() - ringHeight) / 2, ringWidth, ringHeight),
                                          devicePixelRatioF());
        paintFocusRing(p, this, continuousRoundedRect(ring, ZorvRadius::sm));
    }
}

void paintCardSurface(QWidget* card, double radius) {
    QPainter p(card);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tokenColor(ZorvColorToken::surface, card));
    p.drawPath(continuousRoundedRect(QRectF(card->rect()), radius));
}

CardBorderOverlay::CardBorderOverlay(double radius, QWidget* card) : QWidget(card), radius_(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    card->installEventFilter(this);
    setGeometry(card->rect());
    raise();
}

void CardBorderOverlay::setBorder(ZorvColorToken token, double opacity, double width) {
    token_ = token;
    opacity_ = opacity;
    width_ = width;
    update();
}

bool CardBorderOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    return false;
}

void CardBorderOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double inset = width_ / 2;
    p.setPen(QPen(tokenColor(token_, this, opacity_), width_));
    p.setBrush(Qt::NoBrush);
    p.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_ - inset));
}

RefreshableListPage makeRefreshableListPage(QWidget* owner, const QString& title, const FontSpec& titleFont,
                                            const QString& titleIdentifier, const QString& refreshIdentifier,
                                            std::function<void()> onRefresh) {
    auto* page = new QVBoxLayout(owner);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* titleLabel = new ZorvLabel(title, titleFont, color(ZorvColorToken::textPrimary));
    titleLabel->setObjectName(titleIdentifier);
    header->addWidget(titleLabel, 1);
    auto* refresh = new HostActionButton("Refresh", "arrow.clockwise", refreshIdentifier);
    QObject::connect(refresh, &QToolButton::clicked, owner, std::move(onRefresh));
    header->addWidget(refresh);
    page->addLayout(header);
    auto* content = new QWidget(owner);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(6);
    page->addWidget(content);
    return {page, content, contentLayout};
}

}  // namespace zorv
