#pragma once
// HostRowView: one of the account's hosts as a compact list row: status dot, thumbnail, the name
// with its reachability badge, a subtitle (state, detail, kind), the file-sharing and streaming icons
// and two buttons, Connect and Files, enabled in every status (what they do for a host that cannot
// start a session is the owner's decision). It highlights while the pointer is over it. UI thread.

#include <functional>
#include <optional>
#include <string>

#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/Hosts/HostTileStatus.hpp"
#include "ZorvShared/Hosts/Views/HostViewSupport.hpp"

namespace zorv {

class ZorvDeviceStatusDot;
class ZorvStatusBadge;
class ZorvSymbolView;

class HostRowView : public HoverRow {
public:
    HostRowView(Device device, HostTileStatus status, std::optional<std::string> snapshot,
                std::function<void()> onConnect, std::function<void()> onFiles, QWidget* parent = nullptr);
    // One action for both buttons.
    HostRowView(Device device, HostTileStatus status, std::optional<std::string> snapshot, std::function<void()> onTap,
                QWidget* parent = nullptr);

    void setStatus(HostTileStatus status);
    void setSnapshot(std::optional<std::string> snapshot);

    HostPreviewPicture* thumbnail() const { return thumbnail_; }
    ZorvStatusBadge* badge() const { return badge_; }
    HostActionButton* connectButton() const { return connect_; }
    HostActionButton* filesButton() const { return files_; }
    QString subtitle() const;
    // The activity icons shown, left to right.
    QList<QWidget*> activityIcons() const;

private:
    void refresh();

    Device device_;
    HostTileStatus status_;
    ZorvDeviceStatusDot* dot_;
    HostPreviewPicture* thumbnail_;
    ZorvStatusBadge* badge_;
    OneLineLabel* subtitle_;
    ZorvSymbolView* fileSharingIcon_;
    ZorvSymbolView* streamingIcon_;
    HostActionButton* connect_;
    HostActionButton* files_;
};

}  // namespace zorv
