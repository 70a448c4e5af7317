#include "ZorvShared/Hosts/Views/HostDetailModePicker.hpp"

#include <QHBoxLayout>
#include <QToolButton>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

HostDetailModePicker::HostDetailModePicker(HostDetailMode selection, std::function<void(HostDetailMode)> onSelect,
                                           QWidget* parent)
    : QWidget(parent), selection_(selection), onSelect_(std::move(onSelect)) {
    setObjectName("host-detail-mode-picker");
    setAccessibleName("Mode");
    setMaximumWidth(320);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (HostDetailMode mode : HostDetailModes::allCases) {
        auto* segment = new QToolButton(this);
        segment->setObjectName(toQString(HostDetailModes::rawValue(mode)));
        segment->setText(toQString(HostDetailModes::label(mode)));
        segment->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setFont(toQFont(textFont(TextStyle::footnote)));
        connect(segment, &QToolButton::clicked, this, [this, mode] {
            setSelection(mode);
            if (onSelect_) onSelect_(mode);
        });
        row->addWidget(segment);
        segments_ << segment;
    }
    setSelection(selection);
}

void HostDetailModePicker::setSelection(HostDetailMode mode) {
    selection_ = mode;
    for (int i = 0; i < segments_.size(); ++i) {
        const HostDetailMode segmentMode = HostDetailModes::allCases[static_cast<std::size_t>(i)];
        segments_[i]->setChecked(segmentMode == mode);
        segments_[i]->setIcon(symbolIcon(
            HostDetailModes::systemImage(segmentMode),
            tokenColor(segmentMode == mode ? ZorvColorToken::accent : ZorvColorToken::textSecondary, this),
            14));
    }
}

}  // namespace zorv
