// The headless sessions on virtual time: an AI-agent session relays only agent traffic to the tunnel
// host, in the order the channel delivered it; a file-browser session lists and reads the home
// folder through the real file service, receives uploads and answers file relays. Neither needs a
// permission, captures anything or announces displays.

#include "AppStateSessionFixture.hpp"
#include "Platform/Encoding.hpp"
#include "TempFolder.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/Services/FileReceiver.hpp"

namespace zorv::testing {
namespace {

class HeadlessTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Neither session needs a permission.
        permissions->screen = permissions->accessibility = false;
        services.fsService = std::make_shared<FSService>(FSService::Options{home.path(), {}}, clock, io.get_executor());
        services.fileReceiver = std::make_shared<FileReceiver>(
            FileReceiver::Folders{home.folder("Downloads"), home.path()}, clock, io.get_executor());
        media.revealInFileViewer = [this](const std::filesystem::path& p) { revealed.push_back(p); };
    }

    void live(const std::string& sessionType, std::string sid = "S1") {
        auto r = pairRequest(std::move(sid));
        r.sessionType = sessionType;
        liveSession(r);
    }

    test::TempFolder home;
    std::vector<std::filesystem::path> revealed;
};

TEST_F(HeadlessTest, AgentSessionStartsWithoutPermissionsOrCapture) {
    start();
    auto r = pairRequest("S1");
    r.sessionType = "zorvAI";
    r.preferredCodec = Codec::hevc;
    deliver(SignalingMessage::pairRequest(r));
    ASSERT_EQ(pairAcks().size(), 1u);
    const auto ack = pairAcks()[0];
    EXPECT_TRUE(ack.accepted);
    EXPECT_FALSE(ack.hostDisplays);
    EXPECT_FALSE(ack.reason);
    EXPECT_EQ(ack.agreedCodec, Codec::hevc);
    EXPECT_EQ(ack.capabilities, std::vector<std::string>{"binaryFileTransfer"});
    EXPECT_TRUE(logged("sent ZORV-AI pair ack sid=S1 to=C1"));
    EXPECT_TRUE(pipelines.empty());
    EXPECT_EQ(wake->held(), 0u);
    EXPECT_EQ(state->streamingPeer(), "C1");
    EXPECT_FALSE(state->webRTCConnected());
    EXPECT_TRUE(state->hasSessionStartupTeardownTask());
    EXPECT_TRUE(tunnel->attached);

    offer("S1");
    channel = openChannel();
    EXPECT_TRUE(state->webRTCConnected());
    EXPECT_FALSE(state->hasSessionStartupTeardownTask());
    // Nothing is announced beyond the publisher's own transfer capabilities.
    for (auto& [bytes, binary] : channel->sent)
        for (const char* type : {"sessionCapabilities", "sessionModeState", "hostDisplays"})
            EXPECT_EQ(bytes.find(type), std::string::npos) << type;
}

TEST_F(HeadlessTest, AgentSessionForwardsOnlyAgentTraffic) {
    live("zorvAI");
    tunnel->reply = ControlMessage::ZorvAIHttpError{"r1", "unreachable", std::nullopt};
    for (const ControlMessage& ignored :
         std::vector<ControlMessage>{ControlMessage::MouseMove{0.5, 0.5, std::nullopt, std::nullopt},
                                     ControlMessage::Clipboard{"text/plain", base64Encode("x")},
                                     ControlMessage::FsList{"l1", "~"},
                                     ControlMessage::SessionModeRequest{"m1", ControlMessage::SessionMode::observe, std::nullopt},
                                     ControlMessage::ZorvAIHttpResponseChunk{"r1", 0, ""}})
        send(ignored);
    EXPECT_TRUE(tunnel->handled.empty());
    EXPECT_TRUE(events().empty());

    send(ControlMessage::ZorvAIHttpRequest{"r1", "GET", "/", {}, std::nullopt});
    ASSERT_EQ(tunnel->handled.size(), 1u);
    auto answered = events();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_TRUE(answered[0].as<ControlMessage>()->is<ControlMessage::ZorvAIHttpError>());

    endSession("S1");
    EXPECT_FALSE(tunnel->attached);
    EXPECT_EQ(tunnel->shutdowns, 1);
    expectIdle();
}

TEST_F(HeadlessTest, TunnelFramesKeepTheirOrderWhenHandlingWaits) {
    // Some messages wait inside the tunnel host; the ones behind them must not overtake them, in an
    // AI-agent session and in a screen session alike.
    permissions->screen = permissions->accessibility = true;
    tunnel->suspendEvery = 3;
    for (const std::string type : {"zorvAI", "screen"}) {
        tunnel->handled.clear();
        live(type == "screen" ? "" : type, "S-" + type);
        for (int i = 0; i < 1000; ++i)
            channel->receive(*ControlWireCodec::encodeControl(
                ControlMessage::ZorvAIWsFrame{"ws1", ControlMessage::ZorvAIWsFrame::Opcode::text, base64Encode(std::to_string(i))}));
        run();
        ASSERT_EQ(tunnel->handled.size(), 1000u) << type;
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(tunnel->handled[i].as<ControlMessage::ZorvAIWsFrame>()->base64, base64Encode(std::to_string(i)))
                << type << " frame " << i;
        endSession("S-" + type);
    }
}

TEST_F(HeadlessTest, RelayOnlyWithoutRelaysIsRefusedBeforeAnyPublisher) {
    start();
    backend->turn.reset();
    auto r = pairRequest("S1");
    r.sessionType = "file";
    r.relayOnlyICE = true;
    deliver(SignalingMessage::pairRequest(r));
    ASSERT_EQ(pairAcks().size(), 1u);
    EXPECT_FALSE(pairAcks()[0].accepted);
    EXPECT_EQ(pairAcks()[0].reason, "host_relay_required_but_unavailable");
    ASSERT_EQ(endSessions().size(), 1u);
    EXPECT_EQ(endSessions()[0].reason, "host_ended");
    EXPECT_TRUE(factories.empty());
    EXPECT_EQ(state->lastRecoveryReason(), "host_relay_required_but_unavailable");
    expectIdle();
}

TEST_F(HeadlessTest, FileBrowserListsAndReadsTheHomeFolder) {
    const std::string contents(40000, 'z');  // three read chunks
    home.write("notes.txt", contents);
    live("file");
    EXPECT_TRUE(pipelines.empty());
    EXPECT_FALSE(tunnel->attached);

    send(ControlMessage::FsList{"l1", "~"});
    auto listed = events();
    ASSERT_EQ(listed.size(), 1u);
    const auto* listing = listed[0].as<ControlMessage>()->as<ControlMessage::FsListResponse>();
    ASSERT_TRUE(listing);
    EXPECT_FALSE(listing->error);
    std::set<std::string> names;
    for (auto& e : listing->entries) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"Downloads", "notes.txt"}));

    send(ControlMessage::FsRead{"r1", "notes.txt", std::nullopt});
    std::string read;
    std::optional<ControlMessage::FsReadEnd> end;
    for (auto& e : events()) {
        if (auto* chunk = e.as<ControlWireEvent::FsReadChunk>()) read += chunk->data;
        if (auto* m = e.as<ControlMessage>()) {
            if (auto* c = m->as<ControlMessage::FsReadChunk>()) read += *base64Decode(c->base64);
            if (auto* done = m->as<ControlMessage::FsReadEnd>()) end = *done;
        }
    }
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->error);
    EXPECT_EQ(end->totalBytes, 40000);
    EXPECT_EQ(read, contents);

    send(ControlMessage::FsList{"l2", "/etc"});
    auto refused = events();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].as<ControlMessage>()->as<ControlMessage::FsListResponse>()->error);
}

TEST_F(HeadlessTest, FileBrowserReceivesUploadsAndIgnoresTheRest) {
    live("file");
    send(ControlMessage::FileStart{"f", "a.txt", 2, "text/plain", 0});
    channel->receive(*ControlWireCodec::encodeFileChunk("f", 0, "hi"));
    send(ControlMessage::FileEnd{"f", std::nullopt});
    auto received = events();
    ASSERT_EQ(received.size(), 1u);
    const auto saved = *received[0].as<ControlMessage>()->as<ControlMessage::FileReceived>();
    EXPECT_FALSE(saved.error);
    ASSERT_TRUE(saved.savedPath);
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{*saved.savedPath});

    // A size that does not match: the error goes back, nothing is shown.
    send(ControlMessage::FileStart{"g", "b.txt", 5, "text/plain", 0});
    channel->receive(*ControlWireCodec::encodeFileChunk("g", 0, "hi"));
    send(ControlMessage::FileEnd{"g", std::nullopt});
    received = events();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].as<ControlMessage>()->as<ControlMessage::FileReceived>()->error);
    EXPECT_EQ(revealed.size(), 1u);

    send(ControlMessage::MouseMove{0.5, 0.5, std::nullopt, std::nullopt});
    send(ControlMessage::HostAction{ControlMessage::HostAction::Kind::lockScreen, "h1"});
    send(ControlMessage::ZorvAIHttpRequest{"r1", "GET", "/", {}, std::nullopt});
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(tunnel->handled.empty());
}

TEST_F(HeadlessTest, FileRelayAnswersThroughTheSession) {
    const std::string contents(65536 * 3 + 32768, 'r');
    home.write("big.bin", contents);
    live("file");
    send(ControlMessage::FileRelayRequest{"q1", "~/big.bin"});
    auto answered = events();
    ASSERT_EQ(answered.size(), 1u);
    const auto ready = *answered[0].as<ControlMessage>()->as<ControlMessage::FileRelayReady>();
    EXPECT_EQ(ready.requestId, "q1");
    EXPECT_EQ(ready.transferId, "T1");
    EXPECT_EQ(ready.name, "big.bin");
    EXPECT_EQ(ready.size, static_cast<std::int64_t>(contents.size()));
    EXPECT_FALSE(ready.error);
    ASSERT_EQ(backend->creates.size(), 1u);
    EXPECT_EQ(backend->creates[0].hostDeviceId, "D1");
    EXPECT_EQ(backend->creates[0].clientDeviceId, "C1");
    EXPECT_EQ(backend->uploaded, contents);
}

// A runtime made without the service a request needs still answers it, so the client never waits.
TEST_F(HeadlessTest, MissingFileServiceAnswersHostNotReady) {
    services.fsService.reset();
    live("file");
    send(ControlMessage::FsList{"l1", "~"});
    send(ControlMessage::FsRead{"r1", "~/notes.txt", std::nullopt});
    auto answers = events();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].as<ControlMessage>()->as<ControlMessage::FsListResponse>()->error, "host_not_ready");
    EXPECT_EQ(answers[1].as<ControlMessage>()->as<ControlMessage::FsReadEnd>()->error, "host_not_ready");
}

TEST_F(HeadlessTest, MissingTunnelHostAnswersEveryAgentRequest) {
    services.zorvAITunnelHost.reset();
    live("zorvAI");
    send(ControlMessage::ZorvAIHttpRequest{"h1", "GET", "/", {}, std::nullopt});
    send(ControlMessage::ZorvAIProviderInfoRequest{std::nullopt});
    auto answers = events();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].as<ControlMessage>()->as<ControlMessage::ZorvAIHttpError>()->message,
              "host_not_ready");
    const auto* info = answers[1].as<ControlMessage>()->as<ControlMessage::ZorvAIProviderInfo>();
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->provider);
    ASSERT_TRUE(info->availableProviders);
    EXPECT_EQ(info->availableProviders->size(), 2u);
}

}  // namespace
}  // namespace zorv::testing
