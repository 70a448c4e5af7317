#pragma once
// DeviceListModel: the state of the registered-device list ("Devices & Trust"): the account's
// devices folded into one group per machine, the counts of the summary card, the one error line, the
// two confirmations that wait for the user (block, sign out) and the devices on which an action runs.
//
// The list starts from the groups the activity cache holds and refreshes from the backend when it is
// shown, on request and after every successful action. Every refresh clears the error line first.
// Refreshes may overlap: each takes a generation when it starts, and an answer that arrives after a
// later-started refresh has already shown its answer is dropped, so an older list never replaces a
// newer one. A failed refresh keeps the rows and the cache and shows one fixed line.
//
// Actions: trusting happens at once; blocking and signing out wait for their confirmation; kicking is
// offered for online devices. Each action marks its device busy until its backend call and the refresh
// after it end; a busy device takes no second action, and its row shows progress instead of its menu.
// Markers are per device, so an action ending on one row never clears another row's marker. A failed
// action sets the error line (prefix and BackendFailureWords' words for the failure; the server's own
// answer goes to the log) and does not refresh.
//
// Made with create(); every call, every task and `onChange` run on the executor given at creation.
// The cache's list must outlive the model. Tasks hold the model weakly: when it is gone they end
// without writing anything (the backend call itself still completes).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Executor.hpp"
#include "Platform/Logger.hpp"
#include "ZorvShared/API/ZorvAPIBodies.hpp"
#include "ZorvShared/API/ZorvAPIError.hpp"
#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"
#include "ZorvShared/HostServices/ActivityCache.hpp"
#include "ZorvShared/HostServices/RegisteredDeviceGrouping.hpp"

namespace zorv {

class ZorvAPIClient;

class DeviceListModel : public std::enable_shared_from_this<DeviceListModel> {
public:
    // The four backend calls the list makes.
    struct Api {
        std::function<Task<APIResult<std::vector<Device>>>()> listDevices;
        std::function<Task<APIResult<Device>>(std::string id, DeviceTrustStatus status)> updateTrust;
        std::function<Task<APIResult<api::RevokeResponse>>(std::string id)> revoke;
        std::function<Task<APIResult<api::KickResponse>>(std::string id)> kick;
        // The backend's base URL, for the words of a failure that never reached it.
        std::string baseURL;
        // Through the backend client (kept alive while a call runs).
        static Api forClient(std::shared_ptr<ZorvAPIClient> client);
    };
    using Cache = ActivityCache<RegisteredDeviceDisplayGroup>;

    // The list's Refresh button is what retries (a desktop has no pull gesture).
    static constexpr const char* refreshFailedText = "Couldn't refresh devices. Click Refresh to retry.";

    struct TrustActionConfirmation {
        std::string id;
        Device device;
        DeviceTrustStatus trustStatus = DeviceTrustStatus::blocked;
        std::string title;
        std::string message;
        std::string confirmLabel;
        static TrustActionConfirmation block(const Device& device);
        bool operator==(const TrustActionConfirmation&) const = default;
    };
    enum class TrustMenuAction { trust, block };

    // One entry of a row's action menu.
    struct MenuEntry {
        enum class Action { signOutSelf, trust, block, kick, signedOut, signOut };
        Action action = Action::trust;
        std::string label;
        SymbolName symbol;
        bool destructive = false;
        bool enabled = true;
        Device device;  // the device it acts on
        bool operator==(const MenuEntry&) const = default;
    };
    struct MenuSection {
        std::string title;  // empty: entries stand without a section
        std::vector<MenuEntry> entries;
        bool operator==(const MenuSection&) const = default;
    };

    // What the list shows first: the progress row, the empty state or the summary and rows.
    enum class Section { loading, empty, list };

    struct State {
        std::vector<RegisteredDeviceDisplayGroup> deviceGroups;
        bool loading = true;
        std::optional<std::string> error;
        // The last refresh failed: the rows are the list as last seen, and no presence on them is
        // live (the backend that reported it may be the very thing that is gone).
        bool stale = false;
        std::optional<Device> pendingRevoke;
        std::optional<TrustActionConfirmation> pendingTrustConfirmation;
        std::set<std::string> busyDeviceIds;

        Section section() const;
        int trustedCount() const;
        int pendingCount() const;
        int onlineCount() const;
        int signedOutCount() const;
        // True while an action runs on any device of the group.
        bool isBusy(const RegisteredDeviceDisplayGroup& group) const;
    };

    static std::shared_ptr<DeviceListModel> create(Executor executor, Api api, std::optional<std::string> currentDeviceId,
                                                   std::function<void()> onSignOutSelf,
                                                   std::vector<RegisteredDeviceDisplayGroup>& cachedGroups);
    static std::shared_ptr<DeviceListModel> create(Executor executor, Api api, std::optional<std::string> currentDeviceId,
                                                   std::function<void()> onSignOutSelf, Cache& cache) {
        return create(std::move(executor), std::move(api), std::move(currentDeviceId), std::move(onSignOutSelf),
                      cache.deviceGroups);
    }
    // The same with a shared cache, which the model keeps alive.
    static std::shared_ptr<DeviceListModel> create(Executor executor, Api api, std::optional<std::string> currentDeviceId,
                                                   std::function<void()> onSignOutSelf, std::shared_ptr<Cache> cache) {
        auto model = create(std::move(executor), std::move(api), std::move(currentDeviceId), std::move(onSignOutSelf),
                            cache->deviceGroups);
        model->cacheOwner_ = std::move(cache);
        return model;
    }

    const State& state() const { return state_; }
    const std::optional<std::string>& currentDeviceId() const { return currentDeviceId_; }
    // The row of the device that shows the list.
    bool isCurrent(const RegisteredDeviceDisplayGroup& group) const { return group.containsDevice(currentDeviceId_); }

    // The one refresh operation, awaited; startRefresh() starts one without waiting (shown, pulled).
    Task<void> refresh();
    void startRefresh();

    // The row's menu: the "Sign out this ..." entry for this device first (a section without title),
    // then each other device's entries, in sections titled by role when the group has two or more.
    std::vector<MenuSection> actionMenu(const RegisteredDeviceDisplayGroup& group) const;
    static std::vector<MenuEntry> deviceActions(const Device& device);
    // Does what the entry says (starting a task, or opening a confirmation). A busy device's entries
    // do nothing.
    void choose(const MenuEntry& entry);
    void handleTrustAction(TrustMenuAction action, const Device& device);

    // The block dialog: confirm acts on the confirmation presented; both close it.
    void confirmTrustChange(TrustActionConfirmation presented);
    void dismissTrustConfirmation();
    // The sign-out dialog, likewise.
    void confirmRevoke(Device presented);
    void dismissRevoke();

    // The three operations, awaited. One that finds its device busy does nothing.
    Task<void> setTrust(DeviceTrustStatus status, Device device);
    Task<void> revoke(Device device);
    Task<void> kick(Device device);

    // Called after every change of the state.
    std::function<void()> onChange;

private:
    DeviceListModel(Executor executor, Api api, std::optional<std::string> currentDeviceId,
                    std::function<void()> onSignOutSelf, std::vector<RegisteredDeviceDisplayGroup>& cachedGroups);
    enum class Operation { trust, revoke, kick };
    static Task<void> refreshHeldWeakly(std::weak_ptr<DeviceListModel> weak);
    static Task<void> operate(std::weak_ptr<DeviceListModel> weak, Operation operation, Device device,
                              DeviceTrustStatus status);
    void start(Task<void> task, const char* name);
    void changed();

    Executor executor_;
    Api api_;
    std::optional<std::string> currentDeviceId_;
    std::function<void()> onSignOutSelf_;
    std::vector<RegisteredDeviceDisplayGroup>& cache_;
    std::shared_ptr<Cache> cacheOwner_;
    State state_;
    Logger log_{"com.zorv.remote.client", "device-list"};
    std::uint64_t refreshesStarted_ = 0;
    std::uint64_t newestShown_ = 0;
};

// The words and marks of the list's rows and summary card.
namespace DeviceListPresentation {

// "Host computer", "Mac client", "iPhone", ...: a device's role within its machine. On the row of
// the machine that shows the list the host is this computer's own: "Host on this computer".
std::string roleLabel(DeviceKind kind, bool onThisComputer = false);
// What follows "Sign out this ": "host", "Mac", "Windows host", ...
std::string_view kindWord(DeviceKind kind);
// The roles of the group's kinds: "Host computer", "Host computer and Mac client", "A, B, and C";
// `isCurrent`: the group is the machine that shows the list.
std::string roleSummary(const RegisteredDeviceDisplayGroup& group, bool isCurrent = false);
// Role summary, model, "seen <relative time>", joined by " \u00B7 ".
std::string subtitle(const RegisteredDeviceDisplayGroup& group, wire::Date now, bool isCurrent = false,
                     std::string_view localeName = {});

struct Badge {
    std::string label;
    ZorvStatusTone tone = ZorvStatusTone::neutral;
    std::optional<SymbolName> symbol;  // none: the tone's own
    bool operator==(const Badge&) const = default;
};
// "This device", the sign-in badge, the trust badge and the presence badge, in that order. In a list
// that could not be refreshed (`stale`) a group last seen online reads "Last seen online", not
// "Online".
std::vector<Badge> statusBadges(const RegisteredDeviceDisplayGroup& group, bool isCurrent,
                                bool stale = false);

struct SummaryMetric {
    std::string key;  // "trusted", "pending", "online", "signedOut"
    std::string title;
    SymbolName symbol;
    ZorvStatusTone tone = ZorvStatusTone::neutral;
    int value = 0;
    bool operator==(const SummaryMetric&) const = default;
};
// Trusted, Pending, Online, and Signed out when at least one group has a revoked sign-in. In a list
// that could not be refreshed the online count is titled "Last seen online".
std::vector<SummaryMetric> summaryMetrics(const DeviceListModel::State& state);

}  // namespace DeviceListPresentation

}  // namespace zorv
