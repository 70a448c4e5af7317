#pragma once
// ManualConnectionRow: a saved RDP, SSH or VNC connection as a compact list row: the protocol's
// mark, the name with its kind badge (and the "Unverified cert" badge for an RDP connection that
// skips certificate checks), the endpoint, Connect and a "More" menu filled by the caller each time
// it opens. Only Connect runs onConnect; the row itself is not a button. Highlights while the
// pointer is over it. UI thread.

#include <functional>

#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/Hosts/Views/HostViewSupport.hpp"

class QMenu;

namespace zorv {

class ZorvStatusBadge;

class ManualConnectionRow : public HoverRow {
public:
    ManualConnectionRow(ConnectionProfile profile, bool needsDisambiguation, std::function<void()> onConnect,
                        std::function<void(QMenu*)> moreMenu, QWidget* parent = nullptr);

    QString subtitle() const;
    HostActionButton* connectButton() const { return connect_; }
    HostActionButton* moreButton() const { return more_; }
    ZorvStatusBadge* kindBadge() const { return kindBadge_; }
    ZorvStatusBadge* certificateBadge() const { return certBadge_; }

private:
    ConnectionProfile profile_;
    OneLineLabel* subtitle_;
    ZorvStatusBadge* kindBadge_;
    ZorvStatusBadge* certBadge_ = nullptr;
    HostActionButton* connect_;
    HostActionButton* more_;
};

}  // namespace zorv
