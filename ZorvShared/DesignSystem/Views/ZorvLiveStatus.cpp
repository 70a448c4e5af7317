#include "ZorvShared/DesignSystem/Views/ZorvLiveStatus.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"

namespace zorv {

ZorvLiveStatusDot::ZorvLiveStatusDot(LiveConnectionState state, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ZorvLiveStatusDot"));
    const int side = static_cast<int>(ZorvControlSize::touchHeight);
    setFixedSize(side, side);
    setState(std::move(state));
}

void ZorvLiveStatusDot::setState(LiveConnectionState state) {
    state_ = std::move(state);
    setAccessibleName(QString::fromStdString(liveStatusAccessibilityLabel(state_)));
    setAccessibleDescription(toQString(liveStatusDetail(state_)));
    update();
}

void ZorvLiveStatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF dot(width() / 2.0 - 4, height() / 2.0 - 4, 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(toneColor(liveStatusTone(state_), this));
    p.drawEllipse(dot);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(tokenColor(ZorvColorToken::surface, this), 1.0));
    p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
}

ZorvLiveStatusIndicator::ZorvLiveStatusIndicator(LiveConnectionState state, std::function<void()> onSelect,
                                                 QWidget* parent)
    : QWidget(parent), state_(std::move(state)), onSelect_(std::move(onSelect)) {
    setObjectName(QStringLiteral("ZorvLiveStatusIndicator"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (onSelect_) pointingHandCursor(this);
    fade_ = new QVariantAnimation(this);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->setDuration(ZorvMotion::liveStatusMs);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (opacity_) opacity_->setOpacity(v.toDouble());
        if (outgoingOpacity_) outgoingOpacity_->setOpacity(1.0 - v.toDouble());
    });
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        // A finished fade leaves no effect behind: an opacity effect renders through an offscreen
        // buffer on every paint.
        if (content_) content_->setGraphicsEffect(nullptr);
        opacity_ = nullptr;
        dropOutgoing();
    });
    rebuild(false);
}

void ZorvLiveStatusIndicator::setState(LiveConnectionState state) {
    if (state == state_) return;
    state_ = std::move(state);
    const bool crossFade = !motion_.reduceMotion() && content_;
    rebuild(crossFade);
    if (!crossFade) return;  // the new content stands at once
    opacity_ = new QGraphicsOpacityEffect(content_);
    opacity_->setOpacity(0.0);
    content_->setGraphicsEffect(opacity_);
    fade_->start();
}

void ZorvLiveStatusIndicator::dropOutgoing() {
    outgoingOpacity_ = nullptr;
    if (!outgoing_) return;
    outgoing_->hide();
    outgoing_->deleteLater();
    outgoing_ = nullptr;
    setMinimumSize(0, 0);
}

void ZorvLiveStatusIndicator::rebuild(bool crossFade) {
    fade_->stop();
    opacity_ = nullptr;
    dropOutgoing();
    if (content_) {
        layout()->removeWidget(content_);
        if (crossFade) {
            // The old content stays where it stood, above the new one, until it has faded out; the
            // indicator keeps room for it meanwhile.
            outgoing_ = content_;
            outgoing_->setObjectName(QStringLiteral("ZorvSidebar.LiveStatus.outgoing"));
            outgoing_->setAttribute(Qt::WA_TransparentForMouseEvents);
            outgoingOpacity_ = new QGraphicsOpacityEffect(outgoing_);
            outgoingOpacity_->setOpacity(1.0);
            outgoing_->setGraphicsEffect(outgoingOpacity_);
            setMinimumSize(outgoing_->geometry().right() + 1, outgoing_->geometry().bottom() + 1);
        } else {
            content_->deleteLater();
            content_->hide();
        }
    }
    if (liveStatusIsConnected(state_)) {
        auto* dot = new ZorvLiveStatusDot(state_, this);
        dot->setFixedHeight(24);
        content_ = dot;
    } else {
        auto* badge = new ZorvStatusBadge(toQString(liveStatusLabel(state_)), liveStatusTone(state_),
                                          liveStatusSystemImage(state_),
                                          QString::fromStdString(liveStatusAccessibilityLabel(state_)), this);
        badge->setAccessibleDescription(toQString(liveStatusDetail(state_)));
        content_ = badge;
    }
    content_->setObjectName(QStringLiteral("ZorvSidebar.LiveStatus"));
    if (onSelect_) content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(content_);
    setToolTip(toQString(liveStatusDetail(state_)));
    content_->setToolTip(toolTip());
    if (outgoing_) outgoing_->raise();
    updateGeometry();
}

void ZorvLiveStatusIndicator::mouseReleaseEvent(QMouseEvent* event) {
    if (onSelect_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        onSelect_();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace zorv
