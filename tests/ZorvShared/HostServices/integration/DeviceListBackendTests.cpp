// The registered-device list against the dev backend on loopback: trusting, blocking, signing out
// and kicking a device each show in the list once it has refreshed, and the list widget draws what
// the backend holds. The widgets run on the offscreen Qt platform.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

// The backend client's headers come before Qt's, whose "emit" keyword macro would rewrite them.
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "ZorvShared/HostServices/DeviceListModel.hpp"
#include "devbackend/TestClient.hpp"
#include "http/DevBackendAccountTest.hpp"
#include "http/RunTask.hpp"
#include "tools/devbackend/DevBackend.hpp"

#include <QApplication>

#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/HostServices/Views/DeviceListView.hpp"

namespace zorv {
namespace {

using Json = nlohmann::json;

QApplication& deviceListApp() {
    static int argc = 1;
    static char name[] = "device_list_integration_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

class DeviceListBackendTest : public testing::DevBackendAccountTest {
protected:
    DeviceListModel::Cache cache;

    void SetUp() override {
        deviceListApp();
        startBackendWithAccount("devices@example.test");
    }

    MadeDevice device(const std::string& kind, const std::string& name, const std::string& trust) {
        return makeDevice({{"kind", kind}, {"name", name}, {"trustStatus", trust}});
    }

    // Keeps the device's signaling socket open: the backend reports it online.
    std::unique_ptr<devbackend::testing::TestWebSocket> online(const MadeDevice& d) {
        auto socket = devbackend::testing::TestWebSocket::connect(backend->port(), "/v1/signal?token=" + d.token,
                                                                  {{"Authorization", "Bearer " + d.token}});
        EXPECT_TRUE(socket);
        if (!socket) return nullptr;
        EXPECT_TRUE(socket->sendBinary(Json{{"type", "hello"}, {"deviceId", d.id}, {"protocolVersion", 1}}.dump()));
        auto ack = socket->read();
        EXPECT_TRUE(ack && ack->json()["type"] == "helloAck");
        return socket;
    }

    static const RegisteredDeviceDisplayGroup* groupWith(const DeviceListModel& model, const std::string& id) {
        for (const auto& g : model.state().deviceGroups)
            if (g.containsDevice(id)) return &g;
        return nullptr;
    }

    void settle() {
        for (int i = 0; i < 3; ++i) {
            io.restart();
            io.poll();
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(DeviceListBackendTest, TrustBlockRevokeAndKickShowAfterTheRefresh) {
    const MadeDevice host = device("hostMac", "Studio", "trusted");
    const MadeDevice phone = device("clientIOS", "Ana's iPhone", "pending");
    const MadeDevice laptop = device("clientMac", "Travel Mac", "trusted");
    auto laptopSocket = online(laptop);
    int signOutSelf = 0;
    auto model = DeviceListModel::create(io.get_executor(), DeviceListModel::Api::forClient(clientFor(host)), host.id,
                                         [&] { ++signOutSelf; }, cache);
    ASSERT_TRUE(testing::runTask(io, model->refresh()));
    ASSERT_EQ(model->state().deviceGroups.size(), 3u);
    EXPECT_EQ(model->state().error, std::nullopt);
    EXPECT_EQ(groupWith(*model, phone.id)->trustSummary(), RegisteredDeviceTrustSummary::pending);
    EXPECT_TRUE(groupWith(*model, laptop.id)->online());
    EXPECT_EQ(model->state().pendingCount(), 1);
    EXPECT_EQ(cache.deviceGroups, model->state().deviceGroups);

    const Device phoneRecord = groupWith(*model, phone.id)->devices.at(0);
    ASSERT_TRUE(testing::runTask(io, model->setTrust(DeviceTrustStatus::trusted, phoneRecord)));
    EXPECT_EQ(groupWith(*model, phone.id)->trustSummary(), RegisteredDeviceTrustSummary::trusted);
    EXPECT_TRUE(model->state().busyDeviceIds.empty());

    // Blocking through its confirmation.
    model->handleTrustAction(DeviceListModel::TrustMenuAction::block, phoneRecord);
    model->confirmTrustChange(*model->state().pendingTrustConfirmation);
    ASSERT_TRUE(testing::runTask(io, [&]() -> Task<bool> {
        // The confirmed change runs as a task of its own; wait for the row to leave its busy state.
        while (!model->state().busyDeviceIds.empty() || groupWith(*model, phone.id)->trustSummary() !=
                                                            RegisteredDeviceTrustSummary::blocked) {
            boost::asio::steady_timer tick(io, std::chrono::milliseconds(10));
            co_await tick.async_wait(boost::asio::use_awaitable);
        }
        co_return true;
    }()));
    EXPECT_EQ(groupWith(*model, phone.id)->trustSummary(), RegisteredDeviceTrustSummary::blocked);

    // Kicking closes the laptop's signaling socket; the list shows it offline once the backend has
    // dropped the connection.
    const Device laptopRecord = groupWith(*model, laptop.id)->devices.at(0);
    ASSERT_TRUE(testing::runTask(io, model->kick(laptopRecord)));
    EXPECT_EQ(model->state().error, std::nullopt);
    EXPECT_FALSE(laptopSocket->read(std::chrono::seconds(10)));
    EXPECT_EQ(laptopSocket->closeReason(), "device_kicked");
    for (int attempt = 0; attempt < 200 && groupWith(*model, laptop.id)->online(); ++attempt)
        ASSERT_TRUE(testing::runTask(io, model->refresh()));
    EXPECT_FALSE(groupWith(*model, laptop.id)->online());

    // Signing the laptop out: the list counts it signed out.
    ASSERT_TRUE(testing::runTask(io, model->revoke(laptopRecord)));
    EXPECT_EQ(groupWith(*model, laptop.id)->authSummary(), RegisteredDeviceAuthSummary::signedOut);
    EXPECT_EQ(model->state().signedOutCount(), 1);
    EXPECT_EQ(signOutSelf, 0);

    // A failing action: a device still pending may not manage the others; the backend refuses.
    const MadeDevice stranger = device("clientAndroid", "Stranger", "pending");
    auto strangerModel = DeviceListModel::create(io.get_executor(), DeviceListModel::Api::forClient(clientFor(stranger)),
                                                 stranger.id, [] {}, cache);
    ASSERT_TRUE(testing::runTask(io, strangerModel->kick(phoneRecord)));
    ASSERT_TRUE(strangerModel->state().error);
    // The backend's own words for the refusal reach the user; its status code and body go to the log.
    EXPECT_EQ(*strangerModel->state().error, "Kick failed: Only a trusted device may do this.");
}

TEST_F(DeviceListBackendTest, TheListWidgetDrawsTheBackendsDevices) {
    const MadeDevice host = device("hostMac", "Studio", "trusted");
    const MadeDevice phone = device("clientIOS", "Ana's iPhone", "pending");
    auto model = DeviceListModel::create(io.get_executor(), DeviceListModel::Api::forClient(clientFor(host)), host.id,
                                         [] {}, cache);
    DeviceListView view(model, io.get_executor());
    settle();
    EXPECT_NE(view.findChild<QWidget*>("device-list.loading"), nullptr);
    view.show();  // coming on screen refreshes
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (view.rows().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(20));
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(view.rows().size(), 2);
    const auto* hostGroup = groupWith(*model, host.id);
    ASSERT_NE(hostGroup, nullptr);
    QWidget* hostRow = view.row(hostGroup->id);
    ASSERT_NE(hostRow, nullptr);
    QStringList labels;
    // The toolkit's widgets carry no meta-object of their own: find them by their C++ type.
    for (QWidget* child : hostRow->findChild<QWidget*>("badges")->findChildren<QWidget*>())
        if (auto* badge = dynamic_cast<ZorvStatusBadge*>(child)) labels << badge->label();
    EXPECT_EQ(labels, (QStringList{"This device", "Trusted", "Offline"}));
    EXPECT_NE(view.findChild<QWidget*>("summary.pending"), nullptr);
    EXPECT_EQ(view.findChild<QWidget*>("summary.pending")->accessibleName(), "Pending 1");
    EXPECT_EQ(view.findChild<QWidget*>("summary.signedOut"), nullptr);
    EXPECT_EQ(view.findChild<QWidget*>("device-list.error"), nullptr);
    EXPECT_NE(hostRow->findChild<QWidget*>("actions"), nullptr);
    EXPECT_EQ(hostRow->findChild<QWidget*>("actions")->accessibleName(), "Device actions for Studio");
}

}  // namespace
}  // namespace zorv
