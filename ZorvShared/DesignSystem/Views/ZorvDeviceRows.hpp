#pragma once
// Card-shaped list rows with one action slot the caller fills: a device of the account with its trust
// badge (and an optional active-session badge), and one step of a setup checklist with its state
// badge. Both fill the width they are offered; texts are plain and shown verbatim.

#include <optional>

#include "ZorvShared/DesignSystem/SymbolName.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvCard.hpp"

class QVBoxLayout;

namespace zorv {

class ZorvTrustDeviceRow : public ZorvCard {
public:
    // Takes ownership of `actions` (may be null).
    ZorvTrustDeviceRow(SymbolName systemImage, const QString& title, const QString& subtitle,
                       const QString& statusLabel, ZorvStatusTone statusTone,
                       std::optional<QString> activeSessionLabel, QWidget* actions,
                       QWidget* parent = nullptr);
};

class ZorvSetupStepRow : public ZorvCard {
public:
    ZorvSetupStepRow(const QString& title, const QString& detail, const QString& stateLabel,
                     ZorvStatusTone stateTone, SymbolName systemImage, QWidget* actions,
                     QWidget* parent = nullptr);
};

}  // namespace zorv
