#include "Zorv_Host/App/HostAppModel.hpp"

#include "Zorv_Host/Services/PairApprovalNotifier.hpp"
#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

std::shared_ptr<HostAppModel> HostAppModel::create(HostAppModelEnvironment environment) {
    std::shared_ptr<HostAppModel> model(new HostAppModel(std::move(environment)));
    std::weak_ptr<HostAppModel> weak = model;

    HostUpdatePolicyMonitorEnvironment monitor;
    monitor.executor = model->env_.controller.executor;
    monitor.clock = model->env_.clock;
    monitor.bundle = model->env_.bundle;
    monitor.urlOpener = model->env_.urlOpener;
    // The client of the runtime in place at each check: none while hosting is off or once the
    // model is gone.
    monitor.apiProvider = [weak]() -> std::shared_ptr<ZorvAPIClient> {
        auto self = weak.lock();
        if (!self) return nullptr;
        const auto& runtime = self->hostController().hostState();
        return runtime ? runtime->auth().apiClient() : nullptr;
    };
    model->updateMonitor_ = HostUpdatePolicyMonitor::create(std::move(monitor));

    model->applyAccessoryPolicy();
    // Hosting is on after every launch, whatever was stored.
    if (!model->hostController().hostEnabled()) model->hostController().setHostEnabled(true);
    model->hostController().handleAccountAvailabilityChanged(model->isSignedIn());
    model->updateMonitor_->start();
    return model;
}

HostAppModel::HostAppModel(HostAppModelEnvironment environment)
    : env_(std::move(environment)),
      hostController_(std::make_unique<UnifiedHostController>(env_.controller)) {}

bool HostAppModel::isSignedIn() const {
    const auto& runtime = hostController_->hostState();
    if (!runtime) return false;
    return runtime->auth().state().signedIn() != nullptr || runtime->signedInUser().has_value();
}

void HostAppModel::setRequestedSettingsTab(std::optional<ZorvHostSettingsTab> tab) {
    if (tab == requestedSettingsTab_) return;
    requestedSettingsTab_ = tab;
    observers_.notify();
}

void HostAppModel::openSettingsWindowAtLaunchIfNeeded() {
    UserDefaults& defaults = *env_.controller.defaults;
    const bool launchedBefore = defaults.boolValue(kHasLaunchedBeforeKey).value_or(false);
    defaults.set(kHasLaunchedBeforeKey, true);
    const auto& runtime = hostController_->hostState();
    const bool hostSignedIn = runtime && runtime->auth().currentAccessToken().has_value();
    const bool clientSignedIn = env_.clientSignedIn && env_.clientSignedIn();
    if (!launchedBefore || (!hostSignedIn && !clientSignedIn)) requestSettingsWindow(0);
}

void HostAppModel::requestSettingsWindow(int attempt) {
    if (openSettingsWindowAction_) {
        openSettingsWindowAction_();
        if (env_.activate) env_.activate();
        return;
    }
    if (attempt >= kLastSettingsAttempt) return;
    std::weak_ptr<HostAppModel> weak = weak_from_this();
    spawnDetached(
        env_.controller.executor,
        [](std::weak_ptr<HostAppModel> model, std::shared_ptr<Clock> clock, int next) -> Task<void> {
            // A cancelled sleep counts as elapsed.
            (void)co_await clock->sleep(kSettingsRetryDelay);
            if (auto self = model.lock()) self->requestSettingsWindow(next);
        }(weak, env_.clock, attempt + 1),
        "settings-window-request");
}

void HostAppModel::requestSettingsWindow(ZorvHostSettingsTab tab) {
    setRequestedSettingsTab(tab);
    requestSettingsWindow(0);
}

void HostApplicationDelegate::applicationDidFinishLaunching() {
    if (model) model->applyAccessoryPolicy();
    if (notifier_) {
        std::weak_ptr<HostAppModel> weak = model;
        notifier_->install([weak] {
            if (auto m = weak.lock()) m->requestSettingsWindow(ZorvHostSettingsTab::access);
        });
    }
    if (model) model->openSettingsWindowAtLaunchIfNeeded();
}

bool HostApplicationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows || !model) return true;
    model->requestSettingsWindow(0);
    return true;
}

}  // namespace zorv
