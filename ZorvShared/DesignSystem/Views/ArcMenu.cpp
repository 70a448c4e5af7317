#include "ZorvShared/DesignSystem/Views/ArcMenu.hpp"

#include <optional>

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVariantAnimation>
#include <QWidget>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

using namespace ArcMenuMetrics;

namespace {

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
}
QColor grey(double level, double alpha) {
    return QColor::fromRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level),
                            static_cast<float>(alpha));
}
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// A menu row: icon disc, title, optional accessory symbol.
class RowButton : public QAbstractButton {
public:
    RowButton(SymbolName icon, QString title, QColor disc, std::optional<SymbolName> accessory, QString value,
              QWidget* parent)
        : QAbstractButton(parent), icon_(icon), disc_(disc), accessory_(accessory) {
        setText(title);
        setAccessibleName(title);
        setAccessibleDescription(value);
        setFixedSize(static_cast<int>(rowWidth), static_cast<int>(rowHeight));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        double x = 6;
        const QRectF disc(x, (height() - 30) / 2.0, 30, 30);
        p.setPen(Qt::NoPen);
        p.setBrush(disc_);
        p.drawEllipse(disc);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(Qt::white, 0.22), 1));
        p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
        p.drawPixmap(QPointF(disc.center().x() - 7, disc.center().y() - 7),
                     symbolPixmap(icon_, Qt::white, 14, devicePixelRatioF()));
        x += 30 + 10;
        double right = width() - 6;
        if (accessory_) {
            p.drawPixmap(QPointF(right - 10, (height() - 10) / 2.0),
                         symbolPixmap(*accessory_, withAlpha(Qt::white, 0.6), 10, devicePixelRatioF()));
            right -= 10 + 10;
        }
        p.setPen(Qt::white);
        const QFont f = systemFont(pointSize(TextStyle::subheadline) + 1, FontWeight::medium);
        p.setFont(f);
        p.drawText(QRectF(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(f).elidedText(text(), Qt::ElideRight, static_cast<int>(right - x)));
    }

private:
    SymbolName icon_;
    QColor disc_;
    std::optional<SymbolName> accessory_;
};

}  // namespace

// The layer under an open pill: catches taps outside it and draws the pill.
class ArcMenu::Backdrop : public QWidget {
public:
    Backdrop(ArcMenu* menu, QWidget* parent) : QWidget(parent), menu_(menu) {
        setObjectName(QStringLiteral("arc-menu.backdrop"));
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), withAlpha(Qt::black, 0.001));
        const ArcRect r = menu_->drawnPill();
        const QRectF pill(r.x, r.y, r.width, r.height);
        // A soft shadow below the pill.
        for (int i = 0; i < 6; ++i) {
            const double spread = 3.0 * i;
            p.fillPath(continuousRoundedRect(pill.translated(0, 6).adjusted(-spread, -spread, spread, spread),
                                             22 + spread),
                       withAlpha(Qt::black, 0.5 / 8));
        }
        p.fillPath(continuousRoundedRect(pill, 22), grey(0.08, 0.92));
        p.setPen(QPen(withAlpha(Qt::white, 0.14), 1));
        p.drawPath(continuousRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 21.5));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) menu_->tapOutside();
    }

private:
    ArcMenu* menu_;
};

// The round button, which also carries the drag.
class ArcMenu::Anchor : public QWidget {
public:
    Anchor(ArcMenu* menu, QWidget* parent) : QWidget(parent), menu_(menu) {
        setObjectName(QStringLiteral("arc-menu.anchor"));
        setFixedSize(static_cast<int>(buttonSize) + 16,
                     static_cast<int>(buttonSize) + 16);  // room for the shadow
        setAttribute(Qt::WA_TranslucentBackground);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(width() / 2.0, height() / 2.0);
        const QRectF circle(c.x() - buttonSize / 2, c.y() - buttonSize / 2, buttonSize, buttonSize);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::black, 0.4 / 6));
        for (int i = 0; i < 4; ++i)
            p.drawEllipse(circle.translated(0, 4).adjusted(-2.0 * i, -2.0 * i, 2.0 * i, 2.0 * i));
        const double turn = menu_->turn_;
        p.setBrush(withAlpha(menu_->tint_, 0.78 + (0.95 - 0.78) * std::clamp(turn, 0.0, 1.0)));
        p.drawEllipse(circle);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(Qt::white, 0.25), 1));
        p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        p.translate(c);
        p.rotate(90 * turn);
        // The wand gives way to the close mark as the button turns.
        const int s = 20;
        const double open = std::clamp(turn, 0.0, 1.0);
        p.setOpacity(1.0 - open);
        p.drawPixmap(QPointF(-s / 2.0, -s / 2.0),
                     symbolPixmap("wand.and.stars", Qt::white, s, devicePixelRatioF()));
        p.setOpacity(open);
        p.drawPixmap(QPointF(-s / 2.0, -s / 2.0), symbolPixmap("xmark", Qt::white, s, devicePixelRatioF()));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        pressAt_ = e->globalPosition();
        dragging_ = false;
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!pressAt_) return;
        const QPointF t = e->globalPosition() - *pressAt_;
        if (!dragging_ && std::hypot(t.x(), t.y()) < 6) return;
        dragging_ = true;
        menu_->drag(t);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !pressAt_) return;
        pressAt_.reset();
        if (dragging_)
            menu_->endDrag();
        else
            menu_->tapAnchor();
        dragging_ = false;
    }

private:
    ArcMenu* menu_;
    std::optional<QPointF> pressAt_;
    bool dragging_ = false;
};

// "Controls", shown beside the button until the menu is first opened; it takes no input.
class ArcMenu::Hint : public QWidget {
public:
    explicit Hint(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("arc-menu.hint"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        font_ = systemFont(pointSize(TextStyle::caption), FontWeight::semibold);
        text_ = tr("Controls");
        const QFontMetrics fm(font_);
        setFixedSize(fm.horizontalAdvance(text_) + 20, fm.height() + 12);
    }
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(withAlpha(Qt::white, 0.14), 1));
        p.setBrush(grey(0.08, 0.86));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(Qt::white);
        p.setFont(font_);
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QFont font_;
    QString text_;
};

// Draws what it is set on faded and grown from a tenth of its size about its edge nearest the
// button, as far as the spring has brought it: the open layer (pill and rows) about the pill's
// edge while the menu opens or closes, one row about its own edge while a level change brings it
// in (or, for a row of the old level, takes it out; the old rows are gone before the new appear).
class ArcMenu::PopEffect : public QGraphicsEffect {
public:
    enum class Role { layer, enteringRow, leavingRow };
    PopEffect(ArcMenu* menu, Role role) : menu_(menu), role_(role) {}

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap pm = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        const bool upward = menu_->shownUpward_;
        double a = menu_->appear_;
        QPointF pivot;
        if (role_ == Role::layer) {
            const ArcRect& r = menu_->shownPill_;
            pivot = QPointF(r.x + r.width / 2, upward ? r.y + r.height : r.y);
        } else {
            // One level at a time: the old rows leave in the first half of the change and the new
            // ones come in during the second, so the two never stand over each other as
            // unreadable text.
            a = role_ == Role::enteringRow ? 2.0 * menu_->level_ - 1.0 : 1.0 - 2.0 * menu_->level_;
            if (a <= 0) return;
            const QRectF r(offset, QSizeF(pm.size()) / pm.devicePixelRatio());
            pivot = QPointF(r.center().x(), upward ? r.bottom() : r.top());
        }
        const double scale = std::max(0.0, 0.1 + 0.9 * a);
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setOpacity(std::clamp(a, 0.0, 1.0));
        painter->translate(pivot);
        painter->scale(scale, scale);
        painter->translate(-pivot);
        painter->drawPixmap(offset, pm);
        painter->restore();
    }

private:
    ArcMenu* menu_;
    Role role_;
};

ArcMenu::ArcMenu(QWidget* container, std::vector<ArcMenuItem> items, QColor tint)
    : QObject(container), container_(container), state_(std::move(items)), tint_(tint) {
    backdrop_ = new Backdrop(this, container);
    backdrop_->hide();
    hint_ = new Hint(container);
    anchor_ = new Anchor(this, container);
    anchor_->setAccessibleName(tr("Open session menu"));
    spring_ = new QVariantAnimation(this);
    spring_->setDuration(ZorvMotion::springMs());
    spring_->setEasingCurve(ZorvMotion::springCurve());
    connect(spring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        appear_ = v.toDouble();
        if (springTurns_) turn_ = state_.expanded() ? appear_ : std::min(turn_, appear_);
        if (backdrop_) backdrop_->update();
        if (anchor_) anchor_->update();
        if (hintLeaving_ && hint_)
            if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(hint_->graphicsEffect()))
                fade->setOpacity(std::clamp(1.0 - appear_, 0.0, 1.0));
    });
    connect(spring_, &QVariantAnimation::finished, this, [this] { springFinished(); });
    levelSpring_ = new QVariantAnimation(this);
    levelSpring_->setDuration(ZorvMotion::springMs());
    levelSpring_->setEasingCurve(ZorvMotion::springCurve());
    levelSpring_->setStartValue(0.0);
    levelSpring_->setEndValue(1.0);
    connect(levelSpring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        level_ = v.toDouble();
        if (backdrop_) backdrop_->update();
        for (auto* rows : {&rows_, &leavingRows_})
            for (auto& r : *rows)
                if (r) r->update();
    });
    connect(levelSpring_, &QVariantAnimation::finished, this, [this] { finishLevelChange(); });
    container->installEventFilter(this);
    if (container->width() > 0 && container->height() > 0) {
        state_.appeared(containerSize());
        sized_ = true;
    }
    sync();
}

ArcMenu::~ArcMenu() {
    if (container_) container_->removeEventFilter(this);
    delete backdrop_.data();
    delete anchor_.data();
    delete hint_.data();
}

QWidget* ArcMenu::anchorButton() const {
    return anchor_;
}
QWidget* ArcMenu::hint() const {
    return hint_;
}
QWidget* ArcMenu::backdrop() const {
    return backdrop_;
}

ArcRect ArcMenu::drawnPill() const {
    if (levelSpring_->state() == QAbstractAnimation::Stopped) return shownPill_;
    const auto mix = [&](double from, double to) { return from + (to - from) * level_; };
    return {mix(fromPill_.x, shownPill_.x), mix(fromPill_.y, shownPill_.y),
            mix(fromPill_.width, shownPill_.width), mix(fromPill_.height, shownPill_.height)};
}

std::vector<QAbstractButton*> ArcMenu::leavingRowButtons() const {
    std::vector<QAbstractButton*> out;
    for (const auto& r : leavingRows_)
        if (r) out.push_back(r);
    return out;
}

std::vector<QAbstractButton*> ArcMenu::rowButtons() const {
    std::vector<QAbstractButton*> out;
    for (const auto& r : rows_)
        if (r) out.push_back(r);
    return out;
}

void ArcMenu::setItems(std::vector<ArcMenuItem> items) {
    state_.setItems(std::move(items));
}

ArcSize ArcMenu::containerSize() const {
    return container_
               ? ArcSize{static_cast<double>(container_->width()), static_cast<double>(container_->height())}
               : ArcSize{};
}

bool ArcMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == container_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        if (!sized_ && container_->width() > 0 && container_->height() > 0) {
            state_.appeared(containerSize());
            sized_ = true;
        } else if (event->type() == QEvent::Resize) {
            state_.containerResized(containerSize());
        }
        sync();
    }
    return QObject::eventFilter(watched, event);
}

void ArcMenu::tapAnchor() {
    state_.tapAnchor();
    sync();
}
void ArcMenu::tapOutside() {
    state_.tapOutside();
    sync();
}
void ArcMenu::tapRow(std::size_t index) {
    state_.tapItem(index);
    rowsStale_ = true;  // a toggle redraws its disc and value
    sync();
}
void ArcMenu::tapBack() {
    state_.tapBack();
    sync();
}
void ArcMenu::drag(QPointF t) {
    state_.dragChanged({t.x(), t.y()}, containerSize());
    sync();
}
void ArcMenu::endDrag() {
    state_.dragEnded();
    sync();
}

void ArcMenu::startSpring(double appearFrom, double appearTo, bool turns) {
    spring_->stop();
    springTurns_ = turns;
    if (!backdrop_->graphicsEffect())
        backdrop_->setGraphicsEffect(new PopEffect(this, PopEffect::Role::layer));
    spring_->setStartValue(appearFrom);
    spring_->setEndValue(appearTo);
    spring_->start();
}

void ArcMenu::springFinished() {
    // The effect draws through an offscreen copy: drop it once the layer stands still.
    backdrop_->setGraphicsEffect(nullptr);
    turn_ = state_.expanded() ? 1.0 : 0.0;
    if (hintLeaving_) {
        hintLeaving_ = false;
        hint_->setGraphicsEffect(nullptr);
        hint_->hide();
    }
    if (leaving_) {
        leaving_ = false;
        backdrop_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        rebuildRows();
        backdrop_->hide();
    }
    anchor_->update();
}

void ArcMenu::startLevelChange() {
    finishLevelChange();
    fromPill_ = shownPill_;
    // The old level's rows stay where they stood, out of reach of input, until they have left.
    leavingRows_ = std::move(rows_);
    rows_.clear();
    for (auto& r : leavingRows_) {
        if (!r) continue;
        r->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        r->setGraphicsEffect(new PopEffect(this, PopEffect::Role::leavingRow));
    }
    rebuildRows();
    for (auto& r : rows_) r->setGraphicsEffect(new PopEffect(this, PopEffect::Role::enteringRow));
    level_ = 0;
    levelSpring_->start();
}

void ArcMenu::finishLevelChange() {
    levelSpring_->stop();
    level_ = 1;
    for (auto& r : leavingRows_) {
        if (!r) continue;
        r->hide();
        r->deleteLater();
    }
    leavingRows_.clear();
    // The effects draw through offscreen copies: drop them once the rows stand still.
    for (auto& r : rows_)
        if (r) r->setGraphicsEffect(nullptr);
    if (backdrop_) backdrop_->update();
}

void ArcMenu::rebuildRows() {
    // The row being clicked may be the sender of the signal that got here: delete later.
    for (auto& r : rows_) {
        if (!r) continue;
        r->hide();
        r->deleteLater();
    }
    rows_.clear();
    if (!state_.expanded()) return;
    const auto& items = state_.current();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ArcMenuItem& item = items[i];
        QColor disc = withAlpha(tint_, 0.82);
        std::optional<SymbolName> accessory;
        QString value;
        if (const auto* t = std::get_if<ArcMenuItem::Toggle>(&item.kind)) {
            const bool on = t->isOn ? t->isOn() : false;
            disc = on ? withAlpha(QColor(0x34, 0xC7, 0x59), 0.95) : withAlpha(tint_, 0.42);
            if (on) accessory = SymbolName("checkmark");
            value = on ? tr("On") : tr("Off");
        } else if (std::holds_alternative<ArcMenuItem::Submenu>(item.kind)) {
            accessory = SymbolName("chevron.right");
        }
        auto* row = new RowButton(item.systemImage, qs(item.title), disc, accessory, value, backdrop_);
        row->setObjectName(qs(arcMenuItemAccessibilityIdentifier(item)));
        connect(row, &QAbstractButton::clicked, this, [this, i] { tapRow(i); });
        rows_.emplace_back(row);
    }
    if (state_.inSubmenu()) {
        auto* back = new RowButton("chevron.backward", QStringLiteral("Back"), withAlpha(Qt::white, 0.16),
                                   std::nullopt, QString(), backdrop_);
        back->setObjectName(QStringLiteral("arc-menu.item.back"));
        connect(back, &QAbstractButton::clicked, this, [this] { tapBack(); });
        rows_.emplace_back(back);
    }
}

void ArcMenu::sync() {
    if (!container_) return;
    const ArcSize size = containerSize();
    const ArcPoint a = state_.anchor(size);
    anchor_->move(static_cast<int>(std::lround(a.x - anchor_->width() / 2.0)),
                  static_cast<int>(std::lround(a.y - anchor_->height() / 2.0)));
    anchor_->setAccessibleName(state_.expanded() ? tr("Close session menu") : tr("Open session menu"));
    anchor_->update();

    const bool reduce = motion_.reduceMotion();
    const bool showHint = !state_.expanded() && !state_.hasOpened();
    if (!showHint && hint_->isVisible() && !hintLeaving_ && !reduce) {
        hintLeaving_ = true;  // fades with the opening spring and hides when it ends
        hint_->setGraphicsEffect(new QGraphicsOpacityEffect(hint_));
    }
    if (!hintLeaving_) hint_->setVisible(showHint);
    if (showHint) {
        const ArcPoint h = arcMenuHintCenter(a, size);
        hint_->move(static_cast<int>(std::lround(h.x - hint_->width() / 2.0)),
                    static_cast<int>(std::lround(h.y - hint_->height() / 2.0)));
    }

    const bool opening = state_.expanded() && (!shownExpanded_ || leaving_);
    const bool closing = !state_.expanded() && shownExpanded_;
    const bool levelChanged =
        state_.expanded() && shownExpanded_ && !leaving_ && state_.levelCount() != shownLevels_;
    if (opening || closing) finishLevelChange();
    if (closing && !reduce) {
        // Keep the rows where they are until they have faded out; they take no input meanwhile.
        leaving_ = true;
        shownExpanded_ = false;
        backdrop_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        startSpring(appear_, 0.0, true);
    } else if (!leaving_ || state_.expanded()) {
        if (opening || closing || levelChanged || rowsStale_ ||
            rows_.size() !=
                (state_.expanded() ? state_.current().size() + (state_.inSubmenu() ? 1 : 0) : 0)) {
            if (leaving_) {
                leaving_ = false;
                backdrop_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            }
            rowsStale_ = false;
            if (levelChanged && !reduce)
                startLevelChange();
            else
                rebuildRows();
            shownExpanded_ = state_.expanded();
            shownLevels_ = state_.levelCount();
            if (opening) {
                if (reduce) {
                    spring_->stop();
                    appear_ = 1.0;
                    turn_ = 1.0;
                } else {
                    startSpring(appear_, 1.0, true);
                }
            } else if (closing) {
                spring_->stop();
                appear_ = 0.0;
                turn_ = 0.0;
            }
        }
    }
    backdrop_->setGeometry(0, 0, container_->width(), container_->height());
    backdrop_->setVisible(state_.expanded() || leaving_);
    if (state_.expanded()) {
        const auto l = state_.layout(size);
        shownPill_ = l.pillRect;
        shownUpward_ = l.opensUpward;
        std::size_t i = 0;
        for (; i < l.itemPoints.size() && i < rows_.size(); ++i)
            rows_[i]->move(static_cast<int>(std::lround(l.itemPoints[i].x - rowWidth / 2)),
                           static_cast<int>(std::lround(l.itemPoints[i].y - rowHeight / 2)));
        if (l.backPoint && !rows_.empty())
            rows_.back()->move(static_cast<int>(std::lround(l.backPoint->x - rowWidth / 2)),
                               static_cast<int>(std::lround(l.backPoint->y - rowHeight / 2)));
        for (auto& r : rows_) r->show();
    }
    if (backdrop_->isVisible()) {
        backdrop_->raise();
        backdrop_->update();
    }
    hint_->raise();
    anchor_->raise();
}

}  // namespace zorv
