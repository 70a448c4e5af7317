#include "ZorvShared/Hosts/Views/HostRowView.hpp"

#include <chrono>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDeviceStatusDot.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/Hosts/HostPresentation.hpp"

namespace zorv {

HostRowView::HostRowView(Device device, HostTileStatus status, std::optional<std::string> snapshot,
                         std::function<void()> onConnect, std::function<void()> onFiles, QWidget* parent)
    : HoverRow(parent), device_(std::move(device)), status_(status) {
    setObjectName(toQString(HostPresentation::rowIdentifier(device_.id)));
    setMinimumHeight(62);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);

    dot_ = new ZorvDeviceStatusDot(status_.online, 12, color(ZorvColorToken::surface));
    row->addWidget(dot_);
    thumbnail_ = new HostPreviewPicture(device_.kind, 28, 1.0, 6, HostPreviewPicture::Corners::all);
    thumbnail_->setFixedSize(68, 42);
    thumbnail_->setSnapshot(snapshot);
    row->addWidget(thumbnail_);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    auto* name = new OneLineLabel(toQString(device_.name), toQFont(textFont(TextStyle::body, FontWeight::medium, true)),
                                  color(ZorvColorToken::textPrimary));
    name->setObjectName("name");
    badge_ = new ZorvStatusBadge("", ZorvStatusTone::neutral);
    title->addWidget(name, 1);
    title->addWidget(badge_);
    text->addLayout(title);
    subtitle_ = new OneLineLabel("", toQFont(ZorvTypography::metadata), color(ZorvColorToken::textSecondary));
    text->addWidget(subtitle_);
    row->addLayout(text, 1);
    row->addSpacing(8);

    auto* icons = new QHBoxLayout;
    icons->setSpacing(6);
    fileSharingIcon_ = new ZorvSymbolView("arrow.up.doc.on.clipboard", 12, color(ZorvColorToken::info));
    fileSharingIcon_->setAccessibleName("File sharing");
    fileSharingIcon_->setObjectName("icon.fileSharing");
    streamingIcon_ = new ZorvSymbolView("dot.radiowaves.left.and.right", 12, color(ZorvColorToken::success));
    streamingIcon_->setAccessibleName("Streaming");
    streamingIcon_->setObjectName("icon.streaming");
    icons->addWidget(fileSharingIcon_);
    icons->addWidget(streamingIcon_);
    row->addLayout(icons);

    connect_ = new HostActionButton("Connect", "play.fill", toQString(HostPresentation::rowConnectIdentifier(device_.id)));
    files_ = new HostActionButton("Files", "folder", toQString(HostPresentation::rowFilesIdentifier(device_.id)));
    for (HostActionButton* button : {connect_, files_}) {
        button->setAccessibleName(toQString(HostPresentation::rowActionAccessibilityLabel(button->title().toStdString(),
                                                                                      device_.name)));
        row->addWidget(button);
    }
    QObject::connect(connect_, &QToolButton::clicked, connect_, [onConnect = std::move(onConnect)] {
        if (onConnect) onConnect();
    });
    QObject::connect(files_, &QToolButton::clicked, files_, [onFiles = std::move(onFiles)] {
        if (onFiles) onFiles();
    });
    refresh();
}

HostRowView::HostRowView(Device device, HostTileStatus status, std::optional<std::string> snapshot,
                         std::function<void()> onTap, QWidget* parent)
    : HostRowView(std::move(device), status, std::move(snapshot), onTap, onTap, parent) {}

void HostRowView::setStatus(HostTileStatus status) {
    status_ = status;
    refresh();
}

void HostRowView::setSnapshot(std::optional<std::string> snapshot) { thumbnail_->setSnapshot(snapshot); }

void HostRowView::refresh() {
    const DeviceReachabilitySummary summary = status_.summary(device_.name, std::chrono::system_clock::now());
    dot_->setOnline(status_.online);
    badge_->setContent(toQString(summary.label), status_.reachabilityTone(), std::nullopt, std::nullopt);
    subtitle_->setText(toQString(HostPresentation::rowSubtitle(summary, device_.kind)));
    fileSharingIcon_->setVisible(status_.fileSharing);
    streamingIcon_->setVisible(status_.streaming);
    for (HostActionButton* button : {connect_, files_})
        button->setAccessibleDescription(
            toQString(HostPresentation::rowActionAccessibilityHint(button->title().toStdString(), summary)));
}

QString HostRowView::subtitle() const { return subtitle_->text(); }

QList<QWidget*> HostRowView::activityIcons() const {
    QList<QWidget*> out;
    for (QWidget* icon : {static_cast<QWidget*>(fileSharingIcon_), static_cast<QWidget*>(streamingIcon_)})
        if (!icon->isHidden()) out << icon;
    return out;
}

}  // namespace zorv
