#pragma once
// LoginItemService: registers the program itself to start when the user logs in (a stand-in for
// the platform's main-application login item). The desktop backend keeps one XDG autostart entry,
// "<config home>/autostart/zorv-host.desktop", that runs the program's own executable.
//
// Status, as the entry and the program are found:
// - notFound: the program's executable is gone (or is not a regular executable file), so no login
//   can start it;
// - notRegistered: no entry;
// - requiresApproval: an entry that the user's session turned off ("Hidden=true" or
//   "X-GNOME-Autostart-enabled=false"): only the user switches it back on, in the session's settings;
// - enabled: an entry that starts the program.
// Synchronous; used on one thread at a time.

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Result.hpp"

namespace zorv {

class LoginItemService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound, unknown };

    virtual ~LoginItemService() = default;
    virtual Status status() = 0;
    // Failures carry a description for the log.
    virtual Result<void, std::string> registerApp() = 0;
    virtual Result<void, std::string> unregisterApp() = 0;
    // The program's location as the process reports it (not resolved).
    virtual std::filesystem::path bundlePath() const = 0;
};

std::string_view statusName(LoginItemService::Status status);

// configHome: $XDG_CONFIG_HOME in the program; executable: the program's own path.
std::unique_ptr<LoginItemService> makeXdgAutostartLoginItem(std::filesystem::path configHome,
                                                            std::filesystem::path executable);
// The running program's path (/proc/self/exe), or empty when it cannot be read.
std::filesystem::path currentExecutablePath();

}  // namespace zorv
