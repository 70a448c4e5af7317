// AppState: sleep, wake and network changes. Before the machine sleeps an idle host stops its
// channel quietly; on wake it restarts signaling at once and re-checks its registration; a network
// change that matters (another interface type, or connectivity back) restarts the channel with a
// refreshed token after 1.5 s of quiet.

#include <boost/asio/post.hpp>

#include "Zorv_Host/Session/AppState.hpp"

#include "Platform/ContinuousSleep.hpp"

namespace zorv {

namespace {
std::string interfaceText(const std::optional<NetworkInterfaceType>& type) {
    return type ? std::string(networkInterfaceTypeName(*type)) : "nil";
}
std::string satisfiedText(const std::optional<bool>& satisfied) {
    return satisfied ? (*satisfied ? "true" : "false") : "nil";
}
}  // namespace

void AppState::installSleepWakeObservers() {
    if (power_.willSleepObserver || power_.didWakeObserver || !env_.powerEvents) return;
    std::weak_ptr<AppState> weak = weak_from_this();
    const auto willSleep = env_.powerEvents->addObserver(PowerEvents::Kind::willSleep, [weak] {
        if (auto self = weak.lock()) self->handleSystemWillSleep();
    });
    setAlways(Field::willSleepObserver, power_.willSleepObserver, std::optional<PowerEvents::Registration>(willSleep));
    const auto didWake = env_.powerEvents->addObserver(PowerEvents::Kind::didWake, [weak] {
        if (auto self = weak.lock()) self->handleSystemDidWake();
    });
    setAlways(Field::didWakeObserver, power_.didWakeObserver, std::optional<PowerEvents::Registration>(didWake));
}

void AppState::removeSleepWakeObservers() {
    if (power_.willSleepObserver) {
        if (env_.powerEvents) env_.powerEvents->removeObserver(*power_.willSleepObserver);
        setAlways(Field::willSleepObserver, power_.willSleepObserver, std::optional<PowerEvents::Registration>());
    }
    if (power_.didWakeObserver) {
        if (env_.powerEvents) env_.powerEvents->removeObserver(*power_.didWakeObserver);
        setAlways(Field::didWakeObserver, power_.didWakeObserver, std::optional<PowerEvents::Registration>());
    }
}

void AppState::handleSystemWillSleep() {
    if (session_.currentSessionId) {
        log_.info("system willSleep with active session — leaving signaling/keepalive intact");
        return;
    }
    log_.info("system willSleep — stopping signaling keepalive until wake (device={})", pub(hostDeviceIdForLog()));
    clear(Field::signalTokenRefreshTask, signaling_.signalTokenRefreshTask);
    // Detached first: the stop reaches no state handler and starts no token refresh.
    signal_->setOnStateChange({});
    signal_->stop();
}

void AppState::handleSystemDidWake() {
    const auto device = currentHostDevice();
    if (!auth().state().signedIn() || session_.currentSessionId || !device) {
        log_.info("system didWake — no eligible signed-in idle host to restart");
        return;
    }
    log_.info("system didWake — restarting signaling immediately (device={})", pub(device->id));
    retrySignaling();
    spawnDetached(env_.executor, runRegistrationCheck(weak_from_this()), "appstate.wake-check");
}

Task<void> AppState::runRegistrationCheck(std::weak_ptr<AppState> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    auto account = self->env_.account;
    self.reset();
    auto verified = co_await account->verifyDeviceRegistrationHealth();
    (void)verified;
    if (auto current = weak.lock()) current->syncAuthSnapshot();
}

void AppState::startNetworkPathMonitor() {
    if (power_.networkPathMonitor || !env_.makeNetworkPathMonitor) return;
    auto monitor = env_.makeNetworkPathMonitor();
    if (!monitor) return;
    const NetworkPath initial = monitor->currentPath();
    NetworkPathMonitor* raw = monitor.get();
    setAlways(Field::networkPathMonitor, power_.networkPathMonitor, std::move(monitor));
    set(Field::lastNetworkInterface, power_.lastNetworkInterface, initial.primaryInterfaceType());
    set(Field::lastNetworkSatisfied, power_.lastNetworkSatisfied, std::optional<bool>(initial.satisfied));
    // Updates arrive on the monitor's thread; only the two values cross to the executor.
    std::weak_ptr<AppState> weak = weak_from_this();
    Executor executor = env_.executor;
    raw->start([weak, executor](const NetworkPath& path) {
        boost::asio::post(executor, [weak, interface = path.primaryInterfaceType(), satisfied = path.satisfied] {
            if (auto self = weak.lock()) self->onNetworkPathChange(interface, satisfied);
        });
    });
}

void AppState::stopNetworkPathMonitor() {
    clear(Field::networkChangeDebounceTask, power_.networkChangeDebounceTask);
    if (power_.networkPathMonitor) {
        power_.networkPathMonitor->cancel();
        setAlways(Field::networkPathMonitor, power_.networkPathMonitor, std::unique_ptr<NetworkPathMonitor>());
    }
    set(Field::lastNetworkInterface, power_.lastNetworkInterface, std::optional<NetworkInterfaceType>());
    set(Field::lastNetworkSatisfied, power_.lastNetworkSatisfied, std::optional<bool>());
}

void AppState::onNetworkPathChange(std::optional<NetworkInterfaceType> interface, bool satisfied) {
    const auto previousInterface = power_.lastNetworkInterface;
    const auto previousSatisfied = power_.lastNetworkSatisfied;
    set(Field::lastNetworkInterface, power_.lastNetworkInterface, interface);
    set(Field::lastNetworkSatisfied, power_.lastNetworkSatisfied, std::optional<bool>(satisfied));
    if (!auth().state().signedIn() || !satisfied) return;
    const bool interfaceChanged = previousInterface && interface && *previousInterface != *interface;
    const bool connectivityBack = previousSatisfied && !*previousSatisfied;
    if (!interfaceChanged && !connectivityBack) return;
    if (signaling_.signalTokenRefreshTask) {
        log_.info("network path changed but a signaling restart is already in flight — skipping");
        return;
    }
    log_.info("network path changed (iface {}->{}, satisfied {}->{}) — debouncing restart", pub(interfaceText(previousInterface)),
              pub(interfaceText(interface)), pub(satisfiedText(previousSatisfied)), pub(satisfied));
    armTimed(Field::networkChangeDebounceTask, power_.networkChangeDebounceTask, &runNetworkDebounce,
             "appstate.network-debounce");
}

Task<void> AppState::runNetworkDebounce(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, CancelToken cancel) {
    const bool slept = co_await sleepContinuous(*clock, kNetworkChangeDebounce, cancel);
    (void)slept;
    auto self = weak.lock();
    if (cancel.cancelled() || !self) co_return;
    self->clear(Field::networkChangeDebounceTask, self->power_.networkChangeDebounceTask);
    if (self->auth().state().signedIn() && !self->session_.currentSessionId && !self->signaling_.signalTokenRefreshTask) {
        self->log_.info("network path debounce fired — refreshing token + restarting signaling");
        self->refreshTokenAndRestartSignaling();
    } else {
        self->log_.info("network debounce fired but restart no longer needed/possible — skipping");
    }
}

}  // namespace zorv
