#include "ZorvShared/DesignSystem/Views/ZorvDesignFoundationExamples.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDestructiveConfirmation.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDeviceRows.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvEmptyState.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvFormField.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPlainButton.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"

namespace zorv {

namespace {


// The scroll content, drawn on the canvas colour.
class Canvas : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), tokenColor(ZorvColorToken::canvas, this)); }
};

RecoveryPanelMessage sampleRecoveryMessage() {
    return RecoveryPanelMessage{
        "Couldn't reach " + ZorvDesignFoundationExamples::sampleHostName().toStdString(),
        "The direct connection failed. The relay is available and will carry the session instead.",
        "Retry with relay"};
}

}  // namespace

QString ZorvDesignFoundationExamples::sampleHostName() { return QStringLiteral("Studio Mac mini"); }
QString ZorvDesignFoundationExamples::sampleClientName() { return QStringLiteral("Maya's MacBook Pro"); }

ZorvDesignFoundationExamples::ZorvDesignFoundationExamples(Options options, QWidget* parent) : QScrollArea(parent) {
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

    auto* title = new ZorvLabel(tr("Design foundations"), ZorvTypography::appTitle, color(ZorvColorToken::textPrimary), canvas);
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
        badge->setObjectName(QStringLiteral("ZorvDesignFoundationExamples.badge.%1").arg(QString::fromUtf8(label)));
        badges->addWidget(badge);
    }
    badges->addStretch(1);
    column->addLayout(badges);

    if (options.makeHostTile) column->addWidget(options.makeHostTile(), 0, Qt::AlignLeft);
    if (options.makeHostRow) column->addWidget(options.makeHostRow());

    column->addWidget(new ZorvEmptyState(
        QStringLiteral("display"), QStringLiteral("No hosts yet"),
        QStringLiteral("Install ") + toQString(ZorvProductCopy::hostAppName) +
            QStringLiteral(" or add a manual connection to start remote access."),
        nullptr, nullptr, canvas));

    auto* panel = new ZorvRecoveryPanel(options.recoveryMessage.value_or(sampleRecoveryMessage()), ZorvStatusTone::warning,
                                        QStringLiteral("Likely cause: firewall, VPN, or local network isolation."), canvas);
    column->addWidget(panel);

    auto* revoke = new ZorvPlainButton(tr("Revoke"), ZorvPlainButton::Role::destructive);
    revoke->setObjectName(QStringLiteral("ZorvDesignFoundationExamples.revoke"));
    column->addWidget(new ZorvTrustDeviceRow(QStringLiteral("laptopcomputer"), sampleClientName(),
                                             QStringLiteral("Mac client - seen 2m ago"), QStringLiteral("Trusted"),
                                             ZorvStatusTone::success, QStringLiteral("Active session"), revoke, canvas));

    auto* openSettings = new ZorvPlainButton(tr("Open Settings"));
    openSettings->setObjectName(QStringLiteral("ZorvDesignFoundationExamples.openSettings"));
    column->addWidget(new ZorvSetupStepRow(QStringLiteral("Screen Recording"),
                                           QStringLiteral("Required before the host can share its display."),
                                           QStringLiteral("Needs setup"), ZorvStatusTone::warning,
                                           QStringLiteral("rectangle.on.rectangle"), openSettings, canvas));

    auto* server = new QLineEdit;
    server->setPlaceholderText(QStringLiteral("https://zorv.example.com"));
    // Bound to a constant: typing changes nothing.
    connect(server, &QLineEdit::textEdited, server, [server] { server->clear(); });
    column->addWidget(new ZorvFormField(toQString(ZorvProductCopy::serverURLLabel),
                                        QStringLiteral("Use the same Zorv server on every trusted device."), std::nullopt,
                                        server, canvas));
    column->addStretch(1);
    setWidget(canvas);

    confirmation_ = new ZorvDestructiveConfirmation(
        this, tr("Revoke %1?").arg(sampleClientName()),
        QStringLiteral("This signs the device out and removes active Zorv access for that device."),
        QStringLiteral("Revoke device"), [] {});
    connect(revoke, &QPushButton::clicked, this, [this] { confirmation_->present(); });
}

bool ZorvDesignFoundationExamples::showingDestructiveConfirmation() const { return confirmation_->isPresented(); }

QWidget* ZorvDesignFoundationExamples::content() const { return widget(); }

}  // namespace zorv
