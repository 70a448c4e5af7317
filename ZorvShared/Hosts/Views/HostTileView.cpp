#include "ZorvShared/Hosts/Views/HostTileView.hpp"

#include <chrono>

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDeviceStatusDot.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"
#include "ZorvShared/Hosts/Views/HostViewSupport.hpp"

namespace zorv {

namespace {
constexpr int kTileBandHeight = 104;
constexpr double kTileRadius = 12;
constexpr int kChipSymbolSize = 11;
constexpr int kChipPadding = 5;
}  // namespace

HostActivityChip::HostActivityChip(SymbolName symbol, ZorvStatusTone tone, const QString& accessibleLabel,
                                   QWidget* parent)
    : QWidget(parent), symbol_(symbol), tone_(tone) {
    setAccessibleName(accessibleLabel);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kChipSymbolSize + 2 * kChipPadding, kChipSymbolSize + 2 * kChipPadding);
}

void HostActivityChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toneColor(tone_, this, 0.92));
    p.drawEllipse(QRectF(rect()));
    p.drawPixmap(QPointF(kChipPadding, kChipPadding),
                 symbolPixmap(symbol_, Qt::white, kChipSymbolSize, devicePixelRatioF()));
}

HostTileView::HostTileView(Device device, HostTileStatus status, std::optional<std::string> snapshot,
                           double cardWidth, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent),
      device_(std::move(device)),
      status_(status),
      cardWidth_(HostPresentation::clampedCardWidth(cardWidth)),
      onTap_(std::move(onTap)) {
    setObjectName(toQString(HostPresentation::tileIdentifier(device_.id)));
    setAccessibleName(toQString(device_.name));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_) onTap_();
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    preview_ =
        new HostPreviewPicture(device_.kind, 44, 0.82, kTileRadius, HostPreviewPicture::Corners::top, this);
    preview_->setFixedHeight(kTileBandHeight);
    preview_->setSnapshot(snapshot);
    auto* band = new QVBoxLayout(preview_);
    band->setContentsMargins(8, 8, 8, 8);
    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    dot_ = new ZorvDeviceStatusDot(status_.online, 12, color(ZorvColorToken::surface));
    auto* dotFrame = new QWidget;
    auto* dotPad = new QHBoxLayout(dotFrame);
    dotPad->setContentsMargins(4, 4, 4, 4);
    dotPad->addWidget(dot_);
    top->addWidget(dotFrame, 0, Qt::AlignTop);
    top->addStretch(1);
    streamingChip_ = new HostActivityChip("dot.radiowaves.left.and.right", ZorvStatusTone::success, "Streaming");
    streamingChip_->setObjectName("chip.streaming");
    fileSharingChip_ = new HostActivityChip("arrow.up.doc.on.clipboard", ZorvStatusTone::info, "File sharing");
    fileSharingChip_->setObjectName("chip.fileSharing");
    top->addWidget(streamingChip_, 0, Qt::AlignTop);
    top->addWidget(fileSharingChip_, 0, Qt::AlignTop);
    band->addLayout(top);
    band->addStretch(1);
    column->addWidget(preview_);

    auto* footer = new QWidget(this);
    auto* lines = new QVBoxLayout(footer);
    lines->setContentsMargins(10, 7, 10, 7);
    lines->setSpacing(3);
    auto* name = new OneLineLabel(toQString(device_.name), systemFont(14, FontWeight::semibold),
                                  color(ZorvColorToken::textPrimary));
    name->setObjectName("name");
    caption_ = new OneLineLabel(toQString(HostPresentation::tileCaption(device_)), systemFont(12, FontWeight::regular),
                                color(ZorvColorToken::textSecondary));
    lines->addWidget(name);
    lines->addWidget(caption_);
    statusLine_ = new QBoxLayout(QBoxLayout::LeftToRight);
    statusLine_->setSpacing(6);
    badge_ = new ZorvStatusBadge("", ZorvStatusTone::neutral);
    detail_ = new OneLineLabel("", systemFont(12, FontWeight::regular), color(ZorvColorToken::textSecondary));
    statusLine_->addWidget(badge_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    statusLine_->addWidget(detail_, 1);
    lines->addLayout(statusLine_);
    column->addWidget(footer);

    border_ = new CardBorderOverlay(kTileRadius, this);
    refresh();
}

void HostTileView::setStatus(HostTileStatus status) {
    status_ = status;
    refresh();
}

void HostTileView::setSnapshot(std::optional<std::string> snapshot) { preview_->setSnapshot(snapshot); }

void HostTileView::refresh() {
    const DeviceReachabilitySummary summary = status_.summary(device_.name, std::chrono::system_clock::now());
    setAccessibleDescription(toQString(summary.accessibilityHint));
    dot_->setOnline(status_.online);
    streamingChip_->setVisible(status_.streaming);
    fileSharingChip_->setVisible(status_.fileSharing);
    badge_->setContent(toQString(summary.label), status_.reachabilityTone(), std::nullopt, std::nullopt);
    detail_->setText(toQString(summary.detail));
    arrangeStatusLine();
    if (status_.canStartSession()) border_->setBorder(ZorvColorToken::success, 0.45, 1.5);
    else border_->setBorder(ZorvColorToken::stroke, 1.0, 1.0);
}

QList<QWidget*> HostTileView::chips() const {
    QList<QWidget*> out;
    for (QWidget* chip : {static_cast<QWidget*>(streamingChip_), static_cast<QWidget*>(fileSharingChip_)})
        if (!chip->isHidden()) out << chip;
    return out;
}

QString HostTileView::caption() const { return caption_->text(); }
QString HostTileView::detail() const { return detail_->text(); }

QSize HostTileView::sizeHint() const {
    return {static_cast<int>(cardWidth_), layout() ? layout()->sizeHint().height() : kTileBandHeight};
}

void HostTileView::arrangeStatusLine() {
    // The footer's 10-point insets on both sides, the 6-point gap between badge and detail.
    const int room = (width() > 0 ? width() : static_cast<int>(cardWidth_)) - 2 * 10;
    const bool fits = badge_->sizeHint().width() + 6 + detail_->sizeHint().width() <= room;
    const auto direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (statusLine_->direction() == direction) return;
    statusLine_->setDirection(direction);
    statusLine_->setSpacing(fits ? 6 : 3);
    updateGeometry();
}

void HostTileView::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    arrangeStatusLine();
}

void HostTileView::paintEvent(QPaintEvent*) {
    paintCardSurface(this, kTileRadius);
}

}  // namespace zorv
