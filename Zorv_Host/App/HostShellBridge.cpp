#include "Zorv_Host/App/HostShellBridge.hpp"

#include <boost/asio/post.hpp>

#include "ZorvShared/Account/EmailSignInFlow.hpp"
#include "Zorv_Host/App/HostAppModel.hpp"
#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

std::optional<User> HostShellState::resolvedUser() const {
    if (const auto* signedIn = accountState.signedIn()) return signedIn->user;
    return mirroredUser;
}

std::optional<Device> HostShellState::resolvedDevice() const {
    if (const auto* signedIn = accountState.signedIn()) return signedIn->device;
    return mirroredDevice;
}

std::shared_ptr<HostShellBridge> HostShellBridge::create(std::shared_ptr<HostAppModel> model,
                                                         HostShellBridgeEnvironment environment, Publish publish) {
    std::shared_ptr<HostShellBridge> bridge(
        new HostShellBridge(std::move(model), std::move(environment), std::move(publish)));
    bridge->install();
    bridge->publishNow();
    return bridge;
}

HostShellBridge::HostShellBridge(std::shared_ptr<HostAppModel> model, HostShellBridgeEnvironment environment,
                                 Publish publish)
    : model_(std::move(model)), env_(std::move(environment)), publish_(std::move(publish)) {}

HostShellBridge::~HostShellBridge() {
    model_->removeObserver(modelObserver_);
    model_->hostController().removeObserver(controllerObserver_);
    if (model_->updateMonitor()) model_->updateMonitor()->removeObserver(monitorObserver_);
    if (auto runtime = watchedRuntime_.lock()) runtime->removeObserver(runtimeObserver_);
    if (endAccountObservation_) endAccountObservation_();
}

void HostShellBridge::install() {
    std::weak_ptr<HostShellBridge> weak = weak_from_this();
    auto onChange = [weak](auto&&...) {
        if (auto self = weak.lock()) self->changed();
    };
    modelObserver_ = model_->addObserver(onChange);
    controllerObserver_ = model_->hostController().addObserver([weak](UnifiedHostController::Field) {
        auto self = weak.lock();
        if (!self) return;
        self->watchRuntime();
        self->changed();
    });
    if (model_->updateMonitor()) monitorObserver_ = model_->updateMonitor()->addObserver(onChange);
    watchRuntime();
}

void HostShellBridge::watchRuntime() {
    const auto& runtime = model_->hostController().hostState();
    const auto current = watchedRuntime_.lock();
    if (current == runtime && (runtime || runtimeObserver_ == 0)) return;
    if (current) current->removeObserver(runtimeObserver_);
    if (endAccountObservation_) {
        endAccountObservation_();
        endAccountObservation_ = nullptr;
    }
    watchedRuntime_ = runtime;
    runtimeObserver_ = 0;
    if (!runtime) return;
    std::weak_ptr<HostShellBridge> weak = weak_from_this();
    runtimeObserver_ = runtime->addObserver([weak](AppState::Field) {
        if (auto self = weak.lock()) self->changed();
    });
    if (env_.observeAccount)
        endAccountObservation_ = env_.observeAccount(*runtime, [weak] {
            if (auto self = weak.lock()) self->changed();
        });
}

void HostShellBridge::changed() {
    // Changes that arrive in one turn of the executor are published once, after it.
    if (publishScheduled_) return;
    publishScheduled_ = true;
    std::weak_ptr<HostShellBridge> weak = weak_from_this();
    boost::asio::post(env_.executor, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->publishScheduled_ = false;
        self->publishNow();
    });
}

void HostShellBridge::publishNow() {
    if (publish_) publish_(state());
}

HostShellState HostShellBridge::state() const {
    HostShellState s;
    const UnifiedHostController& controller = model_->hostController();
    s.status = controller.hostStatus();
    s.hostEnabled = controller.hostEnabled();
    s.requestedSettingsTab = model_->requestedSettingsTab();
    if (const auto& monitor = model_->updateMonitor()) {
        const auto update = monitor->availableUpdate();
        s.updateAvailable = update.has_value();
        if (update)
            if (auto destination = update->destination()) s.updateHasDownload = destination->handoffURL().has_value();
        s.updateDetail = monitor->detail();
        s.updateStateLabel = monitor->stateLabel();
        s.updateTone = monitor->stateTone();
    }
    const auto& runtime = controller.hostState();
    if (!runtime) return s;
    s.hasRuntime = true;
    s.accountState = runtime->auth().state();
    s.mirroredUser = runtime->signedInUser();
    s.mirroredDevice = runtime->registeredDevice();
    if (env_.attention) s.attention = env_.attention(*runtime);
    s.pendingPairRequest = runtime->pendingPairRequest();
    if (s.pendingPairRequest) s.pendingRequesterName = runtime->deviceName(*s.pendingPairRequest);
    s.streamingPeer = runtime->streamingPeer();
    if (s.streamingPeer) s.streamingPeerName = runtime->deviceName(*s.streamingPeer);
    s.sessionStartedAt = runtime->sessionStartedAt();
    s.captureExistingDisplay = runtime->captureExistingDisplay();
    s.mirrorBuiltInDisplay = runtime->mirrorBuiltInDisplay();
    return s;
}

void HostShellBridge::perform(const HostShellCommand& command) {
    using K = HostShellCommand::Kind;
    UnifiedHostController& controller = model_->hostController();
    // Every decision acts on the runtime in place when it arrives, not on the one it was drawn for.
    const std::shared_ptr<AppState> runtime = controller.hostState();
    switch (command.kind) {
        case K::setHostEnabled:
            controller.setHostEnabled(command.value);
            return;
        case K::openDownload:
            if (model_->updateMonitor()) model_->updateMonitor()->openDownload();
            return;
        case K::checkForUpdate:
            if (auto monitor = model_->updateMonitor())
                spawnDetached(
                    env_.executor,
                    [](std::shared_ptr<HostUpdatePolicyMonitor> m) -> Task<void> { (void)co_await m->check(); }(monitor),
                    "settings-update-check");
            return;
        case K::consumeRequestedTab:
            model_->setRequestedSettingsTab(std::nullopt);
            return;
        default:
            break;
    }
    if (!runtime) return;
    switch (command.kind) {
        case K::approvePairRequest:
            runtime->approvePendingPairRequest();
            break;
        case K::rejectPairRequest:
            runtime->rejectPendingPairRequest();
            break;
        case K::blockPairRequest:
            if (auto request = runtime->pendingPairRequest()) runtime->blockPairRequest(*request);
            break;
        case K::disconnectSession:
            runtime->disconnectActiveSession();
            break;
        case K::signOut:
            runtime->signOut();
            break;
        case K::setCaptureExistingDisplay:
            runtime->setCaptureExistingDisplay(command.value);
            break;
        case K::setMirrorBuiltInDisplay:
            runtime->setMirrorBuiltInDisplay(command.value);
            break;
        case K::startAfterSignIn:
            if (runtime->auth().state().signedIn()) runtime->onSignedIn();
            break;
        default:
            break;
    }
}

std::shared_ptr<EmailSignInFlow> HostShellBridge::makeEmailSignInFlow(std::function<void()> onFinish) {
    const auto& runtime = model_->hostController().hostState();
    if (!runtime || !env_.emailSignIn) return nullptr;
    auto auth = env_.emailSignIn(*runtime);
    if (!auth) return nullptr;
    return EmailSignInFlow::make(std::move(auth), env_.clock, std::move(onFinish));
}

std::function<void()> observeAccountController(const std::shared_ptr<AuthController>& controller,
                                               std::function<void()> changed) {
    if (!controller) return {};
    const auto id =
        controller->addObserver([changed = std::move(changed)](AuthController::Property) { changed(); });
    std::weak_ptr<AuthController> weak = controller;
    return [weak, id] {
        if (auto c = weak.lock()) c->removeObserver(id);
    };
}

HostRuntimeAttention runtimeAttention(const AppState& runtime) {
    HostRuntimeAttention out;
    for (auto& issue : runtime.hostRecoveryIssues())
        out.issues.push_back({issue.id, issue.title, issue.stateLabel, issue.tone, issue.systemImage});
    out.setupWarnings = runtime.setupWarnings();
    return out;
}

}  // namespace zorv
