#pragma once
// HostCompositionRoot: makes the host program's long-lived objects once and hands them to whoever
// needs them: the settings store, the keychain and its token shadow, the device identity, the
// backend client of each runtime, the pair-approval notice, and the application model with its
// delegate.
//
// The host runtime's environment is put together in runtimeEnvironment(), the one place both forms
// of the program (tray and --headless) get it from; the screen session's media and desktop services
// come from wireScreenSessions(), the per-host services from wireHostServices(). The root keeps two
// loops of its own for those services: file reads and the AI tunnel host.
// Created and destroyed on the runtime's executor thread; the UI thread only posts to it.

#include <memory>
#include <string>

#include "Platform/Clock.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Executor.hpp"
#include "Platform/UserDefaults.hpp"
#include "ZorvShared/API/AppBundleInfo.hpp"
#include "Zorv_Host/App/HostAppModel.hpp"
#include "Zorv_Host/App/Program/HostSessionWiring.hpp"
#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

class DeviceIdentityStore;
class Keychain;
class TokenShadow;

struct HostUiHooks {
    // Each runs its work on the UI thread.
    std::function<void()> activate;
    std::function<void()> setAccessoryPolicy;
};

class HostCompositionRoot {
public:
    HostCompositionRoot(Executor executor, std::shared_ptr<UserDefaults> defaults, AppBundleInfo bundle,
                        HostUiHooks ui, HostSessionWiringOptions sessionOptions = {});
    ~HostCompositionRoot();
    HostCompositionRoot(const HostCompositionRoot&) = delete;
    HostCompositionRoot& operator=(const HostCompositionRoot&) = delete;

    HostAppModel& model() { return *model_; }
    const std::shared_ptr<HostAppModel>& sharedModel() const { return model_; }
    HostApplicationDelegate& delegate() { return *delegate_; }

    // Everything a new host runtime is made with (the hosting controller calls it for each runtime;
    // public so that a test can check that the program composes every service).
    AppStateEnvironment runtimeEnvironment();

private:
    bool clientAppSignedIn();

    Executor executor_;
    std::shared_ptr<Clock> clock_;
    // Outlive the runtimes whose services run on them (destroyed after model_).
    EventLoop fileReadLoop_;
    EventLoop aiTunnelLoop_;
    std::shared_ptr<UserDefaults> defaults_;
    AppBundleInfo bundle_;
    HostSessionWiringOptions sessionOptions_;
    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<TokenShadow> shadow_;
    std::shared_ptr<DeviceIdentityStore> identityStore_;
    std::shared_ptr<PairApprovalNotifier> pairApprovalNotifier_;
    std::shared_ptr<HostAppModel> model_;
    std::unique_ptr<HostApplicationDelegate> delegate_;
};

}  // namespace zorv
