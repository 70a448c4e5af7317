// The chat view model over the real OpenClaw transport and a scripted gateway on loopback: history
// first, a reply streamed to completion with an image it names fetched once, then a second reply
// stopped by the user.

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "Platform/Clock.hpp"
#include "ZorvAI/Chat/OpenClawChatTransport.hpp"
#include "ZorvAI/Chat/URLSessionChatSocket.hpp"
#include "ZorvAI/Chat/ZorvAIChatLaunch.hpp"
#include "ZorvAI/Chat/ZorvAIChatViewModel.hpp"
#include "agent/ChatGatewayScripts.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace chat_view_model_openclaw_tests {
namespace {

using nlohmann::json;
using testing::ChatGatewayRecord;
using testing::chatEventFrame;
using testing::receiveClientJson;
using testing::runTask;
using testing::TestHttpServer;
using testing::TestWebSocket;

Task<void> viewModelGateway(std::shared_ptr<TestWebSocket> ws, std::shared_ptr<ChatGatewayRecord> record) {
    std::string frame = R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n-1"}})";
    co_await ws->sendText(std::move(frame));
    auto connect = co_await receiveClientJson(*ws, *record);
    if (!connect) co_return;
    frame = R"({"type":"hello-ok","auth":{"scopes":["operator.read","operator.write"]},)"
            R"("snapshot":{"sessionDefaults":{"mainSessionKey":"agent:main:vm"}}})";
    co_await ws->sendText(std::move(frame));

    auto history = co_await receiveClientJson(*ws, *record);
    if (!history) co_return;
    frame = json{{"type", "res"},
                 {"id", (*history)["id"]},
                 {"ok", true},
                 {"payload",
                  {{"messages",
                    {{{"role", "user"}, {"content", "earlier question"}, {"__openclaw", {{"seq", 1}}}},
                     {{"role", "assistant"}, {"content", "earlier reply"}, {"__openclaw", {{"seq", 2}}}}}}}}}
                .dump();
    co_await ws->sendText(std::move(frame));

    auto first = co_await receiveClientJson(*ws, *record);
    if (!first) co_return;
    std::vector<std::string> frames;
    frames.push_back(json{{"type", "res"}, {"id", (*first)["id"]}, {"ok", true}, {"payload", {{"runId", "run-1"}}}}.dump());
    frames.push_back(chatEventFrame({{"state", "delta"}, {"runId", "run-1"}, {"deltaText", "Here "}}));
    frames.push_back(chatEventFrame({{"state", "delta"}, {"runId", "run-1"}, {"deltaText", "it is"}}));
    frames.push_back(chatEventFrame({{"state", "final"},
                                     {"runId", "run-1"},
                                     {"message", {{"role", "assistant"}, {"content", "Here it is MEDIA:/tmp/shot.png"}}}}));
    for (auto& f : frames) co_await ws->sendText(std::move(f));

    auto second = co_await receiveClientJson(*ws, *record);
    if (!second) co_return;
    frames.clear();
    frames.push_back(json{{"type", "res"}, {"id", (*second)["id"]}, {"ok", true}, {"payload", {{"runId", "run-2"}}}}.dump());
    frames.push_back(chatEventFrame({{"state", "delta"}, {"runId", "run-2"}, {"deltaText", "Writing"}}));
    for (auto& f : frames) co_await ws->sendText(std::move(f));
    auto abort = co_await receiveClientJson(*ws, *record);
    if (!abort) co_return;
    frame = chatEventFrame({{"state", "aborted"}, {"runId", "run-2"}});
    co_await ws->sendText(std::move(frame));
    // The client's close ends the conversation.
    for (;;) {
        auto rest = co_await receiveClientJson(*ws, *record);
        if (!rest) break;
    }
    record->finished = true;
}

// Answers the history request with `count` turns, oldest first, then waits for the client to leave.
Task<void> longHistoryGateway(std::shared_ptr<TestWebSocket> ws, std::shared_ptr<ChatGatewayRecord> record,
                              int count) {
    std::string frame = R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n-1"}})";
    co_await ws->sendText(std::move(frame));
    auto connect = co_await receiveClientJson(*ws, *record);
    if (!connect) co_return;
    frame = R"({"type":"hello-ok","auth":{"scopes":["operator.read","operator.write"]}})";
    co_await ws->sendText(std::move(frame));
    auto history = co_await receiveClientJson(*ws, *record);
    if (!history) co_return;
    json messages = json::array();
    for (int i = 0; i < count; ++i)
        messages.push_back({{"role", i % 2 ? "assistant" : "user"},
                            {"content", "turn " + std::to_string(i)},
                            {"__openclaw", {{"seq", i}}}});
    frame =
        json{{"type", "res"}, {"id", (*history)["id"]}, {"ok", true}, {"payload", {{"messages", messages}}}}
            .dump();
    co_await ws->sendText(std::move(frame));
    for (;;) {
        auto rest = co_await receiveClientJson(*ws, *record);
        if (!rest) break;
    }
    record->finished = true;
}

class ChatViewModelOverOpenClaw : public ::testing::Test {
protected:
    boost::asio::io_context io;
    TestHttpServer gateway{io.get_executor()};
    std::shared_ptr<ChatGatewayRecord> record = std::make_shared<ChatGatewayRecord>();

    std::shared_ptr<ZorvAIChatTransport> transport() {
        OpenClawChatSession::Options options;
        options.clock = std::make_shared<VirtualClock>();
        auto identity = ZorvAIDeviceIdentityStore::loadOrCreate(std::nullopt);
        options.loadIdentity = [identity] { return identity; };
        return std::make_shared<OpenClawChatTransport>(io.get_executor(), makeChatSocketFactory(io.get_executor()),
                                                       ZorvAIChatWireFormat::defaultOperatorScopes,
                                                       ZorvAIChatLaunch::directClientIdentity(), options);
    }
    ZorvAIProviderConnection connection() {
        return ZorvAIProviderConnection(ZorvAIProvider::claw, *ZorvAIURL::parse(gateway.baseUrl() + "/"), "gw-token",
                                        ZorvAIProviderConnection::AuthStyle::none(),
                                        ZorvAIURL::parse("ws://127.0.0.1:" + std::to_string(gateway.port())),
                                        std::nullopt, true, std::nullopt);
    }
    // Runs the loop until `done` holds; false when it did not within the limit.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        io.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
        return done();
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& r : record->requests) out.push_back(r.value("method", "?"));
        return out;
    }
};

TEST_F(ChatViewModelOverOpenClaw, HistoryThenAStreamedReplyWithItsImageThenStop) {
    gateway.setWebSocketHandler([this](std::shared_ptr<TestWebSocket> ws, testing::RecordedRequest) {
        return viewModelGateway(std::move(ws), record);
    });
    auto vm = ZorvAIChatViewModel::make(io.get_executor(), transport(), connection());
    std::vector<std::string> fetched;
    vm->imageFetcher = [&fetched](std::string path) -> Task<std::optional<ZorvAIChatViewModel::FetchedImage>> {
        fetched.push_back(path);
        co_return ZorvAIChatViewModel::FetchedImage{"image/png", "\x89PNG"};
    };

    ASSERT_TRUE(runTask(io, vm->start()));
    ASSERT_TRUE(runUntil([&] { return vm->messages()->size() == 2; }));
    EXPECT_FALSE(*vm->isConnecting());
    EXPECT_EQ(vm->messages()->at(0).text, "earlier question");
    EXPECT_EQ(vm->messages()->at(0).role, ZorvAIChatRole::user);
    EXPECT_EQ(vm->messages()->at(1).text, "earlier reply");

    vm->composerText().set("show me");
    ASSERT_TRUE(vm->canSend());
    ASSERT_TRUE(runTask(io, vm->send()));
    ASSERT_TRUE(runUntil([&] { return !*vm->isStreaming() && vm->messages()->back().images.size() == 1; }));
    ASSERT_EQ(vm->messages()->size(), 4u);
    const auto& reply = vm->messages()->at(3);
    EXPECT_EQ(reply.text, "Here it is");
    EXPECT_FALSE(reply.isStreaming || reply.isError || reply.isStopped);
    EXPECT_EQ(reply.images[0].path, "/tmp/shot.png");
    EXPECT_EQ(fetched, (std::vector<std::string>{"/tmp/shot.png"}));

    vm->composerText().set("and another");
    ASSERT_TRUE(runTask(io, vm->send()));
    ASSERT_TRUE(runUntil([&] { return vm->messages()->back().text == "Writing"; }));
    ASSERT_TRUE(runTask(io, vm->stop()));
    EXPECT_TRUE(vm->messages()->back().isStopped);
    EXPECT_FALSE(*vm->isStreaming());

    vm->close();
    ASSERT_TRUE(runUntil([&] { return record->finished; }));
    EXPECT_EQ(methods(), (std::vector<std::string>{"connect", "chat.history", "chat.send", "chat.send", "chat.abort"}));
    EXPECT_EQ(record->requests[4]["params"]["runId"], "run-2");
    EXPECT_EQ(fetched.size(), 1u);
}

// The client asks for a limited history; a gateway that answers with far more is taken at its word
// only for the latest turns asked for.
TEST_F(ChatViewModelOverOpenClaw, AHistoryLongerThanAskedForKeepsOnlyTheLatestTurns) {
    constexpr int kTurns = 2000;
    gateway.setWebSocketHandler([this](std::shared_ptr<TestWebSocket> ws, testing::RecordedRequest) {
        return longHistoryGateway(std::move(ws), record, kTurns);
    });
    auto vm = ZorvAIChatViewModel::make(io.get_executor(), transport(), connection());
    ASSERT_TRUE(runTask(io, vm->start()));
    ASSERT_TRUE(runUntil([&] { return !vm->messages()->empty(); }));
    ASSERT_EQ(record->requests.size(), 2u);
    EXPECT_EQ(record->requests[1]["params"]["limit"], OpenClawChatSession::historyLimit);
    const auto& list = vm->messages().get();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(OpenClawChatSession::historyLimit));
    EXPECT_EQ(list.front().text, "turn " + std::to_string(kTurns - OpenClawChatSession::historyLimit));
    EXPECT_EQ(list.back().text, "turn " + std::to_string(kTurns - 1));
    vm->close();
    ASSERT_TRUE(runUntil([&] { return record->finished; }));
}

}  // namespace
}  // namespace chat_view_model_openclaw_tests
}  // namespace zorv
