#include "Zorv_Host/App/Program/HostShellViews.hpp"

#include <QApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

#include "Platform/ChildProcess.hpp"
#include "Platform/Files.hpp"
#include "Platform/LoginItemService.hpp"
#include "Platform/PrivacyAccess.hpp"
#include "Platform/UrlOpener.hpp"
#include "ZorvShared/Account/EmailSignInFlow.hpp"
#include "ZorvShared/DesignSystem/Views/UiThread.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDesktopAppearance.hpp"
#include "ZorvShared/HostServices/Views/DeviceListView.hpp"
#include "Zorv_Host/App/CrashReporting.hpp"
#include "Zorv_Host/App/HostAppModel.hpp"
#include "Zorv_Host/App/LaunchAtLogin.hpp"
#include "Zorv_Host/App/Permissions.hpp"
#include "Zorv_Host/App/Program/HostProgramSupport.hpp"
#include "Zorv_Host/App/Views/HostTrayMenu.hpp"
#include "Zorv_Host/App/Views/ZorvHostSettingsWindow.hpp"
#include "Zorv_Host/App/ZorvHostSettingsPages.hpp"
#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

namespace {

// GNOME Settings, run as a program with the panel's name as its one argument (never through a
// shell); empty when it is not installed.
QString controlCenterProgram() {
    return QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
}

// The program starts again half a second after this one has quit: the path goes to the shell as
// its first parameter, never into the script's text.
void relaunchHost() {
    const std::string program = currentExecutablePath().string();
    if (!program.empty())
        (void)startDetachedChild({.program = "/bin/sh",
                                  .arguments = {"-c", "sleep 0.5; exec \"$0\"", program},
                                  .group = ChildSpec::Group::ownSession});
    quitHostProgram();
}

}  // namespace

void quitHostProgram() {
    QCoreApplication::exit(0);
}

HostShellViews::HostShellViews(EventLoop& loop, std::shared_ptr<HostAppModel> model,
                               std::shared_ptr<UserDefaults> defaults, const AppBundleInfo& bundle)
    : loop_(loop),
      appearance_(std::make_unique<ZorvDesktopAppearance>()),
      model_(std::move(model)),
      defaults_(std::move(defaults)) {
    launchAtLogin_ = std::make_shared<LaunchAtLogin>(std::shared_ptr<LoginItemService>(
        makeXdgAutostartLoginItem(paths::configHome(), currentExecutablePath())));
    privacy_ = makeDesktopPrivacyAccess();
    auto opener = std::shared_ptr<UrlOpener>(makeXdgUrlOpener());
    permissions_ = std::make_shared<Permissions>(privacy_, opener);

    tray_ = std::make_unique<HostTrayMenu>(
        [this](HostUiAction action, bool value) {
            if (action == HostUiAction::openSettings)
                showSettings();
            else if (action == HostUiAction::quit)
                quitHostProgram();
            else if (auto command = shellCommandFor(action, value))
                link_.send(*command);
        },
        [] { return WallTime::clock::now(); });
    HostShellBridgeEnvironment env;
    env.executor = loop_.executor();
    env.clock = std::make_shared<SystemClock>();
    env.attention = runtimeAttention;
    env.observeAccount = [](AppState& runtime, std::function<void()> changed) {
        return observeAccountController(hostAccountController(runtime), std::move(changed));
    };
    env.emailSignIn = [](AppState& runtime) -> std::shared_ptr<EmailSignInAuth> {
        auto controller = hostAccountController(runtime);
        return controller ? std::make_shared<AuthControllerEmailSignIn>(controller) : nullptr;
    };
    // The tray lives as long as the views: the published states go to it and to the window.
    auto publish = HostShellLink::publishTo(tray_.get(), [this](HostShellState state) {
        tray_->setState(state);
        if (window_) window_->setState(std::move(state));
    });
    runOnHostLoop(loop_, [&] { bridge_ = HostShellBridge::create(model_, env, publish); });
    link_ = HostShellLink(loop_.executor(), bridge_);

    ZorvHostSettingsServices services;
    services.now = [] { return WallTime::clock::now(); };
    const std::string* shortVersion = bundle.text(AppBundleInfo::shortVersionKey);
    const std::optional<std::string> version =
        shortVersion ? std::optional<std::string>(*shortVersion) : std::nullopt;
    const QString controlCenter = controlCenterProgram();
    const bool desktopSettings = !controlCenter.isEmpty();
    services.desktopSettings = desktopSettings;
    services.readThisMac = [this, version, desktopSettings] {
        HostThisMacLocal local;
        local.computerName = QSysInfo::machineHostName().toStdString();
        local.launchSnapshot = launchAtLogin_->snapshot();
        local.launchAtLogin = local.launchSnapshot.enabled;
        local.crashReportingEnabled = defaults_->boolValue(CrashReporting::kEnabledKey).value_or(false);
        local.appVersion = version;
        local.desktopSettings = desktopSettings;
        return local;
    };
    services.setLaunchAtLogin = [this](bool on) { (void)launchAtLogin_->set(on); };
    services.setCrashReporting = [this](bool on) { defaults_->set(CrashReporting::kEnabledKey, on); };
    auto privacy = privacy_;
    auto perms = permissions_;
    services.readPermissions = [privacy, perms, desktopSettings] {
        HostPermissionsLocal local;
        local.screenRecording = privacy->screenCaptureAvailable();
        local.screenRecordingGrantedAtLaunch =
            ScreenRecordingLaunchState::grantedAtLaunch([&] { return local.screenRecording; });
        local.accessibility = privacy->inputInjectionAvailable();
        local.microphone = perms->microphoneAuthorization();
        local.desktopSettings = desktopSettings;
        return local;
    };
    const std::string autostartFolder = (paths::configHome() / "autostart").string();
    services.perform = [perms, opener, controlCenter, autostartFolder](HostUiAction action) {
        if (const auto panel = desktopSettingsPanel(action)) {
            if (!controlCenter.isEmpty())
                (void)startDetachedChild({.program = controlCenter.toStdString(),
                                          .arguments = {std::string(*panel)},
                                          .group = ChildSpec::Group::ownSession});
            return;
        }
        switch (action) {
            // Nothing to ask for on X11: the window checks the grants again after a request.
            case HostUiAction::requestScreenRecording:
            case HostUiAction::requestAccessibility:
                break;
            case HostUiAction::requestMicrophone:
                (void)perms->requestMicrophoneAccess();
                break;
            // The login item is an XDG autostart entry: show the folder that holds it.
            case HostUiAction::openLoginItems:
                (void)opener->open(
                    QUrl::fromLocalFile(QString::fromStdString(autostartFolder)).toString().toStdString());
                break;
            case HostUiAction::relaunchHost:
                relaunchHost();
                break;
            default:
                break;
        }
    };
    auto prefixes = LoginWindowAccessProbe::interfacePrefixes(*defaults_);
    services.reachableAddresses = [prefixes] { return LoginWindowAccessProbe::reachableAddresses(prefixes); };
    services.screenSharingListening = [] { return LoginWindowAccessProbe::screenSharingIsListening(); };
    window_ = std::make_unique<ZorvHostSettingsWindow>(link_, std::move(services));
    window_->setDeviceListFactory([this] { return makeDeviceList(); });

    const bool inTray = tray_->showInTray();
    // The tray item is drawn: from now on the model opens the window through it.
    QPointer<ZorvHostSettingsWindow> shown(window_.get());
    runOnHostLoop(loop_, [&] {
        model_->setOpenSettingsWindowAction(
            [shown] { onUiThread(shown, [shown] { shown->showAndActivate(); }); });
        bridge_->publishNow();
    });
    if (!inTray) showSettings();
}

HostShellViews::~HostShellViews() {
    runOnHostLoop(loop_, [&] {
        model_->setOpenSettingsWindowAction(nullptr);
        bridge_.reset();
    });
    window_.reset();
    tray_.reset();
}

QWidget* HostShellViews::makeDeviceList() {
    // The list's model lives on the runtime's thread, beside the backend client it calls.
    std::shared_ptr<DeviceListModel> list;
    runOnHostLoop(loop_, [&] {
        const std::shared_ptr<AppState>& runtime = model_->hostController().hostState();
        if (!runtime) return;
        auto api = runtime->auth().apiClient();
        if (!api) return;
        std::optional<std::string> self;
        if (const auto& device = runtime->registeredDevice()) self = device->id;
        std::optional<std::string> account;
        if (const auto& user = runtime->signedInUser()) account = user->id;
        deviceCache_->accountChanged(account);
        std::weak_ptr<AppState> weak = runtime;
        list = DeviceListModel::create(
            loop_.executor(), DeviceListModel::Api::forClient(std::move(api)), std::move(self),
            [weak] {
                if (auto r = weak.lock()) r->signOut();
            },
            deviceCache_);
    });
    if (!list) return nullptr;
    return new DeviceListView(std::move(list), loop_.executor());
}

void HostShellViews::showSettings() {
    if (window_) window_->showAndActivate();
}

}  // namespace zorv
