#include "Zorv_Host/App/LaunchAtLogin.hpp"

#include "Platform/PlatformWords.hpp"

namespace zorv {

using LoginStatus = LoginItemService::Status;
using ErrorKind = LaunchAtLogin::LaunchAtLoginError::Kind;

LaunchAtLogin::LaunchAtLogin(std::shared_ptr<LoginItemService> service, std::filesystem::path installPath)
    : service_(std::move(service)), installPath_(std::move(installPath)) {}

bool LaunchAtLogin::isInstalledInApplications() const {
    std::error_code ec;
    // Symbolic links resolved: a copy reached through a link to the install path counts.
    const auto resolved = std::filesystem::weakly_canonical(service_->bundlePath(), ec);
    if (ec) return false;
    return resolved.lexically_normal() == installPath_.lexically_normal();
}

std::string LaunchAtLogin::notFoundDetail() const {
    if (isInstalledInApplications())
        return platformText({kPlatformWords.system,
                             " can't resolve this program for launch at login. Reinstall Zorv "
                             "Host, then relaunch."});
    return platformText({"Install Zorv Host before turning on launch at login. ", kPlatformWords.system,
                         " won't start a login item from "}) +
           service_->bundlePath().string() + ".";
}

LaunchAtLogin::Snapshot LaunchAtLogin::snapshot() const {
    switch (service_->status()) {
        case LoginStatus::notRegistered:
            return {false, "Not registered",
                    "Enable launch at login to keep this host reachable after sign-in."};
        case LoginStatus::enabled:
            return {true, "Enabled", "Zorv is registered as a login item."};
        case LoginStatus::requiresApproval:
            return {false, "Needs approval",
                    platformText({"Approve Zorv in ", kPlatformWords.system, " ", kPlatformWords.loginItems,
                                  " to finish enabling unattended availability."})};
        case LoginStatus::notFound:
            return {false, "Unavailable", notFoundDetail()};
        case LoginStatus::unknown:
            break;
    }
    return {false, "Unknown",
            platformText({kPlatformWords.system, " returned an unknown login item status."})};
}

Result<bool, LaunchAtLogin::LaunchAtLoginError> LaunchAtLogin::set(bool enabled) {
    const LoginStatus pre = service_->status();
    if (!enabled) {
        if (pre != LoginStatus::enabled) return false;
        if (auto removed = service_->unregisterApp(); !removed) {
            log_.error("toggle failed: {}", pub(removed.error()));
            return fail(LaunchAtLoginError{ErrorKind::disableFailed, removed.error()});
        }
        log_.info("unregistered successfully");
        return false;
    }
    log_.info("set(true) bundleURL={} preStatus={}", pub(service_->bundlePath().string()),
              pub(statusName(pre)));
    switch (pre) {
        case LoginStatus::unknown:
            return fail(LaunchAtLoginError{ErrorKind::enableFailed, "Unknown SMAppService status"});
        case LoginStatus::enabled:
            log_.info("already enabled");
            return true;
        case LoginStatus::requiresApproval:
            log_.info("requires user approval in System Settings");
            return fail(LaunchAtLoginError{ErrorKind::requiresApproval, {}});
        case LoginStatus::notRegistered:
        case LoginStatus::notFound:
            break;
    }
    if (auto registered = service_->registerApp(); !registered) {
        log_.error("toggle failed: {}", pub(registered.error()));
        return fail(LaunchAtLoginError{ErrorKind::enableFailed, registered.error()});
    }
    const LoginStatus post = service_->status();
    log_.info("registered; postStatus={}", pub(statusName(post)));
    switch (post) {
        case LoginStatus::notRegistered:
            return false;
        case LoginStatus::enabled:
            return true;
        case LoginStatus::requiresApproval:
            return fail(LaunchAtLoginError{ErrorKind::requiresApproval, {}});
        case LoginStatus::notFound:
            log_.error("still .notFound after register; bundleURL={}", pub(service_->bundlePath().string()));
            return fail(LaunchAtLoginError{ErrorKind::notFound, notFoundDetail()});
        case LoginStatus::unknown:
            break;
    }
    return fail(LaunchAtLoginError{ErrorKind::enableFailed, "Unknown post-register SMAppService status"});
}

}  // namespace zorv
