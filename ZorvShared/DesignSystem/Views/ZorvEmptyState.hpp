#pragma once
// Cards that lay out what they are given: the empty state (a large symbol, a headline, an explanation
// and up to two action widgets, centred in a full-width dashed card) and the recovery panel (a
// connection problem in a card tinted by a tone). Texts are plain and shown verbatim.

#include <optional>

#include "ZorvShared/DesignSystem/RecoveryPanelMessage.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvCard.hpp"

namespace zorv {

class ZorvEmptyState : public ZorvCard {
public:
    // Takes ownership of the action widgets; either may be null.
    ZorvEmptyState(SymbolName systemImage, const QString& title, const QString& detail,
                   QWidget* primaryAction = nullptr, QWidget* secondaryAction = nullptr,
                   QWidget* parent = nullptr);
};

class ZorvRecoveryPanel : public ZorvCard {
public:
    ZorvRecoveryPanel(const RecoveryPanelMessage& message, ZorvStatusTone tone, std::optional<QString> likelyCause,
                      QWidget* primaryAction, QWidget* secondaryAction, QWidget* parent = nullptr);
    // The primary action is a plain label with the message's displayed recovery action.
    ZorvRecoveryPanel(const RecoveryPanelMessage& message, ZorvStatusTone tone, std::optional<QString> likelyCause,
                      QWidget* parent = nullptr);
    ZorvStatusTone tone() const { return tone_; }

private:
    void build(const RecoveryPanelMessage& message, std::optional<QString> likelyCause, QWidget* primary,
               QWidget* secondary);
    ZorvStatusTone tone_;
};

}  // namespace zorv
