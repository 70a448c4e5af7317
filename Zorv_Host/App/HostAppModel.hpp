#pragma once
// HostAppModel: the one application model of the host program. It owns the hosting controller
// (and through it the host runtime) and the update monitor, turns hosting on at every launch, and
// is the one way code outside the views opens the settings window (requestSettingsWindow), which
// copes with the window-opening action not being installed yet at launch by retrying.
//
// HostApplicationDelegate: the application's launch and reopen events, routed to the model.
//
// Ownership: the program's entry creates one model and one delegate for the process lifetime.
// Threads: the runtime's executor (the one in the environment); the settings-window action and the
// activation callback hop to the UI thread themselves. Retries hold the model weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/TaskHandle.hpp"
#include "Platform/UserDefaults.hpp"
#include "Zorv_Host/App/HostUpdatePolicyMonitor.hpp"
#include "Zorv_Host/App/ObserverList.hpp"
#include "Zorv_Host/App/UnifiedHostController.hpp"
#include "Zorv_Host/App/ZorvHostSettingsTab.hpp"

namespace zorv {

class PairApprovalNotifier;

struct HostAppModelEnvironment {
    UnifiedHostControllerEnvironment controller;
    std::shared_ptr<Clock> clock;
    // The running build's information values and the link opener, for the update monitor.
    AppBundleInfo bundle;
    std::shared_ptr<UrlOpener> urlOpener;
    // Whether the product's client app on this machine holds an access token.
    std::function<bool()> clientSignedIn;
    // Brings the application to the front, ahead of other applications; none without an application.
    std::function<void()> activate;
    // Makes the application a tray-only one (no task-bar entry); none without an application.
    std::function<void()> setAccessoryPolicy;
};

class HostAppModel : public std::enable_shared_from_this<HostAppModel> {
public:
    static constexpr std::string_view kHasLaunchedBeforeKey = "zorv.host.hasLaunchedBefore";
    static constexpr Duration kSettingsRetryDelay = std::chrono::milliseconds(150);
    static constexpr int kLastSettingsAttempt = 20;

    using Observer = ObserverList<>::Observer;

    // Creates the controller and the monitor, turns hosting on, reports the account's availability
    // and starts the monitor.
    static std::shared_ptr<HostAppModel> create(HostAppModelEnvironment environment);
    HostAppModel(const HostAppModel&) = delete;
    HostAppModel& operator=(const HostAppModel&) = delete;

    UnifiedHostController& hostController() { return *hostController_; }
    const std::shared_ptr<HostUpdatePolicyMonitor>& updateMonitor() const { return updateMonitor_; }

    // Installed once by the tray item when it first shows; opens the settings window.
    void setOpenSettingsWindowAction(std::function<void()> action) {
        openSettingsWindowAction_ = std::move(action);
    }
    bool hasOpenSettingsWindowAction() const { return static_cast<bool>(openSettingsWindowAction_); }

    // A one-shot request for the page the settings window must show; the window consumes it.
    const std::optional<ZorvHostSettingsTab>& requestedSettingsTab() const { return requestedSettingsTab_; }
    void setRequestedSettingsTab(std::optional<ZorvHostSettingsTab> tab);
    std::uint64_t addObserver(Observer observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::uint64_t id) { observers_.remove(id); }

    void openSettingsWindowAtLaunchIfNeeded();
    // Opens and activates the settings window; while no action is installed, tries again every
    // 0.15 s up to attempt 20, then gives up silently.
    void requestSettingsWindow(int attempt);
    void requestSettingsWindow(ZorvHostSettingsTab tab);

    // The account's availability as the model reads it: a runtime exists and its account is
    // signed in (or its mirrored user is present).
    bool isSignedIn() const;
    // Makes the application tray-only, when there is an application.
    void applyAccessoryPolicy() const {
        if (env_.setAccessoryPolicy) env_.setAccessoryPolicy();
    }

private:
    explicit HostAppModel(HostAppModelEnvironment environment);

    HostAppModelEnvironment env_;
    std::unique_ptr<UnifiedHostController> hostController_;
    std::shared_ptr<HostUpdatePolicyMonitor> updateMonitor_;
    std::function<void()> openSettingsWindowAction_;
    std::optional<ZorvHostSettingsTab> requestedSettingsTab_;
    ObserverList<> observers_;
};

class HostApplicationDelegate {
public:
    explicit HostApplicationDelegate(std::shared_ptr<PairApprovalNotifier> notifier)
        : notifier_(std::move(notifier)) {}

    // Set by the program's entry right after the model is created.
    std::shared_ptr<HostAppModel> model;

    // Tray-only application, the pair-approval notice (opening it shows the access page), and the
    // settings window on the first launch or when no account is signed in.
    void applicationDidFinishLaunching();
    // The user opened the running application again: shows the settings window unless one is
    // visible. Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Closing the settings window leaves the program running in the tray.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

private:
    std::shared_ptr<PairApprovalNotifier> notifier_;
};

}  // namespace zorv
