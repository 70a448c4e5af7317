#include "ZorvShared/DesignSystem/Views/ZorvDesignFoundationExamples.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "ZorvShared/API/ConnectionRecoveryMessage.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDestructiveConfirmation.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDeviceRows.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvEmptyState.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvFormField.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPlainButton.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/Hosts/HostTileStatus.hpp"
#include "ZorvShared/Hosts/Views/HostRowView.hpp"
#include "ZorvShared/Hosts/Views/HostTileView.hpp"

namespace zorv {

namespace {

// The scroll content, drawn on the canvas colour.
class Canvas : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), tokenColor(ZorvColorToken::canvas, this));
    }
};

RecoveryPanelMessage sampleRecoveryMessage() {
    const std::string host = ZorvDesignFoundationExamples::sampleHostName().toStdString();
    const auto m = ConnectionRecoveryMessage::webRTCFailed(true, host);
    return RecoveryPanelMessage{m.title(), m.detail(), m.recoveryAction()};
}

// Online, seen two minutes ago, subscribed to pushes, streaming, sharing files, trusted.
HostTileStatus sampleStatus() {
    return HostTileStatus(true, std::chrono::system_clock::now() - std::chrono::seconds(120), true, true,
                          true, DeviceTrustStatus::trusted);
}

}  // namespace

Device ZorvDesignFoundationExamples::sampleHost() {
    const auto now = std::chrono::system_clock::now();
    Device d;
    d.id = "sample-host";
    d.userId = "sample-user";
    d.kind = DeviceKind::hostMac;
    d.name = sampleHostName().toStdString();
    d.modelIdentifier = "Mac15,9";
    d.publicKey = "sample";
    d.online = true;
    d.lastSeenAt = now - std::chrono::seconds(120);
    d.trustStatus = DeviceTrustStatus::trusted;
    d.trustedAt = now - std::chrono::seconds(86'400);
    return d;
}

QString ZorvDesignFoundationExamples::sampleHostName() {
    return QStringLiteral("Studio Mac mini");
}
QString ZorvDesignFoundationExamples::sampleClientName() {
    return QStringLiteral("Maya's MacBook Pro");
}

ZorvDesignFoundationExamples::ZorvDesignFoundationExamples(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("ZorvDesignFoundationExamples"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* canvas = new Canvas;
    canvas->setObjectName(QStringLiteral("ZorvDesignFoundationExamples.content"));
    auto* column = new QVBoxLayout(canvas);
    const int pad = static_cast<int>(ZorvSpacing::lg);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(static_cast<int>(ZorvSpacing::lg));

    auto* title = new ZorvLabel(tr("Design foundations"), ZorvTypography::appTitle,
                                color(ZorvColorToken::textPrimary), canvas);
    title->setObjectName(QStringLiteral("ZorvDesignFoundationExamples.title"));
    column->addWidget(title);

    auto* badges = new QHBoxLayout;
    badges->setSpacing(8);
    const std::pair<const char*, ZorvStatusTone> samples[] = {{"Online", ZorvStatusTone::success},
                                                              {"Needs setup", ZorvStatusTone::warning},
                                                              {"Blocked", ZorvStatusTone::danger},
                                                              {"Offline", ZorvStatusTone::offline}};
    for (const auto& [label, tone] : samples) {
        auto* badge = new ZorvStatusBadge(QString::fromUtf8(label), tone, std::nullopt, std::nullopt, canvas);
        badge->setObjectName(
            QStringLiteral("ZorvDesignFoundationExamples.badge.%1").arg(QString::fromUtf8(label)));
        badges->addWidget(badge);
    }
    badges->addStretch(1);
    column->addLayout(badges);

    auto* tile = new HostTileView(
        sampleHost(), sampleStatus(), std::nullopt, 248, [] {}, canvas);
    tile->setObjectName(QStringLiteral("ZorvDesignFoundationExamples.hostTile"));
    column->addWidget(tile, 0, Qt::AlignLeft);
    auto* row = new HostRowView(sampleHost(), sampleStatus(), std::nullopt, std::function<void()>([] {}),
                                std::function<void()>([] {}), canvas);
    row->setObjectName(QStringLiteral("ZorvDesignFoundationExamples.hostRow"));
    column->addWidget(row);

    column->addWidget(
        new ZorvEmptyState("display", QStringLiteral("No hosts yet"),
                           QStringLiteral("Install ") + toQString(ZorvProductCopy::hostAppName) +
                               QStringLiteral(" or add a manual connection to start remote access."),
                           nullptr, nullptr, canvas));

    auto* panel = new ZorvRecoveryPanel(
        sampleRecoveryMessage(), ZorvStatusTone::warning,
        QStringLiteral("Likely cause: firewall, VPN, or local network isolation."), canvas);
    column->addWidget(panel);

    auto* revoke = new ZorvPlainButton(tr("Revoke"), ZorvPlainButton::Role::destructive);
    revoke->setObjectName(QStringLiteral("ZorvDesignFoundationExamples.revoke"));
    column->addWidget(new ZorvTrustDeviceRow("laptopcomputer", sampleClientName(),
                                             QStringLiteral("Mac client - seen 2m ago"),
                                             QStringLiteral("Trusted"), ZorvStatusTone::success,
                                             QStringLiteral("Active session"), revoke, canvas));

    auto* openSettings = new ZorvPlainButton(tr("Open Settings"));
    openSettings->setObjectName(QStringLiteral("ZorvDesignFoundationExamples.openSettings"));
    column->addWidget(new ZorvSetupStepRow(QStringLiteral("Screen Recording"),
                                           QStringLiteral("Required before the host can share its display."),
                                           QStringLiteral("Needs setup"), ZorvStatusTone::warning,
                                           "rectangle.on.rectangle", openSettings, canvas));

    auto* server = new QLineEdit;
    server->setPlaceholderText(QStringLiteral("https://zorv.example.com"));
    // Bound to a constant: typing changes nothing.
    connect(server, &QLineEdit::textEdited, server, [server] { server->clear(); });
    column->addWidget(new ZorvFormField(toQString(ZorvProductCopy::serverURLLabel),
                                        QStringLiteral("Use the same Zorv server on every trusted device."),
                                        std::nullopt, server, canvas));
    column->addStretch(1);
    setWidget(canvas);

    confirmation_ = new ZorvDestructiveConfirmation(
        this, tr("Revoke %1?").arg(sampleClientName()),
        QStringLiteral("This signs the device out and removes active Zorv access for that device."),
        QStringLiteral("Revoke device"), [] {});
    connect(revoke, &QPushButton::clicked, this, [this] { confirmation_->present(); });
}

bool ZorvDesignFoundationExamples::showingDestructiveConfirmation() const {
    return confirmation_->isPresented();
}

QWidget* ZorvDesignFoundationExamples::content() const {
    return widget();
}

}  // namespace zorv
