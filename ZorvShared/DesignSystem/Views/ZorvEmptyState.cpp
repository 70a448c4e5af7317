#include "ZorvShared/DesignSystem/Views/ZorvEmptyState.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

namespace {

QHBoxLayout* actionRow(QWidget* primary, QWidget* secondary) {
    auto* row = new QHBoxLayout;
    row->setSpacing(static_cast<int>(ZorvSpacing::xs));
    row->setContentsMargins(0, 0, 0, 0);
    if (primary) row->addWidget(primary, 0, Qt::AlignVCenter);
    if (secondary) row->addWidget(secondary, 0, Qt::AlignVCenter);
    return row;
}

QString combinedName(std::initializer_list<QString> parts) {
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty()) kept << p;
    return kept.join(QStringLiteral(", "));
}

}  // namespace

ZorvEmptyState::ZorvEmptyState(SymbolName systemImage, const QString& title, const QString& detail,
                               QWidget* primaryAction, QWidget* secondaryAction, QWidget* parent)
    : ZorvCard(surfaceCardStyle(true), parent) {
    setObjectName(QStringLiteral("ZorvEmptyState"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    const int pad = static_cast<int>(ZorvSpacing::lg);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(static_cast<int>(ZorvSpacing::sm));

    auto* symbol = new ZorvSymbolView(systemImage, 34, color(ZorvColorToken::accent), this);
    symbol->setObjectName(QStringLiteral("ZorvEmptyState.symbol"));
    symbol->setAccessibleName(toQString(systemImage.str()));
    symbol->setFixedSize(34, 34);
    column->addWidget(symbol, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(static_cast<int>(ZorvSpacing::xs));
    auto* titleLabel = new ZorvLabel(title, ZorvTypography::cardTitle, color(ZorvColorToken::textPrimary), this);
    titleLabel->setObjectName(QStringLiteral("ZorvEmptyState.title"));
    titleLabel->setAlignment(Qt::AlignHCenter);
    auto* detailLabel = new ZorvLabel(detail, ZorvTypography::body, color(ZorvColorToken::textSecondary), this);
    detailLabel->setObjectName(QStringLiteral("ZorvEmptyState.detail"));
    detailLabel->setAlignment(Qt::AlignHCenter);
    detailLabel->setWordWrap(true);  // wraps, never cut short
    texts->addWidget(titleLabel);
    texts->addWidget(detailLabel);
    column->addLayout(texts);
    if (primaryAction || secondaryAction) {
        column->addLayout(actionRow(primaryAction, secondaryAction));
        column->setAlignment(column->itemAt(column->count() - 1)->layout(), Qt::AlignHCenter);
    }
    setAccessibleName(combinedName({toQString(systemImage.str()), title, detail}));
}

ZorvRecoveryPanel::ZorvRecoveryPanel(const RecoveryPanelMessage& message, ZorvStatusTone tone,
                                     std::optional<QString> likelyCause, QWidget* primaryAction,
                                     QWidget* secondaryAction, QWidget* parent)
    : ZorvCard(toneCardStyle(tone, 0.08, 0.32), parent), tone_(tone) {
    build(message, std::move(likelyCause), primaryAction, secondaryAction);
}

ZorvRecoveryPanel::ZorvRecoveryPanel(const RecoveryPanelMessage& message, ZorvStatusTone tone,
                                     std::optional<QString> likelyCause, QWidget* parent)
    : ZorvCard(toneCardStyle(tone, 0.08, 0.32), parent), tone_(tone) {
    // A label, not a control, in the surrounding default text style.
    auto* action = new ZorvLabel(QString::fromStdString(message.displayedRecoveryAction()), ZorvTypography::body,
                                 color(ZorvColorToken::textPrimary));
    action->setObjectName(QStringLiteral("ZorvRecoveryPanel.recoveryAction"));
    build(message, std::move(likelyCause), action, nullptr);
}

void ZorvRecoveryPanel::build(const RecoveryPanelMessage& message, std::optional<QString> likelyCause,
                              QWidget* primary, QWidget* secondary) {
    setObjectName(QStringLiteral("ZorvRecoveryPanel"));
    auto* column = new QVBoxLayout(this);
    const int pad = static_cast<int>(ZorvSpacing::md);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(static_cast<int>(ZorvSpacing::md));

    auto* header = new QHBoxLayout;
    header->setSpacing(static_cast<int>(ZorvSpacing::sm));
    auto* symbol = new ZorvSymbolView(systemImage(tone_), static_cast<int>(pointSize(TextStyle::title3) + 3),
                                      color(token(tone_)), this);
    symbol->setObjectName(QStringLiteral("ZorvRecoveryPanel.symbol"));
    header->addWidget(symbol, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(static_cast<int>(ZorvSpacing::xs));
    auto* title = new ZorvLabel(QString::fromStdString(message.title), ZorvTypography::cardTitle,
                                color(ZorvColorToken::textPrimary), this);
    title->setObjectName(QStringLiteral("ZorvRecoveryPanel.title"));
    title->setWordWrap(true);
    auto* detail = new ZorvLabel(QString::fromStdString(message.detail), ZorvTypography::body,
                                 color(ZorvColorToken::textSecondary), this);
    detail->setObjectName(QStringLiteral("ZorvRecoveryPanel.detail"));
    detail->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(detail);
    QString causeText;
    if (likelyCause) {
        causeText = *likelyCause;
        auto* cause = new ZorvLabel(*likelyCause, ZorvTypography::metadata, color(ZorvColorToken::textSecondary), this);
        cause->setObjectName(QStringLiteral("ZorvRecoveryPanel.likelyCause"));
        cause->setWordWrap(true);
        texts->addWidget(cause);
    }
    header->addLayout(texts, 1);
    column->addLayout(header);
    if (primary || secondary) {
        if (primary) primary->setParent(this);
        if (secondary) secondary->setParent(this);
        auto* row = actionRow(primary, secondary);
        row->addStretch(1);
        column->addLayout(row);
    }
    setAccessibleName(combinedName({QString::fromStdString(message.title), QString::fromStdString(message.detail), causeText}));
}

}  // namespace zorv
