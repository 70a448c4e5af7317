#pragma once
// UnifiedHostController: the hosting switch of this machine and the owner of the host runtime.
// While hosting is on it holds exactly one AppState; turning hosting off drops the runtime at once
// (observers see it gone) and lets it shut down in the background. The switch is persisted in the
// user defaults. It also words the runtime's status as the symbol, tone, label and detail every
// status view shows.
//
// Ownership: the application model creates one at launch and keeps it for the process lifetime.
// Threads: everything runs on the runtime's executor (the one in the environment); the shutdown of
// a dropped runtime and a decision's bootstrap run as detached tasks there, each holding the runtime
// it works on, so a later change of the runtime does not redirect them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Executor.hpp"
#include "Platform/Logger.hpp"
#include "Platform/UserDefaults.hpp"
#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/HostServices/MacUnifiedHostStartupPolicy.hpp"
#include "ZorvShared/Wire/Enum.hpp"
#include "Zorv_Host/App/ObserverList.hpp"
#include "Zorv_Host/Session/HostStatus.hpp"

namespace zorv {

class AppState;

enum class MacPresentationMode { dockOnly, menuBarOnly, dockAndMenuBar };
ZORV_ENUM(MacPresentationMode, dockOnly, menuBarOnly, dockAndMenuBar)

struct UnifiedHostControllerEnvironment {
    Executor executor;
    std::shared_ptr<UserDefaults> defaults;
    // Creates a host runtime; the runtime starts its own bootstrap.
    std::function<std::shared_ptr<AppState>()> makeRuntime;
    // The runtime's current status.
    std::function<HostStatus(const AppState&)> runtimeStatus;
};

class UnifiedHostController {
public:
    static constexpr std::string_view kHostEnabledKey = "unifiedMacHostEnabled";
    static constexpr std::string_view kPresentationModeKey = "unifiedMacPresentationMode";

    enum class Field { hostEnabled, hostState };
    using Observer = ObserverList<Field>::Observer;

    // The four values of a status view.
    struct StatusPresentation {
        SymbolName symbol;
        ZorvStatusTone tone = ZorvStatusTone::offline;
        std::string label;
        std::string detail;
        bool operator==(const StatusPresentation&) const = default;
    };

    explicit UnifiedHostController(UnifiedHostControllerEnvironment environment);
    UnifiedHostController(const UnifiedHostController&) = delete;
    UnifiedHostController& operator=(const UnifiedHostController&) = delete;

    bool hostEnabled() const { return hostEnabled_; }
    // Persists a changed value and creates or drops the runtime; an equal value does nothing.
    void setHostEnabled(bool enabled);
    const std::shared_ptr<AppState>& hostState() const { return hostState_; }
    MacPresentationMode presentationMode() const { return presentationMode_; }

    // Applies the start-up policy's row for the account's availability; nothing while hosting is off.
    void handleAccountAvailabilityChanged(bool isSignedIn);

    // Computed on every read from the switch, the runtime and its status.
    StatusPresentation hostStatus() const;
    SymbolName hostStatusSymbol() const { return hostStatus().symbol; }
    ZorvStatusTone hostStatusTone() const { return hostStatus().tone; }
    std::string hostStatusLabel() const { return hostStatus().label; }
    std::string hostStatusDetail() const { return hostStatus().detail; }
    // The wording of one runtime status, and of the two states without one.
    static StatusPresentation presentation(const HostStatus& status);
    static StatusPresentation hostingOffPresentation();
    static StatusPresentation noRuntimePresentation();

    std::uint64_t addObserver(Observer observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::uint64_t id) { observers_.remove(id); }

    void applyStartupDecision(const MacUnifiedHostStartupDecision& decision);

private:
    void reconcileHostRuntime();
    void setHostState(std::shared_ptr<AppState> state);

    UnifiedHostControllerEnvironment env_;
    const Logger log_{"com.zorv.remote.host", "unified-host-controller"};
    bool hostEnabled_ = false;
    MacPresentationMode presentationMode_ = MacPresentationMode::dockAndMenuBar;
    std::shared_ptr<AppState> hostState_;
    ObserverList<Field> observers_;
};

}  // namespace zorv
