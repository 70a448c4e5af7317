#pragma once
// ManualConnectionCard: a saved RDP, SSH or VNC connection as a card for a grid: a preview band with
// the protocol's mark, its kind badge and (for an RDP connection that skips certificate checks) the
// "Unverified cert" badge; the name and subtitle; and a footer with Connect and a "More" menu whose
// items the caller adds each time it opens. Activating the band, the title or Connect runs
// onConnect. The user name and protocol options are shown nowhere. UI thread.

#include <functional>

#include <QWidget>

#include "ZorvShared/Connections/ConnectionProfile.hpp"

class QAbstractButton;
class QMenu;

namespace zorv {

class CardBorderOverlay;
class HostActionButton;
class OneLineLabel;
class ZorvStatusBadge;

class ManualConnectionCard : public QWidget {
public:
    ManualConnectionCard(ConnectionProfile profile, bool needsDisambiguation, double cardWidth,
                         std::function<void()> onConnect, std::function<void(QMenu*)> moreMenu,
                         QWidget* parent = nullptr);

    double cardWidth() const { return cardWidth_; }
    int bandHeight() const;
    QString subtitle() const;
    // The band and title area: one button that connects.
    QAbstractButton* tapArea() const { return tapArea_; }
    HostActionButton* connectButton() const { return connect_; }
    HostActionButton* moreButton() const { return more_; }
    ZorvStatusBadge* kindBadge() const { return kindBadge_; }
    // Null when the connection's certificate is checked.
    ZorvStatusBadge* certificateBadge() const { return certBadge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConnectionProfile profile_;
    double cardWidth_;
    QAbstractButton* tapArea_;
    QWidget* band_;
    OneLineLabel* subtitle_;
    ZorvStatusBadge* kindBadge_;
    ZorvStatusBadge* certBadge_ = nullptr;
    HostActionButton* connect_;
    HostActionButton* more_;
    CardBorderOverlay* border_;
};

}  // namespace zorv
