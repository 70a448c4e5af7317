#include "ZorvShared/DesignSystem/Views/ZorvLiveStatus.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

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
    rebuild();
}

void ZorvLiveStatusIndicator::setState(LiveConnectionState state) {
    if (state == state_) return;
    state_ = std::move(state);
    rebuild();
}

void ZorvLiveStatusIndicator::rebuild() {
    // Changes are shown at once: the toolkit does not animate the switch between dot and badge.
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
        content_->hide();
    }
    if (liveStatusIsConnected(state_)) {
        auto* dot = new ZorvLiveStatusDot(state_, this);
        dot->setFixedHeight(24);
        content_ = dot;
    } else {
        auto* badge = new ZorvStatusBadge(toQString(liveStatusLabel(state_)), liveStatusTone(state_),
                                          toQString(liveStatusSystemImage(state_)),
                                          QString::fromStdString(liveStatusAccessibilityLabel(state_)), this);
        badge->setAccessibleDescription(toQString(liveStatusDetail(state_)));
        content_ = badge;
    }
    content_->setObjectName(QStringLiteral("ZorvSidebar.LiveStatus"));
    if (onSelect_) content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(content_);
    setToolTip(toQString(liveStatusDetail(state_)));
    content_->setToolTip(toolTip());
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
