#pragma once
// A short tinted label with a symbol in which screens show a state. At least 24 points high, 8 points
// of padding on each side, one line (a long label is cut with an ellipsis). The label is plain text.

#include <optional>

#include <QWidget>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"

namespace zorv {

class ZorvStatusBadge : public QWidget {
public:
    ZorvStatusBadge(const QString& label, ZorvStatusTone tone,
                    std::optional<SymbolName> systemImage = std::nullopt,
                    std::optional<QString> accessibilityText = std::nullopt, QWidget* parent = nullptr);

    QString label() const { return label_; }
    ZorvStatusTone tone() const { return tone_; }
    // The symbol drawn: the one given, else the tone's.
    SymbolName symbolName() const;
    void setContent(const QString& label, ZorvStatusTone tone, std::optional<SymbolName> systemImage,
                    std::optional<QString> accessibilityText);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    ZorvStatusTone tone_;
    std::optional<SymbolName> systemImage_;
};

}  // namespace zorv
