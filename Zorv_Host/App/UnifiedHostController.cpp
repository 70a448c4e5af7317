#include "Zorv_Host/App/UnifiedHostController.hpp"

#include "Platform/PlatformWords.hpp"
#include "Platform/TaskHandle.hpp"
#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

UnifiedHostController::UnifiedHostController(UnifiedHostControllerEnvironment environment)
    : env_(std::move(environment)) {
    if (auto stored = env_.defaults->stringValue(kPresentationModeKey))
        presentationMode_ =
            enumFromString<MacPresentationMode>(*stored).value_or(MacPresentationMode::dockAndMenuBar);
    hostEnabled_ = env_.defaults->boolValue(kHostEnabledKey).value_or(false);
    if (hostEnabled_) reconcileHostRuntime();
}

void UnifiedHostController::setHostEnabled(bool enabled) {
    if (enabled == hostEnabled_) return;
    hostEnabled_ = enabled;
    observers_.notify(Field::hostEnabled);
    env_.defaults->set(kHostEnabledKey, enabled);
    reconcileHostRuntime();
}

void UnifiedHostController::setHostState(std::shared_ptr<AppState> state) {
    if (state == hostState_) return;
    hostState_ = std::move(state);
    observers_.notify(Field::hostState);
}

void UnifiedHostController::reconcileHostRuntime() {
    log_.info("reconcileHostRuntime hostEnabled={} hadHostState={}", pub(hostEnabled_),
              pub(hostState_ != nullptr));
    if (!hostEnabled_) {
        std::shared_ptr<AppState> previous = hostState_;
        setHostState(nullptr);
        if (previous) {
            // The old runtime finishes its shutdown on its own; the controller does not wait.
            spawnDetached(
                env_.executor,
                [](std::shared_ptr<AppState> runtime) -> Task<void> {
                    co_await runtime->shutdownForReplacement();
                }(std::move(previous)),
                "host-runtime-shutdown");
        }
        return;
    }
    if (!hostState_) {
        log_.info("reconcileHostRuntime creating new AppState");
        setHostState(env_.makeRuntime());
    }
}

void UnifiedHostController::applyStartupDecision(const MacUnifiedHostStartupDecision& decision) {
    log_.info("applyStartupDecision keepHostEnabled={} bootstrapHostRuntime={} hadHostState={}",
              pub(decision.keepHostEnabled), pub(decision.bootstrapHostRuntime), pub(hostState_ != nullptr));
    if (!decision.keepHostEnabled) {
        setHostEnabled(false);
        return;
    }
    if (!decision.bootstrapHostRuntime || !hostEnabled_) return;
    if (!hostState_) {
        log_.info("applyStartupDecision creating AppState (no previous hostState)");
        setHostState(env_.makeRuntime());
    }
    if (!hostState_) return;
    spawnDetached(
        env_.executor,
        [](std::shared_ptr<AppState> runtime) -> Task<void> { co_await runtime->bootstrap(); }(hostState_),
        "host-runtime-bootstrap");
}

void UnifiedHostController::handleAccountAvailabilityChanged(bool isSignedIn) {
    log_.info("handleAccountAvailabilityChanged isSignedIn={} hostEnabled={}", pub(isSignedIn),
              pub(hostEnabled_));
    if (!hostEnabled_) return;
    applyStartupDecision(MacUnifiedHostStartupPolicy::decision(
        isSignedIn ? MacUnifiedHostAccountEvent::clientSignedIn
                   : MacUnifiedHostAccountEvent::clientAccountUnavailableDuringBootstrap));
}

UnifiedHostController::StatusPresentation UnifiedHostController::presentation(const HostStatus& status) {
    using K = HostStatus::Kind;
    using T = ZorvStatusTone;
    const std::string detail = status.menuDetail();
    switch (status.kind) {
        case K::needsSetup:
            return {"exclamationmark.shield", T::warning, "Needs setup", detail};
        case K::offline:
            return {"network.slash", T::warning, "Offline", detail};
        case K::approvalPending:
            return {"checkmark.shield", T::warning, "Approval needed", detail};
        case K::starting:
            return {"arrow.up.arrow.down.circle", T::info, "Streaming", detail};
        case K::streaming:
            return {"dot.radiowaves.left.and.right", T::success, "Streaming", detail};
        case K::error:
            return {"exclamationmark.triangle", T::danger, "Offline", detail};
        case K::signedOut:
            return {"rectangle.slash", T::offline, "Signed out", detail};
        // A sign-in and its first registration are a step that is running, not a fault.
        case K::registering:
            return {"person.circle", T::info, "Signing in", detail};
        case K::ready:
            return {"dot.circle", T::success, "Ready", detail};
    }
    return noRuntimePresentation();
}

UnifiedHostController::StatusPresentation UnifiedHostController::hostingOffPresentation() {
    return {"power.circle", ZorvStatusTone::offline, "Off",
            platformText({kPlatformWords.ThisComputer, " is not accepting Zorv sessions."})};
}

UnifiedHostController::StatusPresentation UnifiedHostController::noRuntimePresentation() {
    return {"dot.circle", ZorvStatusTone::offline, "Starting", "Starting host runtime."};
}

UnifiedHostController::StatusPresentation UnifiedHostController::hostStatus() const {
    if (!hostEnabled_) return hostingOffPresentation();
    // A runtime that has not read its stored account yet is still starting: it is not signed out.
    if (!hostState_ || hostState_->restoringAccount()) return noRuntimePresentation();
    return presentation(env_.runtimeStatus(*hostState_));
}

}  // namespace zorv
