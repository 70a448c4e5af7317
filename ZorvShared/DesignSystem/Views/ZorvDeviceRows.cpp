#include "ZorvShared/DesignSystem/Views/ZorvDeviceRows.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"

namespace zorv {

namespace {

// The frame both rows share: symbol in a 28-point column, the text column, a flexible gap of at
// least 12 points, the actions; 16 points of padding; top-aligned. Returns the text column.
QVBoxLayout* buildRowFrame(ZorvCard* row, const QString& name, SymbolName systemImage,
                           AppearanceColor symbolColor, QWidget* actions) {
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* h = new QHBoxLayout(row);
    const int pad = static_cast<int>(ZorvSpacing::md);
    h->setContentsMargins(pad, pad, pad, pad);
    h->setSpacing(static_cast<int>(ZorvSpacing::sm));

    const int symbolSize = static_cast<int>(pointSize(TextStyle::title3) + 3);
    auto* symbol = new ZorvSymbolView(systemImage, symbolSize, symbolColor, row);
    symbol->setObjectName(name + QStringLiteral(".symbol"));
    symbol->setFixedSize(28, symbolSize);
    h->addWidget(symbol, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(static_cast<int>(ZorvSpacing::xs));
    h->addLayout(column, 1);
    h->addSpacerItem(new QSpacerItem(static_cast<int>(ZorvSpacing::sm), 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    if (actions) {
        actions->setObjectName(actions->objectName().isEmpty() ? name + QStringLiteral(".actions") : actions->objectName());
        h->addWidget(actions, 0, Qt::AlignTop);
    }
    return column;
}

}  // namespace

ZorvTrustDeviceRow::ZorvTrustDeviceRow(SymbolName systemImage, const QString& title, const QString& subtitle,
                                       const QString& statusLabel, ZorvStatusTone statusTone,
                                       std::optional<QString> activeSessionLabel, QWidget* actions,
                                       QWidget* parent)
    : ZorvCard(surfaceCardStyle(), parent) {
    const QString name = QStringLiteral("ZorvTrustDeviceRow");
    setObjectName(name);
    QVBoxLayout* column = buildRowFrame(this, name, systemImage, color(ZorvColorToken::textSecondary), actions);

    auto* titleLabel = new ZorvLabel(title, ZorvTypography::cardTitle, color(ZorvColorToken::textPrimary), this);
    titleLabel->setObjectName(name + QStringLiteral(".title"));
    auto* subtitleLabel = new ZorvLabel(subtitle, ZorvTypography::metadata, color(ZorvColorToken::textSecondary), this);
    subtitleLabel->setObjectName(name + QStringLiteral(".subtitle"));
    column->addWidget(titleLabel);
    column->addWidget(subtitleLabel);

    auto* badges = new QHBoxLayout;
    badges->setSpacing(static_cast<int>(ZorvSpacing::xs));
    auto* status = new ZorvStatusBadge(statusLabel, statusTone, std::nullopt, std::nullopt, this);
    status->setObjectName(name + QStringLiteral(".status"));
    badges->addWidget(status);
    if (activeSessionLabel) {
        auto* session = new ZorvStatusBadge(*activeSessionLabel, ZorvStatusTone::info, SymbolName("display"),
                                            std::nullopt, this);
        session->setObjectName(name + QStringLiteral(".activeSession"));
        badges->addWidget(session);
    }
    badges->addStretch(1);
    column->addLayout(badges);
    QStringList spoken{title, subtitle, statusLabel};
    if (activeSessionLabel) spoken << *activeSessionLabel;
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}

ZorvSetupStepRow::ZorvSetupStepRow(const QString& title, const QString& detail, const QString& stateLabel,
                                   ZorvStatusTone stateTone, SymbolName systemImage, QWidget* actions,
                                   QWidget* parent)
    : ZorvCard(surfaceCardStyle(), parent) {
    const QString name = QStringLiteral("ZorvSetupStepRow");
    setObjectName(name);
    QVBoxLayout* column = buildRowFrame(this, name, systemImage, color(ZorvColorToken::accent), actions);

    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(static_cast<int>(ZorvSpacing::xs));
    auto* titleLabel = new ZorvLabel(title, ZorvTypography::cardTitle, color(ZorvColorToken::textPrimary), this);
    titleLabel->setObjectName(name + QStringLiteral(".title"));
    auto* state = new ZorvStatusBadge(stateLabel, stateTone, std::nullopt, std::nullopt, this);
    state->setObjectName(name + QStringLiteral(".state"));
    titleLine->addWidget(titleLabel);
    titleLine->addWidget(state);
    titleLine->addStretch(1);
    column->addLayout(titleLine);

    auto* detailLabel = new ZorvLabel(detail, ZorvTypography::metadata, color(ZorvColorToken::textSecondary), this);
    detailLabel->setObjectName(name + QStringLiteral(".detail"));
    detailLabel->setWordWrap(true);
    column->addWidget(detailLabel);
    setAccessibleName(QStringList{title, stateLabel, detail}.join(QStringLiteral(", ")));
}

}  // namespace zorv
