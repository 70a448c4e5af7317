#pragma once
// The navigation column of a client app's main window: the product name, the live connection
// indicator and the new-folder and quick-connect buttons on top; below, in a scrolling list, the five
// fixed destinations with their counts and, when asked for, the user's folders indented by depth.
// The selection belongs to the embedding screen: the sidebar shows it and reports picks through
// `onSelectionChanged`, after which the owner calls setSelection (or rebuilds the sidebar).

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

#include "ZorvShared/DesignSystem/LiveConnectionStatus.hpp"
#include "ZorvShared/DesignSystem/SidebarModel.hpp"

class QVBoxLayout;
class QHBoxLayout;
class QAbstractButton;

namespace zorv {

class ZorvLiveStatusIndicator;

struct ZorvSidebarConfig {
    SidebarSelection selection;
    std::int64_t nearbyCount = 0;
    std::int64_t linksCount = 0;
    std::int64_t devicesCount = 0;
    std::vector<std::string> folders;
    bool showsFolders = false;
    std::optional<LiveConnectionState> liveState;
    std::function<void()> onNewFolder;
    std::function<void()> onQuickConnect;
    std::function<void()> onSettings;  // kept for the owner; no control of the sidebar runs it
    std::function<void()> onSelectLiveStatus;
};

class ZorvSidebar : public QWidget {
public:
    explicit ZorvSidebar(ZorvSidebarConfig config, QWidget* parent = nullptr);

    const SidebarSelection& selection() const { return config_.selection; }
    void setSelection(const SidebarSelection& selection);
    void setLiveState(std::optional<LiveConnectionState> state);
    // Runs when a row is picked, with the row's value; the selection is updated before it runs.
    std::function<void(const SidebarSelection&)> onSelectionChanged;

private:
    void buildRows();

    ZorvSidebarConfig config_;
    QVBoxLayout* rows_ = nullptr;
    ZorvLiveStatusIndicator* live_ = nullptr;
    QHBoxLayout* header_ = nullptr;
    std::vector<std::pair<SidebarSelection, QAbstractButton*>> rowButtons_;
};

}  // namespace zorv
