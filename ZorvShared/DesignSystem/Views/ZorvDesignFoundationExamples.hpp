#pragma once
// The design gallery: every toolkit component together, filled with fixed sample data, for review in
// both appearances. A development aid: no screen navigates to it and it talks to no service.

#include <functional>
#include <optional>

#include <QScrollArea>

#include "ZorvShared/DesignSystem/RecoveryPanelMessage.hpp"

namespace zorv {

class ZorvDestructiveConfirmation;

class ZorvDesignFoundationExamples : public QScrollArea {
public:
    struct Options {
        // The connection failure the recovery panel shows (a sample when absent).
        std::optional<RecoveryPanelMessage> recoveryMessage;
        // The host list's tile and row for the sample host, when the host list views are available.
        std::function<QWidget*()> makeHostTile;
        std::function<QWidget*()> makeHostRow;
    };

    explicit ZorvDesignFoundationExamples(Options options = {}, QWidget* parent = nullptr);

    // The sample device's name, and the dialog the "Revoke" button presents.
    static QString sampleHostName();
    static QString sampleClientName();
    ZorvDestructiveConfirmation* confirmation() const { return confirmation_; }
    bool showingDestructiveConfirmation() const;
    QWidget* content() const;

private:
    ZorvDestructiveConfirmation* confirmation_ = nullptr;
};

}  // namespace zorv
