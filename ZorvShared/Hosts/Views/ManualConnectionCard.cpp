#include "ZorvShared/Hosts/Views/ManualConnectionCard.hpp"

#include <chrono>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/Hosts/ManualConnectionPresentation.hpp"
#include "ZorvShared/Hosts/Views/HostViewSupport.hpp"

namespace zorv {

namespace {

constexpr double kManualCardRadius = 12;

// The band and title area: a plain button without chrome of its own.
class ManualCardTapArea : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

namespace ManualCardText = ManualConnectionPresentation;

ManualConnectionCard::ManualConnectionCard(ConnectionProfile profile, bool needsDisambiguation, double cardWidth,
                                           std::function<void()> onConnect, std::function<void(QMenu*)> moreMenu,
                                           QWidget* parent)
    : QWidget(parent), profile_(std::move(profile)), cardWidth_(ManualCardText::clampedCardWidth(cardWidth)) {
    setObjectName(toQString(ManualCardText::cardIdentifier(profile_.id)));
    setAccessibleName(toQString(ManualCardText::accessibilityLabel(profile_)));
    setAccessibleDescription(toQString(ManualCardText::cardHint));
    setProperty("accessibleValue", toQString(ManualCardText::accessibilityValue(profile_)));
    setFixedWidth(static_cast<int>(cardWidth_));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tapArea_ = new ManualCardTapArea(this);
    tapArea_->setObjectName("tap-area");
    tapArea_->setCursor(Qt::PointingHandCursor);
    auto* tapColumn = new QVBoxLayout(tapArea_);
    tapColumn->setContentsMargins(0, 0, 0, 0);
    tapColumn->setSpacing(0);
    auto* band = new HostPreviewPicture(platformIdentityKind(profile_.kind), 44, 0.82, kManualCardRadius,
                                        HostPreviewPicture::Corners::top);
    band->setAttribute(Qt::WA_TransparentForMouseEvents);
    band_ = band;
    band_->setFixedHeight(ManualCardText::previewBandHeight(cardWidth_));
    auto* overlay = new QVBoxLayout(band_);
    overlay->setContentsMargins(8, 8, 8, 8);
    auto* badges = new QHBoxLayout;
    kindBadge_ = new ZorvStatusBadge(toQString(cardBadgeLabel(profile_.kind)), ZorvStatusTone::neutral,
                                     systemImage(profile_.kind));
    kindBadge_->setObjectName("kind-badge");
    badges->addWidget(kindBadge_, 0, Qt::AlignTop);
    badges->addStretch(1);
    if (profile_.usesUnverifiedRDPCertificate()) {
        certBadge_ =
            new ZorvStatusBadge(toQString(ManualCardText::unverifiedCertLabel), ZorvStatusTone::warning,
                                SymbolName("exclamationmark.triangle.fill"));
        certBadge_->setObjectName("cert-badge");
        badges->addWidget(certBadge_, 0, Qt::AlignTop);
    }
    overlay->addLayout(badges);
    overlay->addStretch(1);
    tapColumn->addWidget(band_);

    auto* title = new QWidget;
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* titleLines = new QVBoxLayout(title);
    titleLines->setContentsMargins(10, 9, 10, 9);
    titleLines->setSpacing(3);
    auto* name = new OneLineLabel(toQString(profile_.name), toQFont(ZorvTypography::cardTitle),
                                  color(ZorvColorToken::textPrimary));
    name->setObjectName("name");
    subtitle_ = new OneLineLabel(
        toQString(ManualCardText::cardSubtitle(profile_, needsDisambiguation, std::chrono::system_clock::now())),
        toQFont(ZorvTypography::metadata), color(ZorvColorToken::textSecondary));
    titleLines->addWidget(name);
    titleLines->addWidget(subtitle_);
    tapColumn->addWidget(title);
    column->addWidget(tapArea_);
    QObject::connect(tapArea_, &QAbstractButton::clicked, tapArea_, [onConnect] {
        if (onConnect) onConnect();
    });

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 0, 16, 12);
    footer->setSpacing(8);
    connect_ = new HostActionButton("Connect", "play.fill", toQString(ManualCardText::cardConnectIdentifier(profile_.id)));
    connect_->setAccessibleName(toQString(ManualCardText::connectAccessibilityLabel(profile_)));
    connect_->setMinimumHeight(44);
    connect_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(connect_, &QToolButton::clicked, connect_, [onConnect] {
        if (onConnect) onConnect();
    });
    more_ = new HostActionButton("More", "ellipsis", toQString(ManualCardText::cardMoreIdentifier(profile_.id)));
    more_->setAccessibleName(toQString(ManualCardText::moreAccessibilityLabel(profile_)));
    more_->setMinimumHeight(44);
    more_->setMenuContent(std::move(moreMenu));
    footer->addWidget(connect_, 1);
    footer->addWidget(more_);
    column->addLayout(footer);

    border_ = new CardBorderOverlay(kManualCardRadius, this);
    border_->setBorder(ZorvColorToken::stroke, 1.0, 1.0);
}

int ManualConnectionCard::bandHeight() const { return band_->height() > 0 ? band_->height() : band_->minimumHeight(); }

QString ManualConnectionCard::subtitle() const { return subtitle_->text(); }

void ManualConnectionCard::paintEvent(QPaintEvent*) {
    paintCardSurface(this, kManualCardRadius);
}

}  // namespace zorv
