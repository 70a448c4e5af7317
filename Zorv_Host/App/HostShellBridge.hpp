#pragma once
// HostShellState: everything the tray menu and the settings window show of the host, copied out of
// the application model, the hosting controller, the host runtime, its account and the update
// monitor, so that the views (on the UI thread) never touch the runtime (on its executor).
//
// HostShellBridge: watches those models on the runtime's executor and publishes a fresh state after
// every change (changes that arrive together are published once), and carries the views' decisions
// back to the models. It decides nothing itself.
//
// Ownership: the program (or a test) makes one per application model and keeps it while views are
// shown; dropping it removes every observer it installed. Threads: the runtime's executor; the
// publish callback is called there and hops to the UI thread itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/Account/AuthController.hpp"
#include "ZorvShared/Wire/SignalingMessage.hpp"
#include "Zorv_Host/App/UnifiedHostController.hpp"
#include "Zorv_Host/App/ZorvHostSettingsTab.hpp"

namespace zorv {

class AppState;
class EmailSignInAuth;
class EmailSignInFlow;
class HostAppModel;

// One item of the runtime's recovery checklist, as the views show it.
struct HostRecoveryIssueRow {
    std::string id;
    std::string title;
    std::string stateLabel;
    ZorvStatusTone tone = ZorvStatusTone::warning;
    SymbolName systemImage;
    bool operator==(const HostRecoveryIssueRow&) const = default;
};

// What needs the user's attention: the checklist in display order and the setup warnings (the
// checklist's titles, then the audio-setup warnings).
struct HostRuntimeAttention {
    std::vector<HostRecoveryIssueRow> issues;
    std::vector<std::string> setupWarnings;
    bool operator==(const HostRuntimeAttention&) const = default;
};

// The runtime's own checklist and warnings, as the views show them.
HostRuntimeAttention runtimeAttention(const AppState& runtime);

struct HostShellState {
    UnifiedHostController::StatusPresentation status;
    bool hostEnabled = false;
    // A host runtime exists (hosting is on); every field below up to the update is empty without.
    bool hasRuntime = false;
    AuthController::State accountState = AuthController::State::idle();
    std::optional<User> mirroredUser;
    std::optional<Device> mirroredDevice;
    HostRuntimeAttention attention;
    std::optional<SignalingMessage::PairRequest> pendingPairRequest;
    std::string pendingRequesterName;
    std::optional<std::string> streamingPeer;
    std::string streamingPeerName;
    std::optional<WallTime> sessionStartedAt;
    bool captureExistingDisplay = false;
    bool mirrorBuiltInDisplay = false;
    // The update monitor.
    bool updateAvailable = false;
    bool updateHasDownload = false;
    std::string updateDetail;
    std::string updateStateLabel;
    ZorvStatusTone updateTone = ZorvStatusTone::neutral;
    std::optional<ZorvHostSettingsTab> requestedSettingsTab;

    // The signed-in user: the account's when it is signed in, else the runtime's mirrored one.
    std::optional<User> resolvedUser() const;
    // The registered device, resolved the same way.
    std::optional<Device> resolvedDevice() const;
};

// The decisions the views hand back to the models.
struct HostShellCommand {
    enum class Kind {
        setHostEnabled,
        approvePairRequest,
        rejectPairRequest,
        // Blocks the request pending at the moment the command runs (none: nothing).
        blockPairRequest,
        disconnectSession,
        signOut,
        setCaptureExistingDisplay,
        setMirrorBuiltInDisplay,
        openDownload,
        checkForUpdate,
        // The settings window applied the requested page.
        consumeRequestedTab,
        // The e-mail sign-in sheet finished with the account signed in: the runtime starts hosting.
        startAfterSignIn,
    };
    Kind kind = Kind::setHostEnabled;
    bool value = false;
};

struct HostShellBridgeEnvironment {
    // The runtime's executor, where coalesced changes are published.
    Executor executor;
    // The runtime's checklist; none: nothing needs attention.
    std::function<HostRuntimeAttention(const AppState&)> attention;
    // Calls the callback whenever the runtime's account state changes; returns what ends that.
    std::function<std::function<void()>(AppState&, std::function<void()>)> observeAccount;
    // The account controller behind a runtime, for the e-mail sign-in; none: no e-mail sign-in.
    std::function<std::shared_ptr<EmailSignInAuth>(AppState&)> emailSignIn;
    std::shared_ptr<Clock> clock;
};

// The observeAccount of a runtime whose account is `controller`: calls `changed` on every change of
// the controller; the result ends that. A runtime without a controller is not observed.
std::function<void()> observeAccountController(const std::shared_ptr<AuthController>& controller,
                                               std::function<void()> changed);

class HostShellBridge : public std::enable_shared_from_this<HostShellBridge> {
public:
    using Publish = std::function<void(HostShellState)>;

    // Publishes the first state at once.
    static std::shared_ptr<HostShellBridge> create(std::shared_ptr<HostAppModel> model,
                                                   HostShellBridgeEnvironment environment, Publish publish);
    ~HostShellBridge();
    HostShellBridge(const HostShellBridge&) = delete;
    HostShellBridge& operator=(const HostShellBridge&) = delete;

    HostShellState state() const;
    void perform(const HostShellCommand& command);
    // A new e-mail sign-in over the current runtime's account; none while hosting is off.
    std::shared_ptr<EmailSignInFlow> makeEmailSignInFlow(std::function<void()> onFinish);
    // Publishes now (coalesced changes are published on their own).
    void publishNow();

private:
    HostShellBridge(std::shared_ptr<HostAppModel> model, HostShellBridgeEnvironment environment, Publish publish);
    void install();
    void watchRuntime();
    void changed();

    std::shared_ptr<HostAppModel> model_;
    HostShellBridgeEnvironment env_;
    Publish publish_;
    std::weak_ptr<AppState> watchedRuntime_;
    std::uint64_t runtimeObserver_ = 0;
    std::function<void()> endAccountObservation_;
    std::uint64_t controllerObserver_ = 0;
    std::uint64_t modelObserver_ = 0;
    std::uint64_t monitorObserver_ = 0;
    bool publishScheduled_ = false;
};

}  // namespace zorv
