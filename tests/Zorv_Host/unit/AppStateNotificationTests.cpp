// Notification forwarding on virtual time: the forwarder runs while the session's client or a push
// subscriber wants notifications, and each notification goes live to the client, to the backend's
// push fan-out, or both.

#include "AppStateSessionFixture.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Services/NotificationDatabaseForwarder.hpp"

namespace zorv::testing {
namespace {

class NotificationTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // No database here: every start of the forwarder says so once in the log.
        services.notificationForwarder = std::make_shared<NotificationDatabaseForwarder>(
            io.get_executor(), clock, std::vector<std::filesystem::path>{"/nonexistent/zorv/db"},
            [](const std::string&) { return std::nullopt; });
    }
    void live() { liveSession(pairRequest("S1")); }
    void subscribers(int count) {
        sockets.back()->deliver(
            SignalSocketMessage::data(R"({"type":"pushSubscribers","count":)" + std::to_string(count) + "}"));
        run();
    }
    std::size_t forwarderStarts() { return countLogged("notification db not found"); }
    std::size_t liveNotifications() const {
        std::size_t n = 0;
        for (auto& [bytes, binary] : channel->sent) n += bytes.find("\"hostNotification\"") != std::string::npos;
        return n;
    }
    static ControlMessage::HostNotification note() {
        return {"n_7", "com.example.mail", "Mail", "New mail", "From Ada", "Hello", 1700000000.5};
    }
};

TEST_F(NotificationTest, ForwarderRunsWhileEitherWayIsWanted) {
    live();
    send(ControlMessage::NotificationsEnable{true});
    EXPECT_TRUE(state->notificationForwarderRunning());
    subscribers(3);
    EXPECT_EQ(forwarderStarts(), 1u);  // not restarted by the second wish
    // A second enable changes nothing.
    send(ControlMessage::NotificationsEnable{true});
    EXPECT_EQ(forwarderStarts(), 1u);

    subscribers(0);
    EXPECT_TRUE(state->notificationForwarderRunning());  // the session still wants them
    endSession("S1");
    EXPECT_FALSE(state->sessionNotificationForwardingEnabled());
    EXPECT_FALSE(state->notificationForwarderRunning());
    EXPECT_FALSE(services.notificationForwarder->isRunning());
}

TEST_F(NotificationTest, OneNotificationGoesLiveThenToThePushFanOut) {
    live();
    send(ControlMessage::NotificationsEnable{true});
    subscribers(1);
    await(state->forwardHostNotification(note()));
    EXPECT_EQ(liveNotifications(), 1u);
    ASSERT_EQ(backend->pushes.size(), 1u);
    const auto& push = backend->pushes[0];
    EXPECT_EQ(push.hostDeviceId, "D1");
    EXPECT_EQ(push.id, "n_7");
    EXPECT_EQ(push.title, "New mail");
    EXPECT_EQ(push.subtitle, "From Ada");
    EXPECT_EQ(push.body, "Hello");
    EXPECT_EQ(push.appName, "Mail");
    EXPECT_EQ(push.appBundleId, "com.example.mail");
    EXPECT_EQ(push.deliveredAt, 1700000000.5);

    // Only push once the client no longer wants them; a failed push is logged and dropped.
    send(ControlMessage::NotificationsEnable{false});
    backend->pushFails = true;
    await(state->forwardHostNotification(note()));
    EXPECT_EQ(liveNotifications(), 1u);
    EXPECT_EQ(backend->pushes.size(), 2u);
    EXPECT_TRUE(logged("push notification fan-out failed"));
}

TEST_F(NotificationTest, ANotificationTooLargeForOneMessageIsCutToFit) {
    live();
    send(ControlMessage::NotificationsEnable{true});
    subscribers(1);
    struct Row {
        std::string name;
        std::string title;
        std::string body;
    };
    const std::vector<Row> rows = {
        {"a long body", "New mail", std::string(200'000, 'x')},
        {"a body of 450,000 bytes", "New mail", std::string(450'000, 'x')},
        {"a body of 1,040,000 bytes", "New mail", std::string(1'040'000, 'x')},
        {"two-byte letters", "New mail", [] {
             std::string s;
             for (int i = 0; i < 40'000; ++i) s += "\u00e9a";  // é stays whole
             return s;
         }()},
        {"characters JSON escapes six times over", "New mail", std::string(30'000, '\x01')},
        {"a title too long as well", std::string(100'000, 't'), std::string(100'000, 'b')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        channel->sent.clear();
        backend->pushes.clear();
        auto big = note();
        big.title = row.title;
        big.body = row.body;
        await(state->forwardHostNotification(big));
        ASSERT_EQ(liveNotifications(), 1u);
        const auto& bytes = channel->sent.back().first;
        EXPECT_LE(bytes.size(), 64u * 1024);  // the largest message the data channel carries
        auto decoded = ControlWireCodec::decode(std::string_view(bytes));
        ASSERT_TRUE(decoded.ok());
        const auto* message = decoded.value().as<ControlMessage>();
        ASSERT_TRUE(message);
        const auto* shown = message->as<ControlMessage::HostNotification>();
        ASSERT_TRUE(shown);
        // What is kept is the start of each text, cut on a character, and says it was cut; the body
        // goes first, whole when the title alone is too long.
        if (row.title.size() > 64 * 1024) {
            EXPECT_EQ(shown->body, "");
        }
        for (auto [kept, original] : {std::pair{shown->title.value_or(""), *big.title},
                                      std::pair{shown->body.value_or(""), *big.body}}) {
            if (kept == original || kept.empty()) continue;
            ASSERT_TRUE(kept.ends_with("\u2026"));
            kept.resize(kept.size() - std::string_view("\u2026").size());
            EXPECT_EQ(original.compare(0, kept.size(), kept), 0);
            EXPECT_GT(kept.size(), 1000u);
            EXPECT_NE(static_cast<unsigned char>(kept.back()), 0xC3u);
        }
        EXPECT_EQ(shown->id, "n_7");
        EXPECT_EQ(shown->appName, "Mail");
        // The backend's push fan-out gets the notification as it was.
        ASSERT_EQ(backend->pushes.size(), 1u);
        EXPECT_EQ(backend->pushes[0].body, big.body);
    }
}

TEST_F(NotificationTest, PushNamesTheRegisteredDeviceOnceTheAccountIsNotSignedIn) {
    live();
    subscribers(2);
    ASSERT_TRUE(state->registeredDevice());
    account->current = AuthController::State::idle();
    await(state->forwardHostNotification(note()));
    ASSERT_EQ(backend->pushes.size(), 1u);
    EXPECT_EQ(backend->pushes[0].hostDeviceId, "D1");
}

}  // namespace
}  // namespace zorv::testing
