// Chats through a host's AI tunnel: the tunnel chat transport's sockets leave through a client
// control channel of the test's own, every AI-tunnel message crosses the data channel's codec both
// ways, and the real tunnel host relays them to scripted agents on loopback. The OpenClaw chat is the
// same conversation as over a direct socket; the Hermes structured chat stages its images through the
// host's staging and the agent reads them where the host stored them.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>

#include "Platform/AsyncLatch.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvAI/Chat/ZorvAIChatLaunch.hpp"
#include "ZorvAI/Chat/ZorvAIChatTunnelSocket.hpp"
#include "ZorvAI/Chat/ZorvAITunnelChatTransport.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/AI/ZorvAITunnelHost.hpp"
#include "Zorv_Host/ai/TunnelHostTestOptions.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"
#include "agent/ChatGatewayScripts.hpp"
#include "http/RunTask.hpp"
#include "http/TestHttpServer.hpp"

namespace zorv {
namespace {

using testing::TestHttpServer;
using testing::TestWebSocket;
using State = ZorvAIChatTransportState;
using TunnelOpcode = control::ZorvAIWsFrame::Opcode;

class NoDiscovery final : public ZorvAIDiscovering {
public:
    std::vector<ZorvAIProviderConnection> agents;
    Task<std::vector<ZorvAIProviderConnection>> detect() override { co_return agents; }
};

// A data channel's round trip: what one side hands over is what the other side reads.
ControlMessage acrossTheChannel(const ControlMessage& message) {
    auto bytes = ControlWireCodec::encodeControl(message);
    EXPECT_TRUE(bytes);
    auto event = ControlWireCodec::decode(*bytes);
    EXPECT_TRUE(event);
    const auto* decoded = event->as<ControlMessage>();
    EXPECT_TRUE(decoded);
    return *decoded;
}

// The client app's control channel: it opens tunnel sockets for the chat, routes the host's answers
// to them by socket id, and stages attachments on the host.
class ClientControlChannel final : public ZorvAIChatTunnelOutbound,
                                   public ZorvAIChatSocketOpening,
                                   public std::enable_shared_from_this<ClientControlChannel> {
public:
    ClientControlChannel(Executor executor, std::shared_ptr<ZorvAITunnelHost> host)
        : executor_(std::move(executor)), host_(std::move(host)) {}

    // Everything the host sends, as the client reads it.
    bool fromHost(const ControlMessage& sent) {
        const auto message = acrossTheChannel(sent);
        if (const auto* opened = message.as<control::ZorvAIWsOpened>()) {
            if (auto s = socket(opened->socketId)) s->deliverOpened(opened->subprotocol);
        } else if (const auto* frame = message.as<control::ZorvAIWsFrame>()) {
            if (auto s = socket(frame->socketId))
                s->deliverFrame(frame->opcode == TunnelOpcode::binary ? ZorvAIChatTunnelOpcode::binary
                                                                      : ZorvAIChatTunnelOpcode::text,
                                frame->base64);
        } else if (const auto* close = message.as<control::ZorvAIWsClose>()) {
            if (auto s = socket(close->socketId)) s->deliverClose(close->code);
        } else if (const auto* error = message.as<control::ZorvAIWsError>()) {
            if (auto s = socket(error->socketId)) s->deliverError(error->message, error->code);
        } else if (const auto* staged = message.as<control::ZorvAIStagedFile>()) {
            auto it = stagings_.find(staged->requestId);
            if (it != stagings_.end()) {
                it->second.path = staged->path;
                it->second.done->open();
            }
        }
        return true;
    }

    Task<std::shared_ptr<ZorvAIChatSocket>> openChatSocket(std::string path,
                                                           std::vector<std::string> subprotocols) override {
        auto s = std::make_shared<ZorvAIChatTunnelSocket>(executor_, "zorvai-chat-" + std::to_string(++nextSocket_),
                                                          std::move(path), std::move(subprotocols), weak_from_this());
        sockets_[s->socketId()] = s;
        co_return s;
    }
    void openTunnelSocket(const std::string& socketId, const std::string& path,
                          const std::vector<std::string>& subprotocols) override {
        toHost(control::ZorvAIWsOpen{socketId, path, subprotocols});
    }
    void sendTunnelFrame(const std::string& socketId, ZorvAIChatTunnelOpcode opcode, const std::string& base64) override {
        toHost(control::ZorvAIWsFrame{
            socketId, opcode == ZorvAIChatTunnelOpcode::binary ? TunnelOpcode::binary : TunnelOpcode::text, base64});
    }
    void closeTunnelSocket(const std::string& socketId, std::int64_t code, const std::string& reason) override {
        toHost(control::ZorvAIWsClose{socketId, code, reason});
    }

    // The app's stager for an agent behind the host: the bytes go over in pieces, the host answers
    // with the path it stored them at.
    ZorvAIAttachmentStager stager() {
        return [weak = weak_from_this()](std::string name, std::string type,
                                         std::string bytes) -> Task<std::optional<std::string>> {
            auto self = weak.lock();
            if (!self) co_return std::nullopt;
            co_return co_await self->stage(std::move(name), std::move(type), std::move(bytes));
        };
    }

    std::vector<std::string> socketPaths;

private:
    struct Staging {
        std::shared_ptr<AsyncLatch> done;
        std::optional<std::string> path;
    };

    std::shared_ptr<ZorvAIChatTunnelSocket> socket(const std::string& id) {
        auto it = sockets_.find(id);
        return it == sockets_.end() ? nullptr : it->second;
    }
    void toHost(const ControlMessage& message) {
        if (const auto* open = message.as<control::ZorvAIWsOpen>()) socketPaths.push_back(open->path);
        spawnDetached(executor_, host_->handle(acrossTheChannel(message)), "to host");
    }
    Task<std::optional<std::string>> stage(std::string name, std::string type, std::string bytes) {
        const std::string requestId = makeUuidString();
        auto& staging = stagings_[requestId];
        staging.done = std::make_shared<AsyncLatch>(executor_);
        auto done = staging.done;
        constexpr std::size_t piece = 3 * 1024;  // several pieces for a small picture
        const std::size_t total = std::max<std::size_t>(1, (bytes.size() + piece - 1) / piece);
        for (std::size_t i = total; i-- > 0;)  // placed by index: the order of arrival does not matter
            toHost(control::ZorvAIStageFile{requestId, name, type, base64Encode(std::string_view(bytes).substr(i * piece, piece)),
                                            static_cast<std::int64_t>(i), static_cast<std::int64_t>(total)});
        co_await done->wait();
        auto path = stagings_[requestId].path;
        stagings_.erase(requestId);
        co_return path;
    }

    Executor executor_;
    std::shared_ptr<ZorvAITunnelHost> host_;
    std::map<std::string, std::shared_ptr<ZorvAIChatTunnelSocket>> sockets_;
    std::map<std::string, Staging> stagings_;
    int nextSocket_ = 0;
};

class TunnelChatTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    test::TempFolder home;
    test::TempFolder temporary;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<NoDiscovery> discovery = std::make_shared<NoDiscovery>();
    std::shared_ptr<ZorvAIService> service = std::make_shared<ZorvAIService>(
        discovery, nullptr, std::make_shared<http::HttpClient>(io.get_executor()));
    TestHttpServer agent{io.get_executor()};
    std::shared_ptr<ZorvAITunnelHost> host;
    std::shared_ptr<ClientControlChannel> channel;
    ZorvAIDeviceIdentity identity = ZorvAIDeviceIdentityStore::loadOrCreate(std::nullopt);

    void SetUp() override {
        host = ZorvAITunnelHost::create(
            io.get_executor(), service,
            testing::tunnelHostTestOptions(io.get_executor(), home.path(), temporary.path(), clock));
        channel = std::make_shared<ClientControlChannel>(io.get_executor(), host);
        host->setSendPaths([c = channel.get()](const ControlMessage& m) { return c->fromHost(m); },
                           [](const std::string&, std::int64_t, const std::string&) { return false; });
    }
    void TearDown() override {
        (void)testing::runTask(io, host->shutdown());
        agent.stop();
    }
    void hostServes(ZorvAIProvider provider) {
        discovery->agents = {ZorvAIProviderConnection(provider, *ZorvAIURL::parse(agent.baseUrl() + "/"), "host-token",
                                                      ZorvAIProviderConnection::AuthStyle::bearer(), std::nullopt,
                                                      std::nullopt, true, std::nullopt)};
        (void)testing::runTask(io, service->refresh());
    }
    ZorvAITunnelChatTransport transport() {
        OpenClawChatSession::Options o;
        o.clock = clock;
        o.loadIdentity = [id = identity] { return id; };
        return ZorvAITunnelChatTransport(io.get_executor(), channel, ZorvAIChatWireFormat::defaultOperatorScopes,
                                         ZorvAIChatLaunch::directClientIdentity(), channel->stager(), o);
    }
};

TEST_F(TunnelChatTest, OpenClawConversationThroughTheHost) {
    hostServes(ZorvAIProvider::claw);
    auto record = std::make_shared<testing::ChatGatewayRecord>();
    std::optional<testing::RecordedRequest> upgrade;
    agent.setWebSocketHandler([&upgrade, record](std::shared_ptr<TestWebSocket> ws, testing::RecordedRequest request) {
        upgrade = request;
        return testing::openClawGatewayScript(std::move(ws), record, "chat-token", 1'700'000'000'000);
    });
    // The client's view of the agent: only the path of its gateway address matters here.
    const ZorvAIProviderConnection remote(ZorvAIProvider::claw, *ZorvAIURL::parse("http://10.9.8.7:18789/"),
                                          "chat-token", ZorvAIProviderConnection::AuthStyle::none(),
                                          ZorvAIURL::parse("ws://10.9.8.7:18789"), std::nullopt, true, std::nullopt);
    auto t = transport();
    auto outcome = testing::runTask(
        io, [](ZorvAITunnelChatTransport& tr, ZorvAIProviderConnection c) -> Task<testing::OpenClawDriveOutcome> {
            auto opened = co_await tr.openSession(std::move(c));
            if (!opened) co_return testing::OpenClawDriveOutcome{};
            co_return co_await testing::driveOpenClawChat(opened.value());
        }(t, remote));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(record->finished);
    EXPECT_TRUE(record->signatureVerified);
    EXPECT_EQ(channel->socketPaths, std::vector<std::string>{"/"});
    ASSERT_TRUE(upgrade);
    EXPECT_EQ(upgrade->header("Authorization"), "Bearer host-token");  // the host's own token for its agent
    EXPECT_FALSE(upgrade->hasHeader("Origin"));                         // a chat socket
    ASSERT_EQ(record->requests.size(), 5u);
    EXPECT_EQ(record->requests[4]["params"]["runId"], "run-2");
    ASSERT_FALSE(outcome->events.empty());
    EXPECT_EQ(outcome->events.front(), ZorvAIChatEvent::transport(State::connected({"operator.read", "operator.write"})));
    EXPECT_EQ(outcome->events.size(), 9u);
    EXPECT_EQ(outcome->events[5], ZorvAIChatEvent::completed({"run-1", ZorvAIAssistantMessage{"assistant", "Hello", std::nullopt},
                                                              ZorvAIChatUsage{3, 2}, std::nullopt}));
    // The agent's 1008 crosses the tunnel as the socket's close code.
    EXPECT_EQ(outcome->events.back(), ZorvAIChatEvent::transport(State::sendRequiresOperatorApproval()));
}

TEST_F(TunnelChatTest, EndpointChoiceAndRefusals) {
    struct Case {
        const char* name;
        ZorvAIProvider provider;
        bool renderable;
        std::optional<std::string> events;
        std::optional<std::string> structured;
        std::optional<ZorvAIChatTransportError> error;
        std::string path;
    };
    const Case cases[] = {
        {"openclaw without gateway", ZorvAIProvider::claw, true, std::nullopt, std::nullopt,
         ZorvAIChatTransportError::missingChatEndpoint, ""},
        {"hermes gateway only", ZorvAIProvider::hermes, false, std::nullopt, "ws://h:1/api/ws",
         ZorvAIChatTransportError::chatUnavailableGatewayOnly, ""},
        {"hermes structured", ZorvAIProvider::hermes, true, std::nullopt, "ws://h:1/api/ws?token=a%2Bb", std::nullopt,
         "/api/ws?token=a%2Bb"},
        {"hermes terminal", ZorvAIProvider::hermes, true, std::nullopt, std::nullopt, std::nullopt,
         "/api/pty?token=t%20t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        channel->socketPaths.clear();
        auto url = [](const std::optional<std::string>& text) {
            return text ? ZorvAIURL::parse(*text) : std::nullopt;
        };
        ZorvAIProviderConnection remote(c.provider, *ZorvAIURL::parse("https://10.9.8.7:9119/ui?x=1"), "t t",
                                        ZorvAIProviderConnection::AuthStyle::none(), url(c.events), std::nullopt,
                                        c.renderable, url(c.structured));
        auto t = transport();
        auto opened = testing::runTask(io, t.openSession(remote));
        ASSERT_TRUE(opened);
        if (c.error) {
            ASSERT_FALSE(opened->ok());
            EXPECT_EQ(opened->error(), ZorvAIChatError{*c.error});
            EXPECT_TRUE(channel->socketPaths.empty());
        } else {
            ASSERT_TRUE(opened->ok());
            EXPECT_EQ(channel->socketPaths, std::vector<std::string>{c.path});
            EXPECT_TRUE(testing::runTask(io, opened->value()->close()));
        }
    }
}

// The structured agent behind the host: it reads the attached images where the host staged them.
Task<void> stagedImagesAgent(std::shared_ptr<TestWebSocket> ws, std::shared_ptr<std::vector<std::string>> seen) {
    using nlohmann::json;
    std::vector<std::string> ready = {R"({"jsonrpc":"2.0","method":"event","params":{"type":"gateway.ready"}})"};
    co_await testing::sendFrames(*ws, std::move(ready));
    for (;;) {
        auto message = co_await ws->receive();
        if (!message) co_return;
        const auto request = json::parse(message->bytes, nullptr, false);
        const std::string method = request.value("method", "");
        if (method == "session.create") {
            std::vector<std::string> created = {R"({"jsonrpc":"2.0","id":"w1","result":{"session_id":"s1"}})"};
            co_await testing::sendFrames(*ws, std::move(created));
        } else if (method == "image.attach") {
            seen->push_back(test::TempFolder::read(request["params"].value("path", "")));
        } else if (method == "prompt.submit") {
            std::vector<std::string> complete = {R"({"jsonrpc":"2.0","method":"event","params":{"type":)"
                                                 R"("message.complete","payload":{"text":"saw them"}}})"};
            co_await testing::sendFrames(*ws, std::move(complete));
            std::string why;
            co_await ws->close(4403, std::move(why));
            co_return;
        }
    }
}

TEST_F(TunnelChatTest, StructuredChatStagesImagesOnTheHost) {
    hostServes(ZorvAIProvider::hermes);
    auto seen = std::make_shared<std::vector<std::string>>();
    agent.setWebSocketHandler([seen](std::shared_ptr<TestWebSocket> ws, testing::RecordedRequest) {
        return stagedImagesAgent(std::move(ws), seen);
    });
    const ZorvAIProviderConnection remote(ZorvAIProvider::hermes, *ZorvAIURL::parse("http://10.9.8.7:9119/"), "t",
                                          ZorvAIProviderConnection::AuthStyle::none(), std::nullopt, std::nullopt, true,
                                          ZorvAIURL::parse("ws://10.9.8.7:9119/api/ws"));
    auto t = transport();
    auto opened = testing::runTask(io, t.openSession(remote));
    ASSERT_TRUE(opened && opened->ok());
    auto chat = opened->value();
    const std::string big = randomBytes(10000);  // several pieces
    ZorvAIOutboundMessage pictures = testing::chatMessage("look");
    pictures.attachments = {{"image", "image/png", "a.png", big}, {"image", "image/png", "b.png", "small"}};
    auto sent = testing::runTask(io, chat->send(pictures));
    ASSERT_TRUE(sent && sent->ok());
    auto events = testing::runTask(io, testing::readChatEventsUntil(chat->events(), nullptr));
    ASSERT_TRUE(events);
    EXPECT_EQ(*seen, (std::vector<std::string>{big, "small"}));
    ASSERT_EQ(events->size(), 3u);
    EXPECT_TRUE((*events)[1].get<ZorvAIChatCompletion>());
    EXPECT_EQ(events->back(), ZorvAIChatEvent::transport(State::embeddedChatDisabled()));
}

}  // namespace
}  // namespace zorv
