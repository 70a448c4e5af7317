#pragma once
// LaunchAtLogin: registers the host as a login item of the current user, so the machine is
// reachable again after a restart without anyone opening the host, and words the registration's
// state for the settings window and the runtime's recovery checklist (which tells the approval case
// apart by its label "Needs approval").
//
// Every failure is returned, never thrown; the login item's state is whatever the service reports
// afterwards. Used on the UI thread; the service calls are synchronous.

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Logger.hpp"
#include "Platform/LoginItemService.hpp"
#include "Platform/Result.hpp"

namespace zorv {

class LaunchAtLogin {
public:
    struct Snapshot {
        bool enabled = false;
        std::string label;
        std::string detail;
        bool operator==(const Snapshot&) const = default;
    };

    struct LaunchAtLoginError {
        enum class Kind { enableFailed, disableFailed, notFound, requiresApproval };
        Kind kind = Kind::enableFailed;
        // The failure's message, or the not-found detail; empty for requiresApproval.
        std::string message;
        bool operator==(const LaunchAtLoginError&) const = default;
    };

    static constexpr std::string_view kDefaultInstallPath = "/Applications/Zorv.app";

    // installPath: where an installed copy lives (the not-found advice depends on it).
    explicit LaunchAtLogin(std::shared_ptr<LoginItemService> service,
                           std::filesystem::path installPath = std::filesystem::path(kDefaultInstallPath));

    Snapshot snapshot() const;
    // The resulting enabled state, or why it could not be reached.
    Result<bool, LaunchAtLoginError> set(bool enabled);

private:
    bool isInstalledInApplications() const;
    std::string notFoundDetail() const;

    std::shared_ptr<LoginItemService> service_;
    std::filesystem::path installPath_;
    const Logger log_{"com.zorv.remote.host", "launch-at-login"};
};

}  // namespace zorv
