// The Hermes chats against scripted dashboards on loopback: the terminal ("/api/pty", echoing what
// it is typed and ending with the agent's close codes) and the structured JSON-RPC chat (gateway.ready,
// the session id, two images staged by the local stager and read back by the agent by path, tool
// events, interrupt, 4403).

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "Platform/Logger.hpp"
#include "ZorvAI/Chat/HermesChatTransport.hpp"
#include "ZorvAI/Chat/HermesStructuredChatTransport.hpp"
#include "ZorvAI/Chat/URLSessionChatSocket.hpp"
#include "ZorvAI/Chat/ZorvAIChatLaunch.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"
#include "agent/ChatGatewayScripts.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace {

using nlohmann::json;
using testing::ChatGatewayRecord;
using testing::chatMessage;
using testing::runTask;
using testing::TestHttpServer;
using testing::TestWebSocket;
using State = ZorvAIChatTransportState;
using Opened = Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>;

// ---- scripted agents ----

// The terminal: a greeting, then every input echoed; the interrupt byte ends with `closeCode`.
Task<void> echoingTerminal(std::shared_ptr<TestWebSocket> ws, std::shared_ptr<ChatGatewayRecord> record,
                           int closeCode) {
    std::vector<std::string> greeting = {"", "h\xc3\xa9llo "};  // an empty first frame still connects
    co_await testing::sendFrames(*ws, std::move(greeting));
    for (;;) {
        auto input = co_await ws->receive();
        if (!input) co_return;
        record->raw.push_back(*input);
        if (input->bytes == "\x03") break;
        std::string echo = "echo:" + input->bytes;
        co_await ws->sendBinary(std::move(echo));
    }
    std::string half("\xc3");
    co_await ws->sendBinary(std::move(half));  // half a character: repaired, never refused
    std::string why;
    if (closeCode == 0)
        ws->drop();
    else
        co_await ws->close(closeCode, std::move(why));
    record->finished = true;
}

std::string rpcEvent(std::string type, json payload = json::object()) {
    return json{{"jsonrpc", "2.0"}, {"method", "event"}, {"params", {{"type", type}, {"payload", payload}}}}.dump();
}

struct StructuredAgentLog {
    std::vector<json> requests;
    std::vector<std::string> attachedContents;  // what the agent read at each attached path
    std::vector<unsigned> attachedModes;        // file mode, folder mode
    bool finished = false;
};

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

Task<std::optional<json>> nextRequest(TestWebSocket& ws, StructuredAgentLog& log) {
    auto message = co_await ws.receive();
    if (!message) co_return std::nullopt;
    auto request = json::parse(message->bytes, nullptr, false);
    log.requests.push_back(request);
    if (request.value("method", "") == "image.attach") {
        const std::string path = request["params"].value("path", "");
        log.attachedContents.push_back(readWhole(path));
        struct stat file {}, folder {};
        ::stat(path.c_str(), &file);
        ::stat(std::filesystem::path(path).parent_path().c_str(), &folder);
        log.attachedModes.push_back(file.st_mode & 07777);
        log.attachedModes.push_back(folder.st_mode & 07777);
    }
    co_return request;
}

// The structured agent: ready, session s7, a turn with two attached images and tool events, a second
// turn interrupted, then 4403. Frames are built before they are awaited (g++ 12 cannot keep a braced
// JSON initializer inside a co_await expression).
Task<void> structuredAgent(std::shared_ptr<TestWebSocket> ws, std::shared_ptr<StructuredAgentLog> log) {
    std::vector<std::string> frames = {R"({"jsonrpc":"2.0","id":"x","result":{"status":"streaming"}})",  // nothing yet
                                       rpcEvent("gateway.ready")};
    co_await testing::sendFrames(*ws, std::move(frames));
    auto create = co_await nextRequest(*ws, *log);
    if (!create) co_return;
    frames = {json{{"jsonrpc", "2.0"}, {"id", (*create)["id"]}, {"result", {{"session_id", "s7"}}}}.dump()};
    co_await testing::sendFrames(*ws, std::move(frames));
    for (int i = 0; i < 3; ++i)  // two images, then the prompt
        if (!co_await nextRequest(*ws, *log)) co_return;
    frames = {R"({"jsonrpc":"2.0","id":"w4","result":{"status":"streaming"}})",
              rpcEvent("message.start"),
              rpcEvent("message.delta", {{"text", "Two pictures"}}),
              rpcEvent("tool.start", {{"tool_id", "t1"}, {"name", "bash"}, {"context", "open /tmp/shot.png"}}),
              rpcEvent("tool.progress", {{"name", "bash"}, {"preview", "..."}}),
              rpcEvent("tool.complete", {{"tool_id", "t1"}, {"name", "bash"}, {"error", ""}})};
    co_await testing::sendFrames(*ws, std::move(frames));
    std::string notUtf8("\xff\xfe");
    co_await ws->sendBinary(std::move(notUtf8));  // ignored
    frames = {rpcEvent("message.complete", {{"text", "Done"}, {"usage", {{"inputTokens", 12}, {"output_tokens", 30}}}})};
    co_await testing::sendFrames(*ws, std::move(frames));
    auto second = co_await nextRequest(*ws, *log);
    if (!second) co_return;
    frames = {rpcEvent("message.delta", {{"text", "Wor"}})};
    co_await testing::sendFrames(*ws, std::move(frames));
    auto interrupt = co_await nextRequest(*ws, *log);
    if (!interrupt) co_return;
    frames = {R"({"jsonrpc":"2.0","id":"w6","error":{"code":-32000}})",
              rpcEvent("message.complete", {{"text", ""}, {"status", "interrupted"}})};
    co_await testing::sendFrames(*ws, std::move(frames));
    std::string why = "embedded chat disabled";
    co_await ws->close(4403, std::move(why));
    log->finished = true;
}

// Every log line written while it lives.
class LogCapture {
public:
    LogCapture() {
        Logger::setSinkForTesting([lines = lines_](const LogRecord& r) { lines->push_back(r.message); });
    }
    ~LogCapture() { Logger::setSinkForTesting({}); }
    std::string all() const {
        std::string joined;
        for (const auto& line : *lines_) joined += line + "\n";
        return joined;
    }

private:
    std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

class HermesChatTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    TestHttpServer dashboard{io.get_executor()};

    ZorvAIProviderConnection connection(std::optional<std::string> token, bool renderable = true,
                                        std::optional<std::string> structured = std::nullopt) {
        std::optional<ZorvAIURL> structuredURL;
        if (structured) structuredURL = ZorvAIURL::parse(*structured);
        return ZorvAIProviderConnection(ZorvAIProvider::hermes, *ZorvAIURL::parse(dashboard.baseUrl() + "/"),
                                        std::move(token), ZorvAIProviderConnection::AuthStyle::none(), std::nullopt,
                                        std::nullopt, renderable, structuredURL);
    }
    std::vector<ZorvAIChatEvent> eventsUntil(ZorvAIChatSession& chat,
                                             std::function<bool(const ZorvAIChatEvent&)> last = nullptr) {
        return runTask(io, testing::readChatEventsUntil(chat.events(), std::move(last)))
            .value_or(std::vector<ZorvAIChatEvent>{});
    }
};

// ---- terminal ----

TEST_F(HermesChatTest, TerminalEchoesTypedInputAndEndsByCloseCode) {
    struct Case {
        int code;  // 0: dropped without a close frame
        State state;
    };
    const Case cases[] = {{4403, State::embeddedChatDisabled()}, {4401, State::authRequired()}, {0, State::disconnected()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        LogCapture logged;
        auto record = std::make_shared<ChatGatewayRecord>();
        std::optional<testing::RecordedRequest> upgrade;
        const int code = c.code;
        dashboard.setWebSocketHandler([&upgrade, record, code](std::shared_ptr<TestWebSocket> ws,
                                                               testing::RecordedRequest request) {
            upgrade = request;
            return echoingTerminal(std::move(ws), record, code);
        });
        HermesChatTransport transport(io.get_executor(), makeChatSocketFactory(io.get_executor()));
        auto opened = runTask(io, transport.openSession(connection("tok en+1")));
        ASSERT_TRUE(opened && opened->ok());
        auto chat = std::dynamic_pointer_cast<HermesChatSession>(opened->value());
        ASSERT_TRUE(chat);
        ZorvAIOutboundMessage ls = chatMessage("ls");
        ls.attachments.push_back({"image", "image/png", "a.png", "PNG"});  // no place in a terminal
        EXPECT_TRUE(runTask(io, chat->send(ls)).value_or(fail(ZorvAIChatError{})).ok());
        EXPECT_TRUE(runTask(io, chat->resize(120, 40)).value_or(fail(ZorvAIChatError{})).ok());
        EXPECT_TRUE(runTask(io, chat->abort()).value_or(fail(ZorvAIChatError{})).ok());

        EXPECT_EQ(eventsUntil(*chat), (std::vector<ZorvAIChatEvent>{
                                          ZorvAIChatEvent::transport(State::connected({})),
                                          ZorvAIChatEvent::delta({std::nullopt, "h\xc3\xa9llo ", false}),
                                          ZorvAIChatEvent::delta({std::nullopt, "echo:ls\r", false}),
                                          ZorvAIChatEvent::delta({std::nullopt, "echo:\x1b[RESIZE:120;40]", false}),
                                          ZorvAIChatEvent::delta({std::nullopt, "\xef\xbf\xbd", false}),
                                          ZorvAIChatEvent::transport(c.state),
                                      }));
        ASSERT_EQ(record->raw.size(), 3u);
        EXPECT_TRUE(record->raw[0].binary);
        EXPECT_EQ(record->raw[0].bytes, "ls\r");
        EXPECT_EQ(record->raw[2].bytes, "\x03");
        ASSERT_TRUE(upgrade);
        EXPECT_EQ(upgrade->path, "/api/pty");
        EXPECT_EQ(upgrade->query, "token=tok%20en%2B1");
        // The address is logged, its token never.
        EXPECT_NE(logged.all().find("/api/pty"), std::string::npos) << logged.all();
        EXPECT_EQ(logged.all().find("tok%20en"), std::string::npos) << logged.all();
        EXPECT_EQ(logged.all().find("tok en"), std::string::npos) << logged.all();

        // After the end every operation is refused; close is quiet.
        for (auto refused : {runTask(io, chat->send(chatMessage("x"))), runTask(io, chat->abort()),
                             runTask(io, chat->resize(1, 1))}) {
            ASSERT_TRUE(refused && !refused->ok());
            EXPECT_EQ(refused->error(), ZorvAIChatError{ZorvAIChatTransportError::notConnected});
        }
        EXPECT_TRUE(runTask(io, chat->close()));
    }
}

TEST_F(HermesChatTest, LocalCloseEndsTheStreamWithoutAnEvent) {
    auto record = std::make_shared<ChatGatewayRecord>();
    dashboard.setWebSocketHandler([record](std::shared_ptr<TestWebSocket> ws, testing::RecordedRequest) {
        return echoingTerminal(std::move(ws), record, 1000);
    });
    HermesChatTransport transport(io.get_executor(), makeChatSocketFactory(io.get_executor()));
    auto opened = runTask(io, transport.openSession(connection(std::nullopt)));
    ASSERT_TRUE(opened && opened->ok());
    auto chat = opened->value();
    auto first = eventsUntil(*chat, [](const ZorvAIChatEvent& e) { return e.get<ZorvAIChatDelta>() != nullptr; });
    EXPECT_EQ(first.size(), 2u);
    EXPECT_TRUE(runTask(io, chat->close()));
    EXPECT_TRUE(runTask(io, chat->close()));
    EXPECT_TRUE(eventsUntil(*chat).empty());
    auto late = runTask(io, chat->send(chatMessage("x")));
    ASSERT_TRUE(late && !late->ok());
    EXPECT_EQ(late->error(), ZorvAIChatError{ZorvAIChatTransportError::notConnected});
}

TEST_F(HermesChatTest, TransportsRefuseWhatTheyCannotReach) {
    struct Case {
        const char* name;
        bool structured;
        bool renderable;
        std::optional<std::string> structuredURL;
        ZorvAIChatTransportError error;
    };
    const Case cases[] = {
        {"terminal, gateway only", false, false, std::nullopt, ZorvAIChatTransportError::chatUnavailableGatewayOnly},
        {"structured, gateway only", true, false, "ws://127.0.0.1:1/api/ws",
         ZorvAIChatTransportError::chatUnavailableGatewayOnly},
        {"structured, no endpoint", true, true, std::nullopt, ZorvAIChatTransportError::missingChatEndpoint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<ZorvAIChatTransport> transport;
        if (c.structured)
            transport = std::make_shared<HermesStructuredChatTransport>(
                io.get_executor(), makeChatSocketFactory(io.get_executor()), ZorvAIChatLaunch::localFileStager);
        else
            transport =
                std::make_shared<HermesChatTransport>(io.get_executor(), makeChatSocketFactory(io.get_executor()));
        auto opened = runTask(io, transport->openSession(connection("t", c.renderable, c.structuredURL)));
        ASSERT_TRUE(opened && !opened->ok());
        EXPECT_EQ(opened->error(), ZorvAIChatError{c.error});
    }
    EXPECT_EQ(dashboard.requestCount(), 0u);
}

// ---- structured ----

class RuntimeFolder {
public:
    RuntimeFolder() {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) previous_ = old;
        ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
    }
    ~RuntimeFolder() {
        if (previous_)
            ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    test::TempFolder folder_;
    std::optional<std::string> previous_;
};

TEST_F(HermesChatTest, StructuredChatStagesImagesAndInterrupts) {
    RuntimeFolder runtime;
    auto log = std::make_shared<StructuredAgentLog>();
    std::optional<testing::RecordedRequest> upgrade;
    dashboard.setWebSocketHandler([&upgrade, log](std::shared_ptr<TestWebSocket> ws, testing::RecordedRequest request) {
        upgrade = request;
        return structuredAgent(std::move(ws), log);
    });
    auto transport = ZorvAIChatLaunch::makeTransport(
        connection("t", true, "ws://127.0.0.1:" + std::to_string(dashboard.port()) + "/api/ws?token=se%2Bcret"),
        io.get_executor());
    ASSERT_TRUE(std::dynamic_pointer_cast<HermesStructuredChatTransport>(transport));
    auto opened = runTask(io, transport->openSession(
                                  connection("t", true, "ws://127.0.0.1:" + std::to_string(dashboard.port()) +
                                                            "/api/ws?token=se%2Bcret")));
    ASSERT_TRUE(opened && opened->ok());
    auto chat = opened->value();

    // Sent before the agent session exists: it waits for the session id.
    ZorvAIOutboundMessage pictures = chatMessage("look");
    pictures.attachments = {{"image", "image/png", "shots/one.png", std::string("\x89PNG\0one", 8)},
                            {"image", "image/jpeg", "", "two"}};
    EXPECT_TRUE(runTask(io, chat->send(pictures)).value_or(fail(ZorvAIChatError{})).ok());
    auto early = runTask(io, chat->abort());
    ASSERT_TRUE(early && !early->ok());
    EXPECT_EQ(early->error(), ZorvAIChatError{ZorvAIChatTransportError::notConnected});

    auto firstTurn = eventsUntil(*chat, [](const ZorvAIChatEvent& e) { return e.isRunTerminal(); });
    EXPECT_EQ(firstTurn, (std::vector<ZorvAIChatEvent>{
                             ZorvAIChatEvent::transport(State::connected({})),
                             ZorvAIChatEvent::delta({"s7:1", "Two pictures", false}),
                             ZorvAIChatEvent::activity({"s7:1", "t1", "bash open /tmp/shot.png",
                                                        ZorvAIChatActivity::Status::running, "/tmp/shot.png"}),
                             ZorvAIChatEvent::activity({"s7:1", "t1", "bash", ZorvAIChatActivity::Status::failed,
                                                        std::nullopt}),
                             ZorvAIChatEvent::completed({"s7:1", ZorvAIAssistantMessage{"assistant", "Done", "complete"},
                                                         ZorvAIChatUsage{12, 30}, "complete"}),
                         }));
    EXPECT_TRUE(runTask(io, chat->send(chatMessage("again"))).value_or(fail(ZorvAIChatError{})).ok());
    auto running = eventsUntil(*chat, [](const ZorvAIChatEvent& e) { return e.get<ZorvAIChatDelta>() != nullptr; });
    EXPECT_EQ(running, std::vector<ZorvAIChatEvent>{ZorvAIChatEvent::delta({"s7:2", "Wor", false})});
    EXPECT_TRUE(runTask(io, chat->abort()).value_or(fail(ZorvAIChatError{})).ok());
    EXPECT_EQ(eventsUntil(*chat), (std::vector<ZorvAIChatEvent>{
                                      ZorvAIChatEvent::failed({"s7:2", ZorvAIChatErrorKind::unknown, "error", "error"}),
                                      ZorvAIChatEvent::aborted("s7:2", "interrupted"),
                                      ZorvAIChatEvent::transport(State::embeddedChatDisabled()),
                                  }));
    EXPECT_TRUE(log->finished);

    ASSERT_TRUE(upgrade);
    EXPECT_EQ(upgrade->path, "/api/ws");
    EXPECT_EQ(upgrade->query, "token=se%2Bcret");
    std::vector<std::string> sent;
    for (const auto& r : log->requests) sent.push_back(r.value("id", "?") + " " + r.value("method", "?"));
    EXPECT_EQ(sent, (std::vector<std::string>{"w1 session.create", "w2 image.attach", "w3 image.attach",
                                              "w4 prompt.submit", "w5 prompt.submit", "w6 session.interrupt"}));
    EXPECT_EQ(log->requests[0]["params"], json::object());
    EXPECT_EQ(log->requests[3]["params"], (json{{"session_id", "s7"}, {"text", "look"}}));
    EXPECT_EQ(log->requests[5]["params"], (json{{"session_id", "s7"}}));
    // The agent read both images where they were staged: the user's own, private folders.
    EXPECT_EQ(log->attachedContents, (std::vector<std::string>{std::string("\x89PNG\0one", 8), "two"}));
    EXPECT_EQ(log->attachedModes, (std::vector<unsigned>{0600, 0700, 0600, 0700}));
    const std::string firstPath = log->requests[1]["params"]["path"];
    const std::string secondPath = log->requests[2]["params"]["path"];
    EXPECT_EQ(firstPath.rfind((runtime.path() / "zorv-ai-staged").string() + "/", 0), 0u) << firstPath;
    EXPECT_EQ(std::filesystem::path(firstPath).filename(), "one.png");
    EXPECT_EQ(std::filesystem::path(secondPath).filename(), "attachment");
    EXPECT_NE(std::filesystem::path(firstPath).parent_path(), std::filesystem::path(secondPath).parent_path());
}

TEST_F(HermesChatTest, StagingThatFailsDropsOnlyThatAttachment) {
    auto log = std::make_shared<StructuredAgentLog>();
    dashboard.setWebSocketHandler([log](std::shared_ptr<TestWebSocket> ws, testing::RecordedRequest) {
        return structuredAgent(std::move(ws), log);
    });
    int calls = 0;
    ZorvAIAttachmentStager stager = [&calls](std::string name, std::string, std::string) -> Task<std::optional<std::string>> {
        ++calls;
        if (name == "first.png") co_return std::nullopt;
        co_return "/tmp/" + name;
    };
    HermesStructuredChatTransport transport(io.get_executor(), makeChatSocketFactory(io.get_executor()), stager);
    auto opened = runTask(io, transport.openSession(connection(
                                  std::nullopt, true, "ws://127.0.0.1:" + std::to_string(dashboard.port()) + "/api/ws")));
    ASSERT_TRUE(opened && opened->ok());
    auto chat = opened->value();
    ZorvAIOutboundMessage pictures = chatMessage("look");
    pictures.attachments = {{"file", "text/plain", "first.png", "1"}, {"image", "image/png", "second.png", "2"},
                            {"image", "image/png", "third.png", "3"}};
    EXPECT_TRUE(runTask(io, chat->send(pictures)).value_or(fail(ZorvAIChatError{})).ok());
    eventsUntil(*chat, [](const ZorvAIChatEvent& e) { return e.isRunTerminal(); });
    EXPECT_EQ(calls, 3);
    ASSERT_GE(log->requests.size(), 4u);
    EXPECT_EQ(log->requests[1]["params"]["path"], "/tmp/second.png");
    EXPECT_EQ(log->requests[2]["params"]["path"], "/tmp/third.png");
    EXPECT_EQ(log->requests[3]["method"], "prompt.submit");
    EXPECT_TRUE(runTask(io, chat->close()));
}

}  // namespace
}  // namespace zorv
