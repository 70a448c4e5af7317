#include "Zorv_Host/App/Program/HostCompositionRoot.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "Platform/DesktopCallLane.hpp"
#include "Platform/Files.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/LoginItemService.hpp"
#include "Platform/LoginSession.hpp"
#include "Platform/PrivacyAccess.hpp"
#include "Platform/UrlOpener.hpp"
#include "Platform/UserNotificationCenter.hpp"
#include "Platform/X11/X11Services.hpp"
#include "ZorvShared/API/Url.hpp"
#include "ZorvShared/API/ZorvConfig.hpp"
#include "ZorvShared/Account/AuthController.hpp"
#include "ZorvShared/Account/DeviceIdentityStore.hpp"
#include "ZorvShared/Account/TokenShadow.hpp"
#include "ZorvShared/Account/TokenStore.hpp"
#include "Zorv_Host/App/HostShellQueriesDesktop.hpp"
#include "Zorv_Host/Media/DesktopRestore.hpp"
#include "Zorv_Host/Services/PairApprovalNotifier.hpp"
#include "Zorv_Host/Session/HostPrivacyCurtain.hpp"

namespace zorv {
HostCompositionRoot::HostCompositionRoot(Executor executor, std::shared_ptr<UserDefaults> defaults,
                                         AppBundleInfo bundle, HostUiHooks ui,
                                         HostSessionWiringOptions sessionOptions)
    : executor_(std::move(executor)),
      clock_(std::make_shared<SystemClock>()),
      defaults_(std::move(defaults)),
      bundle_(std::move(bundle)),
      sessionOptions_(std::move(sessionOptions)),
      keychain_(makeSecretServiceKeychain()),
      shadow_(std::make_shared<TokenShadow>()),
      identityStore_(std::make_shared<DeviceIdentityStore>(keychain_, std::nullopt)) {
    fileReadLoop_.start();
    aiTunnelLoop_.start();
    // The notification server's calls get a lane of their own: a server that never answers holds
    // neither the runtime's executor nor the pool that keychain reads need.
    if (auto center = connectFreedesktopNotifications())
        pairApprovalNotifier_ = PairApprovalNotifier::create(
            executor_, std::move(center), std::make_shared<DesktopCallLane>("notification server", 16));

    HostAppModelEnvironment env;
    env.controller.executor = executor_;
    env.controller.defaults = defaults_;
    env.controller.makeRuntime = [this] { return AppState::create(runtimeEnvironment()); };
    env.controller.runtimeStatus = [](const AppState& runtime) { return runtime.status(); };
    env.clock = clock_;
    env.bundle = bundle_;
    env.urlOpener = makeXdgUrlOpener();
    env.clientSignedIn = [this] { return clientAppSignedIn(); };
    env.activate = std::move(ui.activate);
    env.setAccessoryPolicy = std::move(ui.setAccessoryPolicy);
    model_ = HostAppModel::create(std::move(env));
    delegate_ = std::make_unique<HostApplicationDelegate>(pairApprovalNotifier_);
    delegate_->model = model_;
}

HostCompositionRoot::~HostCompositionRoot() {
    // The services that run on the file-read and AI loops are dropped here, on this thread: the
    // loops stop first, so that none of their handlers runs beside the drop. What the drop still
    // hands to them goes with the loops, after the model.
    fileReadLoop_.stop();
    aiTunnelLoop_.stop();
    delegate_.reset();
    model_.reset();
}

AppStateEnvironment HostCompositionRoot::runtimeEnvironment() {
    AppStateEnvironment env;
    env.executor = executor_;
    env.clock = clock_;
    // The backend chosen now serves this runtime for its whole life.
    env.baseURL = ZorvConfig(*defaults_).baseURL();
    // A developer's setting: a session that never connects ends within moments rather than after
    // the full limit (what tests of that ending wait for). Whole seconds, 1 up to the full limit.
    if (const char* text = std::getenv("ZORV_SESSION_SETUP_LIMIT_SECONDS")) {
        int seconds = 0;
        const char* end = text + std::strlen(text);
        const auto parsed = std::from_chars(text, end, seconds);
        const auto limit = std::chrono::seconds(seconds);
        if (parsed.ec == std::errc() && parsed.ptr == end && seconds >= 1 && limit <= AppState::kSessionStartupLimit)
            env.sessionStartupLimit = limit;
    }
    auto api = std::make_shared<ZorvAPIClient>(executor_, *http::Url::parse(env.baseURL));
    AuthControllerEnvironment auth;
    auth.keychain = keychain_;
    auth.shadow = shadow_;
    auth.clock = clock_;
    auth.identityStore = identityStore_;
    auto controller = std::make_shared<AuthController>(executor_, api, DeviceKind::hostMac, auth);
    env.account = std::make_shared<AuthControllerHostAccount>(controller);
    env.backend = std::make_shared<ZorvAPIHostBackend>(api);
    env.defaults = defaults_;
    env.pairApprovalNotifier = pairApprovalNotifier_;
    env.shellQueries = makeDesktopHostShellQueries(
        makeDesktopPrivacyAccess(),
        std::shared_ptr<LoginItemService>(makeXdgAutostartLoginItem(paths::configHome(), currentExecutablePath())));
    // The desktop's host actions and the privacy curtain (which also puts back colour tables an
    // earlier run left dark).
    auto screens = wireScreenSessions(env, sessionOptions_);
    wireHostServices(env, HostServiceExecutors{fileReadLoop_.executor(), aiTunnelLoop_.executor()},
                     std::move(screens));
    env.media.hostActions = makeLinuxHostActionSystem("loginctl", logindKnowsSessionOfThisProcess());
    if (auto desktop = x11::connectX11Services(sessionOptions_.displayName)) {
        const auto gammaStateFile = defaultCurtainGammaStateFile(sessionOptions_.displayName);
        env.media.curtainSystem = makeX11DisplayCurtainSystem(sessionOptions_.displayName, desktop->displays, gammaStateFile);
        // The file stays while the tables it records are dark: one still there as the program ends
        // is put back once the X server answers, whenever that is.
        if (sessionOptions_.desktopRestore)
            sessionOptions_.desktopRestore->watchColourTables(sessionOptions_.displayName, gammaStateFile);
        // The curtain waits on the desktop's X server, which may stand still: never on the runtime.
        env.media.curtainLane = std::make_shared<DesktopCallLane>("privacy curtain", 1);
        // So does a display switch, until the server answers.
        env.media.displaySwitchLane = std::make_shared<DesktopCallLane>("display switch", 1);
    }
    return env;
}

bool HostCompositionRoot::clientAppSignedIn() {
    // The client app's token is another program's: read it through a shadow of its own.
    TokenStore store(AuthController::accessTokenStoreService(DeviceKind::clientMac), keychain_,
                     std::make_shared<TokenShadow>(), std::nullopt);
    return store.load().has_value();
}

}  // namespace zorv
