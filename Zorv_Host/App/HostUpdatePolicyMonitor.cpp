#include "Zorv_Host/App/HostUpdatePolicyMonitor.hpp"

#include "Platform/ContinuousSleep.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv {

std::shared_ptr<HostUpdatePolicyMonitor> HostUpdatePolicyMonitor::create(
    HostUpdatePolicyMonitorEnvironment environment) {
    return std::shared_ptr<HostUpdatePolicyMonitor>(new HostUpdatePolicyMonitor(std::move(environment)));
}

HostUpdatePolicyMonitor::HostUpdatePolicyMonitor(HostUpdatePolicyMonitorEnvironment environment)
    : env_(std::move(environment)) {}

AppUpdatePolicyRequest HostUpdatePolicyMonitor::request(const AppBundleInfo& bundle) {
    std::string version;
    if (const std::string* text = bundle.text(AppBundleInfo::shortVersionKey))
        version = std::string(unicode::trimBlanksAndLineBreaks(*text));
    if (version.empty()) version = "0.0.0";
    AppUpdatePolicyRequest request(AppUpdatePolicyApp::zorvHost, AppUpdatePolicyPlatform::macOS,
                                   AppUpdatePolicyChannel::stable, std::move(version), std::nullopt);
    // The host sends a blank build as an empty one, unlike the client apps.
    if (const std::string* text = bundle.text(AppBundleInfo::bundleVersionKey))
        request.build = std::string(unicode::trimBlanksAndLineBreaks(*text));
    return request;
}

void HostUpdatePolicyMonitor::start() {
    if (monitorTask_) return;
    monitorTask_.emplace();
    std::weak_ptr<HostUpdatePolicyMonitor> weak = weak_from_this();
    auto clock = env_.clock;
    monitorTask_->start(
        env_.executor, [weak, clock](CancelToken cancel) { return runLoop(weak, clock, cancel); },
        "host-update-policy");
}

Task<void> HostUpdatePolicyMonitor::runLoop(std::weak_ptr<HostUpdatePolicyMonitor> weak,
                                            std::shared_ptr<Clock> clock, CancelToken cancel) {
    (void)co_await sleepContinuous(*clock, kFirstCheckDelay, cancel);
    while (!cancel.cancelled()) {
        bool completed = false;
        {
            auto self = weak.lock();
            if (!self) co_return;
            completed = co_await self->check();
        }
        (void)co_await sleepContinuous(*clock, completed ? kVerdictInterval : kRetryInterval, cancel);
    }
}

Task<bool> HostUpdatePolicyMonitor::check() {
    std::shared_ptr<ZorvAPIClient> api = env_.apiProvider ? env_.apiProvider() : nullptr;
    if (!api) co_return false;
    auto self = shared_from_this();
    auto result = co_await api->fetchAppUpdatePolicy(request(env_.bundle));
    if (!result) {
        log_.info("host update check failed (fail-open): {}", pub(result.error()));
        co_return false;
    }
    if (const AppUpdatePolicyResponse* verdict = result->policy()) {
        const std::string latest = verdict->policy ? verdict->policy->latestVersion : std::string("-");
        log_.info("host update check status={} latest={}", pub(enumName(verdict->status)), pub(latest));
        setLastResponse(*verdict);
        co_return true;
    }
    log_.info("host update check unavailable (503); will retry");
    co_return false;
}

void HostUpdatePolicyMonitor::setLastResponse(AppUpdatePolicyResponse response) {
    if (lastResponse_ == response) return;
    lastResponse_ = std::move(response);
    observers_.notify();
}

std::optional<AppUpdatePolicyResponse> HostUpdatePolicyMonitor::availableUpdate() const {
    if (!lastResponse_ || lastResponse_->status == AppUpdatePolicyStatus::currentSupported)
        return std::nullopt;
    return lastResponse_;
}

std::string HostUpdatePolicyMonitor::detail() const {
    if (!lastResponse_) return "Zorv Host checks for updates daily once it is signed in.";
    if (auto update = availableUpdate(); update && update->policy && !update->policy->latestVersion.empty())
        return "Zorv Host " + update->policy->latestVersion +
               " is available. You can keep hosting while you update.";
    return lastResponse_->detail();
}

std::string HostUpdatePolicyMonitor::stateLabel() const {
    if (!lastResponse_) return "Not checked";
    switch (lastResponse_->status) {
        case AppUpdatePolicyStatus::currentSupported:
            return "Up to date";
        case AppUpdatePolicyStatus::updateAvailable:
            return "Update available";
        case AppUpdatePolicyStatus::updateRequired:
        case AppUpdatePolicyStatus::blocked:
            return "Update required";
    }
    return "Not checked";
}

ZorvStatusTone HostUpdatePolicyMonitor::stateTone() const {
    if (!lastResponse_) return ZorvStatusTone::neutral;
    switch (lastResponse_->status) {
        case AppUpdatePolicyStatus::currentSupported:
            return ZorvStatusTone::success;
        case AppUpdatePolicyStatus::updateAvailable:
            return ZorvStatusTone::info;
        case AppUpdatePolicyStatus::updateRequired:
        case AppUpdatePolicyStatus::blocked:
            return ZorvStatusTone::warning;
    }
    return ZorvStatusTone::neutral;
}

void HostUpdatePolicyMonitor::openDownload() const {
    auto update = availableUpdate();
    if (!update || !env_.urlOpener) return;
    auto destination = update->destination();
    if (!destination) return;
    // handoffURL() gives only https links: a link from the backend never opens a local file or
    // another program's scheme.
    if (auto url = destination->handoffURL()) (void)env_.urlOpener->open(*url);
}

}  // namespace zorv
