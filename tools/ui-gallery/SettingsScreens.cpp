#include "SettingsScreens.hpp"

#include <QGridLayout>

#include "DeviceListScreen.hpp"
#include "Zorv_Host/App/Views/EmailSignInDialog.hpp"
#include "Zorv_Host/App/Views/ZorvHostSettingsWindow.hpp"

namespace zorv {

namespace {

const WallTime kGalleryNow = WallTime(std::chrono::seconds(1'760'000'000));

HostShellState sampleHost() {
    HostShellState s;
    s.status = {"checkmark.shield", ZorvStatusTone::warning, "Approval needed",
                "Trust or reject Ada's iPhone to continue."};
    s.hostEnabled = true;
    s.hasRuntime = true;
    User user;
    user.id = "user-1";
    user.email = "ada@example.com";
    user.displayName = "Ada Lovelace";
    Device mac;
    mac.id = "mac-1";
    mac.name = "Studio";
    s.accountState = AuthController::State::signedIn(user, mac);
    s.attention.issues = {{"screenRecording", "Allow screen capture", "Missing", ZorvStatusTone::danger, "rectangle.on.rectangle"},
                          {"launchAtLogin", "Start Zorv Host at login", "Off", ZorvStatusTone::warning, "power.circle"}};
    s.attention.setupWarnings = {"Allow screen capture", "Start Zorv Host at login"};
    SignalingMessage::PairRequest request;
    request.sessionId = "session-1";
    request.fromDeviceId = "phone-1";
    s.pendingPairRequest = request;
    s.pendingRequesterName = "Ada's iPhone";
    s.streamingPeer = "ipad-1";
    s.streamingPeerName = "Ada's iPad";
    s.sessionStartedAt = kGalleryNow - std::chrono::seconds(754);
    s.updateAvailable = true;
    s.updateHasDownload = true;
    s.updateDetail = "Zorv Host 2.1 is available.";
    s.updateStateLabel = "Update available";
    s.updateTone = ZorvStatusTone::info;
    return s;
}

ZorvHostSettingsServices sampleServices() {
    ZorvHostSettingsServices services;
    services.now = [] { return kGalleryNow; };
    services.readThisMac = [] {
        HostThisMacLocal local;
        local.computerName = "studio";
        local.launchAtLogin = true;
        local.launchSnapshot = {true, "On", "Zorv Host starts when you log in."};
        local.appVersion = "2.0.4";
        return local;
    };
    services.reachableAddresses = [] {
        return std::vector<LoginWindowAccessProbe::Address>{{"192.168.1.20", false}, {"100.101.7.4", true}};
    };
    return services;
}

}  // namespace

QWidget* makeSettingsScreens() {
    auto* sheet = new QWidget();
    auto* grid = new QGridLayout(sheet);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setSpacing(20);
    int cell = 0;
    for (const auto& tab : settingsTabs()) {
        auto* window = new ZorvHostSettingsWindow({}, sampleServices(), sheet);
        window->setDeviceListFactory([] { return makeSampleDeviceList(); });
        window->setState(sampleHost());
        window->select(tab.tab);
        grid->addWidget(window, cell / 3, cell % 3);
        ++cell;
    }
    auto* email = new EmailSignInDialog([] { return kGalleryNow; }, sheet);
    email->setWindowFlags(Qt::Widget);
    email->setFixedSize(600, 640);
    grid->addWidget(email, cell / 3, cell % 3);
    return sheet;
}

}  // namespace zorv
