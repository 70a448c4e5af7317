// The host list's backend calls against the dev backend: a host's uploaded snapshot reaches the
// client's tile through the snapshot store while a host without one keeps its placeholder, and the
// history page lists the sessions the backend recorded, then keeps them with the grey warning once
// the backend stops answering (it drops the connection).

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

// The backend client's headers come before Qt's, whose "emit" keyword macro would rewrite them.
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "ZorvShared/Hosts/SessionHistoryModel.hpp"
#include "ZorvShared/Hosts/SnapshotStore.hpp"
#include "http/DevBackendAccountTest.hpp"
#include "http/RunTask.hpp"
#include "tools/devbackend/DevBackend.hpp"

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include "ZorvShared/Hosts/Views/HostTileView.hpp"
#include "ZorvShared/Hosts/Views/HostViewSupport.hpp"
#include "ZorvShared/Hosts/Views/SessionHistoryView.hpp"

namespace zorv {
namespace {

using Json = nlohmann::json;

QApplication& hostsApp() {
    static int argc = 1;
    static char name[] = "hosts_integration_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

std::string jpegOfSize(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes.toStdString();
}

class HostListBackendTest : public testing::DevBackendAccountTest {
protected:
    void SetUp() override {
        hostsApp();
        startBackendWithAccount("hosts@example.test");
    }

    // A trusted device of the account with a client holding its own token.
    std::pair<std::string, std::shared_ptr<ZorvAPIClient>> device(const std::string& kind) {
        const MadeDevice made = makeDevice({{"kind", kind}, {"trustStatus", "trusted"}});
        return {made.id, clientFor(made)};
    }

    // Runs the io_context until `done` holds or a real-time limit passes.
    template <class Done>
    bool runUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        io.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
        return done();
    }
};

TEST_F(HostListBackendTest, UploadedSnapshotReachesTheTileAndAHostWithoutOneKeepsThePlaceholder) {
    auto [hostId, host] = device("hostMac");
    auto [quietId, quietHost] = device("hostMac");
    auto [clientId, client] = device("clientMac");
    const std::string jpeg = jpegOfSize(64, 40);
    auto uploaded = testing::runTask(io, host->uploadSnapshot(hostId, jpeg));
    ASSERT_TRUE(uploaded && *uploaded);

    auto clock = std::make_shared<VirtualClock>();
    SnapshotStore store(io.get_executor(), clock, client);
    store.start({hostId, quietId}, 15);
    ASSERT_TRUE(runUntil([&] { return store.snapshot(hostId).has_value(); }));
    // Let the second device's first fetch finish too (the backend answers 404: no entry).
    ASSERT_TRUE(runUntil([&] { return clock->sleeperCount() == 2; }));
    EXPECT_EQ(*store.snapshot(hostId), jpeg);
    EXPECT_EQ(store.snapshot(quietId), std::nullopt);

    Device shown;
    shown.id = hostId;
    shown.name = "Studio";
    Device quiet = shown;
    quiet.id = quietId;
    const HostTileStatus status(true, std::nullopt, false, false, false, DeviceTrustStatus::trusted);
    HostTileView withSnapshot(shown, status, store.snapshot(hostId), 248, [] {});
    HostTileView placeholder(quiet, status, store.snapshot(quietId), 248, [] {});
    EXPECT_TRUE(withSnapshot.preview()->showsSnapshot());
    EXPECT_FALSE(placeholder.preview()->showsSnapshot());
    store.stopAll();
}

TEST_F(HostListBackendTest, HistoryListsRecordedSessionsThenWarnsWhenTheBackendStops) {
    auto [hostId, host] = device("hostMac");
    auto [clientId, client] = device("clientMac");
    for (const char* id : {"session-a", "session-b"}) {
        auto ended = testing::runTask(io, host->endSessionRecord(id, hostId, "ended_by_client"));
        ASSERT_TRUE(ended && *ended);
    }
    ActivityCache<int> cache;
    auto model = SessionHistoryModel::create(io.get_executor(), SessionHistoryModel::forClient(client), cache);
    SessionHistoryView view({{hostId, "Studio"}}, [] {});
    model->onChange = [&] { view.setState(model->state()); };
    view.setState(model->state());
    EXPECT_EQ(view.section(), SessionHistoryModel::Section::loading);

    ASSERT_TRUE(testing::runTask(io, model->load()));
    auto listed = testing::runTask(io, client->listSessions(100));
    ASSERT_TRUE(listed && *listed);
    ASSERT_EQ(model->state().sessions.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(model->state().sessions[i].id, (**listed)[i].id);  // as returned
    EXPECT_EQ(cache.sessions.size(), 2u);
    ASSERT_EQ(view.rows().size(), 2);
    EXPECT_EQ(view.noticeLine(), nullptr);

    // The backend stops answering the listing: it drops the connection.
    admin("/admin/faults", {{"path", "/v1/sessions"}, {"drop", true}});
    ASSERT_TRUE(testing::runTask(io, model->load()));
    EXPECT_EQ(view.rows().size(), 2);
    ASSERT_NE(view.noticeLine(), nullptr);
    EXPECT_EQ(view.noticeLine()->objectName(), "notice.warning");
    EXPECT_EQ(view.noticeLine()->accessibleName(), "Couldn't refresh activity. Click Refresh to retry.");
}

}  // namespace
}  // namespace zorv
