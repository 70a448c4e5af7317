#pragma once
// HostUpdatePolicyMonitor: asks the backend once a day for the update verdict on the running host
// build and turns the answer into what the user sees (a state label and tone, a detail sentence,
// the available update and its download link). It only informs: every failed check is logged and
// otherwise ignored, and the last verdict stays until a newer one arrives.
//
// Ownership: the application model creates one at launch and starts it at once. Threads: the
// runtime's executor; the check loop holds the monitor weakly and ends at its next wake-up once the
// monitor is gone. The backend client comes from a provider on every check (none while hosting is
// off), so the monitor never keeps a runtime's client alive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"
#include "Platform/UrlOpener.hpp"
#include "ZorvShared/API/AppBundleInfo.hpp"
#include "ZorvShared/API/AppUpdatePolicyRecords.hpp"
#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "Zorv_Host/App/ObserverList.hpp"

namespace zorv {

class ZorvAPIClient;

struct HostUpdatePolicyMonitorEnvironment {
    Executor executor;
    std::shared_ptr<Clock> clock;
    // The backend client for one check; none when there is none at the moment.
    std::function<std::shared_ptr<ZorvAPIClient>()> apiProvider;
    // The running build's information values (version and build sent with each check).
    AppBundleInfo bundle;
    std::shared_ptr<UrlOpener> urlOpener;
};

class HostUpdatePolicyMonitor : public std::enable_shared_from_this<HostUpdatePolicyMonitor> {
public:
    static constexpr Duration kFirstCheckDelay = std::chrono::seconds(5);
    static constexpr Duration kVerdictInterval = std::chrono::seconds(86400);
    static constexpr Duration kRetryInterval = std::chrono::seconds(900);

    using Observer = ObserverList<>::Observer;

    static std::shared_ptr<HostUpdatePolicyMonitor> create(HostUpdatePolicyMonitorEnvironment environment);
    HostUpdatePolicyMonitor(const HostUpdatePolicyMonitor&) = delete;
    HostUpdatePolicyMonitor& operator=(const HostUpdatePolicyMonitor&) = delete;

    // Starts the check loop (first check 5 s later); a second call does nothing.
    void start();
    // One check now: true when it produced a verdict. Concurrent calls each send a request; the
    // verdict stored last wins.
    Task<bool> check();

    // The request for this build: "zorv-host", "macos", "stable", the trimmed version ("0.0.0" when
    // missing or blank) and the trimmed build (an empty build is still sent; none when missing).
    static AppUpdatePolicyRequest request(const AppBundleInfo& bundle);

    const std::optional<AppUpdatePolicyResponse>& lastResponse() const { return lastResponse_; }
    bool hasMonitorTask() const { return monitorTask_.has_value(); }
    // The verdict when it asks for an update (available, required or blocked).
    std::optional<AppUpdatePolicyResponse> availableUpdate() const;
    std::string detail() const;
    std::string stateLabel() const;
    ZorvStatusTone stateTone() const;
    // Opens the available update's https link; does nothing without one.
    void openDownload() const;

    // Called when lastResponse changes (an equal verdict notifies nobody).
    std::uint64_t addObserver(Observer observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::uint64_t id) { observers_.remove(id); }

    // Stores a verdict as a check does (the settings views' previews use it too).
    void setLastResponse(AppUpdatePolicyResponse response);

private:
    explicit HostUpdatePolicyMonitor(HostUpdatePolicyMonitorEnvironment environment);
    static Task<void> runLoop(std::weak_ptr<HostUpdatePolicyMonitor> weak, std::shared_ptr<Clock> clock,
                              CancelToken cancel);

    HostUpdatePolicyMonitorEnvironment env_;
    const Logger log_{"com.zorv.remote.host", "update-policy"};
    std::optional<AppUpdatePolicyResponse> lastResponse_;
    std::optional<TaskHandle> monitorTask_;
    ObserverList<> observers_;
};

}  // namespace zorv
