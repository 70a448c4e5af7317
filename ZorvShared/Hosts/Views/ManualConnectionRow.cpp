#include "ZorvShared/Hosts/Views/ManualConnectionRow.hpp"

#include <chrono>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/Hosts/ManualConnectionPresentation.hpp"

namespace zorv {

ManualConnectionRow::ManualConnectionRow(ConnectionProfile profile, bool needsDisambiguation,
                                         std::function<void()> onConnect, std::function<void(QMenu*)> moreMenu,
                                         QWidget* parent)
    : HoverRow(parent), profile_(std::move(profile)) {
    namespace ManualRowText = ManualConnectionPresentation;
    setObjectName(toQString(ManualRowText::rowIdentifier(profile_.id)));
    setAccessibleName(toQString(ManualRowText::accessibilityLabel(profile_)));
    setMinimumHeight(62);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);

    auto* thumb = new HostPreviewPicture(platformIdentityKind(profile_.kind), 28, 0.82, 6,
                                         HostPreviewPicture::Corners::all);
    thumb->setFixedSize(68, 42);
    thumb->setAccessibleName(QString());
    row->addWidget(thumb);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    auto* name = new OneLineLabel(toQString(profile_.name), toQFont(textFont(TextStyle::body, FontWeight::medium, true)),
                                  color(ZorvColorToken::textPrimary));
    name->setObjectName("name");
    title->addWidget(name, 1);
    kindBadge_ = new ZorvStatusBadge(toQString(cardBadgeLabel(profile_.kind)), ZorvStatusTone::neutral,
                                     systemImage(profile_.kind));
    kindBadge_->setObjectName("kind-badge");
    title->addWidget(kindBadge_);
    if (profile_.usesUnverifiedRDPCertificate()) {
        certBadge_ =
            new ZorvStatusBadge(toQString(ManualRowText::unverifiedCertLabel), ZorvStatusTone::warning,
                                SymbolName("exclamationmark.triangle.fill"));
        certBadge_->setObjectName("cert-badge");
        title->addWidget(certBadge_);
    }
    text->addLayout(title);
    subtitle_ = new OneLineLabel(toQString(ManualRowText::rowSubtitle(profile_, needsDisambiguation, std::chrono::system_clock::now())),
                                 toQFont(textFont(TextStyle::caption)), color(ZorvColorToken::textSecondary));
    text->addWidget(subtitle_);
    row->addLayout(text, 1);
    row->addStretch(0);

    connect_ = new HostActionButton("Connect", "play.fill", toQString(ManualRowText::rowConnectIdentifier(profile_.id)));
    connect_->setAccessibleName(toQString(ManualRowText::connectAccessibilityLabel(profile_)));
    connect_->setMinimumSize(44, 44);
    QObject::connect(connect_, &QToolButton::clicked, connect_, [onConnect = std::move(onConnect)] {
        if (onConnect) onConnect();
    });
    more_ = new HostActionButton("More", "ellipsis", toQString(ManualRowText::rowMoreIdentifier(profile_.id)));
    more_->setAccessibleName(toQString(ManualRowText::moreAccessibilityLabel(profile_)));
    more_->setMinimumSize(44, 44);
    more_->setMenuContent(std::move(moreMenu));
    row->addWidget(connect_);
    row->addWidget(more_);
}

QString ManualConnectionRow::subtitle() const { return subtitle_->text(); }

}  // namespace zorv
