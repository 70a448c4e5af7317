#include "DeviceListScreen.hpp"

#include <boost/asio/io_context.hpp>

#include "ZorvShared/Account/BackendFailureWords.hpp"
#include "ZorvShared/HostServices/Views/DeviceListView.hpp"

#include <QVBoxLayout>

#include "Zorv_Host/App/Views/ZorvHostSettingsParts.hpp"

namespace zorv {

namespace {

const wire::Date kDeviceListNow = wire::Date(std::chrono::seconds(1'760'000'000));

Device galleryDevice(std::string id, DeviceKind kind, std::string name, DeviceTrustStatus trust, bool online) {
    Device d;
    d.id = std::move(id);
    d.userId = "user-1";
    d.kind = kind;
    d.name = std::move(name);
    d.publicKey = "key-" + d.id;
    d.trustStatus = trust;
    d.online = online;
    return d;
}

}  // namespace

QWidget* makeSampleDeviceList() {
    // The model is never asked for anything: the state below is drawn as it stands.
    static boost::asio::io_context idle;
    static DeviceListModel::Cache cache;
    auto model = DeviceListModel::create(idle.get_executor(), {}, std::string("mac-host"), [] {}, cache);

    auto host = galleryDevice("mac-host", DeviceKind::hostMac, "Studio", DeviceTrustStatus::trusted, true);
    host.modelIdentifier = "Mac14,13";
    auto client = galleryDevice("mac-client", DeviceKind::clientMac, "Studio", DeviceTrustStatus::trusted, false);
    client.publicKey = host.publicKey;
    auto phone = galleryDevice("phone", DeviceKind::clientIOS, "Ada's iPhone", DeviceTrustStatus::pending, true);
    phone.modelIdentifier = "iPhone16,1";
    auto pc = galleryDevice("pc", DeviceKind::hostWindows, "Workshop PC", DeviceTrustStatus::blocked, false);
    pc.lastSeenAt = kDeviceListNow - std::chrono::hours(50);
    pc.authRevokedAt = kDeviceListNow - std::chrono::hours(49);

    DeviceListModel::State state;
    state.loading = false;
    state.deviceGroups = registeredDeviceDisplayGroups({host, client, phone, pc}, std::string("mac-host"));
    state.busyDeviceIds = {"pc"};
    state.error = "Kick failed: " + BackendFailureWords::text(BackendFailureWords::Call::account,
                                                              ZorvAPIError::badStatus(500, "down"), "");

    auto* view = new DeviceListView(model, idle.get_executor(), [] { return kDeviceListNow; });
    view->setState(std::move(state));
    return view;
}

QWidget* makeDeviceListScreen() {
    // The access page's own card around the list, on the settings window's canvas and at its page
    // width (600 less 24 on each side).
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(makeDeviceListCard(makeSampleDeviceList(), page));
    return page;
}

}  // namespace zorv
