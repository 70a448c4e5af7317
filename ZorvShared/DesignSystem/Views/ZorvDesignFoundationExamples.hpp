#pragma once
// The design gallery: every toolkit component together, filled with fixed sample data, for review in
// both appearances. A development aid: no screen navigates to it and it talks to no service.

#include <QScrollArea>

#include "ZorvShared/API/AccountRecords.hpp"

namespace zorv {

class ZorvDestructiveConfirmation;

class ZorvDesignFoundationExamples : public QScrollArea {
public:
    explicit ZorvDesignFoundationExamples(QWidget* parent = nullptr);

    // The sample registered host the tile and the row show, built afresh on each call so that it
    // was always last seen two minutes ago and trusted a day ago.
    static Device sampleHost();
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
