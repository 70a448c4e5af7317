#include "ZorvShared/Hosts/Views/HostDetailModePicker.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvChoiceButtons.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

namespace {

constexpr double kTrackRadius = 8;
constexpr double kSegmentRadius = 6;
constexpr int kSymbolSize = 14;
constexpr int kSymbolGap = 6;

// One segment: its symbol and title centred, in the accent colour on a tinted rounded background
// while chosen, in the secondary text colour otherwise. No chrome of the platform style.
class ModeSegment : public QToolButton {
public:
    ModeSegment(HostDetailMode mode, QWidget* parent) : QToolButton(parent), mode_(mode) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {kSymbolSize + kSymbolGap + metrics.horizontalAdvance(text()) + 2 * 12,
                std::max(26, metrics.height() + 10)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool chosen = isChecked();
        if (chosen) {
            p.setPen(Qt::NoPen);
            p.setBrush(tokenColor(ZorvColorToken::accent, this, 0.14));
            p.drawPath(continuousRoundedRect(QRectF(rect()), kSegmentRadius));
        }
        const QColor ink = tokenColor(chosen ? ZorvColorToken::accent : ZorvColorToken::textSecondary, this);
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(text());
        const int x = std::max(0, (width() - kSymbolSize - kSymbolGap - textWidth) / 2);
        p.drawPixmap(
            QPointF(x, (height() - kSymbolSize) / 2.0),
            symbolPixmap(HostDetailModes::systemImage(mode_), ink, kSymbolSize, devicePixelRatioF()));
        p.setPen(ink);
        p.setFont(font());
        p.drawText(QRect(x + kSymbolSize + kSymbolGap, 0, width(), height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus()) {
            p.setPen(QPen(tokenColor(ZorvColorToken::accent, this, 0.6), 1));
            p.setBrush(Qt::NoBrush);
            p.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kSegmentRadius));
        }
    }

private:
    HostDetailMode mode_;
};

}  // namespace

HostDetailModePicker::HostDetailModePicker(HostDetailMode selection, std::function<void(HostDetailMode)> onSelect,
                                           QWidget* parent)
    : QWidget(parent), selection_(selection), onSelect_(std::move(onSelect)) {
    setObjectName("host-detail-mode-picker");
    setAccessibleName("Mode");
    setMaximumWidth(320);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    // The segment checked by any means (a click, the keyboard, assistive technology's toggle action)
    // is the selection, and the caller hears of it.
    choice_ = new ZorvChoiceButtons(
        [this](int index) {
            selection_ = HostDetailModes::allCases[static_cast<std::size_t>(index)];
            if (onSelect_) onSelect_(selection_);
        },
        this);
    for (HostDetailMode mode : HostDetailModes::allCases) {
        auto* segment = new ModeSegment(mode, this);
        segment->setObjectName(toQString(HostDetailModes::rawValue(mode)));
        segment->setText(toQString(HostDetailModes::label(mode)));
        segment->setAccessibleName(toQString(HostDetailModes::label(mode)));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setFont(toQFont(textFont(TextStyle::footnote)));
        choice_->add(segment);
        row->addWidget(segment);
        segments_ << segment;
    }
    setSelection(selection);
}

void HostDetailModePicker::setSelection(HostDetailMode mode) {
    selection_ = mode;
    const auto& modes = HostDetailModes::allCases;
    const auto offered = std::find(modes.begin(), modes.end(), mode);
    // A mode the picker does not offer (edit) checks no segment.
    choice_->show(offered == modes.end() ? -1 : static_cast<int>(offered - modes.begin()));
}

void HostDetailModePicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(tokenColor(ZorvColorToken::stroke, this), 1));
    p.setBrush(tokenColor(ZorvColorToken::surface, this));
    p.drawPath(continuousRoundedRect(track, kTrackRadius));
}

}  // namespace zorv
