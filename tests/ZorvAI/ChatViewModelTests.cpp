// The chat view model over a scripted session: how events, sends, stops and closes change the message
// list and the published fields, the attachment tray with its limits, and inline images.

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Logger.hpp"
#include "ZorvAI/Chat/ZorvAIChatViewModel.hpp"
#include "agent/ScriptedChatSession.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace chat_view_model_tests {
namespace {

using testing::runTask;
using testing::ScriptedChatSession;
using testing::ScriptedChatTransport;
using Event = ZorvAIChatEvent;
using State = ZorvAIChatTransportState;
using Status = ZorvAIChatActivity::Status;

ZorvAIProviderConnection chatAgent() {
    return ZorvAIProviderConnection(ZorvAIProvider::claw, *ZorvAIURL::parse("http://127.0.0.1:18789/"), "t",
                                    ZorvAIProviderConnection::AuthStyle::none(), std::nullopt, std::nullopt,
                                    true, std::nullopt);
}

Event delta(std::string text, bool replace = false, std::optional<std::string> runId = std::nullopt) {
    return Event::delta({std::move(runId), std::move(text), replace});
}
Event completed(std::optional<std::string> text, std::optional<std::string> runId = std::nullopt) {
    ZorvAIChatCompletion c;
    c.runId = std::move(runId);
    if (text) c.message = ZorvAIAssistantMessage{"assistant", *text, std::nullopt};
    return Event::completed(c);
}
Event failed(ZorvAIChatErrorKind kind, std::optional<std::string> message = std::nullopt,
             std::optional<std::string> runId = std::nullopt) {
    return Event::failed({std::move(runId), kind, std::move(message), std::nullopt});
}
Event activity(std::string key, Status status, std::optional<std::string> imagePath = std::nullopt,
               std::string title = "tool") {
    return Event::activity({std::nullopt, std::move(key), std::move(title), status, std::move(imagePath)});
}
Event history(std::vector<std::pair<std::string, std::string>> items) {
    std::vector<ZorvAIChatHistoryItem> list;
    for (auto& [role, text] : items) list.push_back({role, text});
    return Event::history(std::move(list));
}

// The list as one line: role letter, text, then ~ streaming, # stopped, ! error.
std::string summary(const std::vector<ZorvAIChatMessage>& messages) {
    std::string out;
    for (const auto& m : messages) {
        if (!out.empty()) out += " | ";
        out += m.role == ZorvAIChatRole::user ? "U:" : m.role == ZorvAIChatRole::system ? "S:" : "A:";
        out += m.text;
        if (m.isStreaming) out += "~";
        if (m.isStopped) out += "#";
        if (m.isError) out += "!";
    }
    return out;
}

ZorvAIChatAttachment chatFile(std::string name, std::size_t bytes, std::string type = "file") {
    return ZorvAIChatAttachment{std::move(type), "application/octet-stream", std::move(name),
                                std::string(bytes, 'x')};
}

class ChatViewModelTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    std::shared_ptr<ScriptedChatTransport> transport =
        std::make_shared<ScriptedChatTransport>(io.get_executor());
    std::shared_ptr<ZorvAIChatViewModel> vm =
        ZorvAIChatViewModel::make(io.get_executor(), transport, chatAgent());

    void settle() {
        io.restart();
        io.poll();
    }
    ScriptedChatSession& open() {
        runTask(io, vm->start());
        settle();
        return transport->last();
    }
    ScriptedChatSession& openConnected() {
        auto& session = open();
        push(session, {Event::transport(State::connected({"operator.write"}))});
        return session;
    }
    void push(ScriptedChatSession& session, std::vector<Event> events) {
        for (auto& e : events) session.push(std::move(e));
        settle();
    }
    void send(std::string text) {
        vm->composerText().set(std::move(text));
        runTask(io, vm->send());
        settle();
    }
    std::string shown() const { return summary(vm->messages().get()); }
};

// Each row: an optional first message the user sends, then events in order.
TEST_F(ChatViewModelTest, EventsChangeTheConversationInOrder) {
    struct Row {
        const char* name;
        std::optional<std::string> sendFirst;
        std::vector<Event> events;
        std::string expected;
        bool streaming;
    };
    const std::vector<Row> rows = {
        {"delta without a reply opens one", {}, {delta("Hel")}, "A:Hel~", true},
        {"appended then replaced", {}, {delta("Hel"), delta("lo"), delta("Bye", true)}, "A:Bye~", true},
        // The placeholder takes the first run named; another run gets its own reply, and a delta
        // without a run id goes to the latest.
        {"replies are kept apart by run",
         "hi",
         {delta("a", false, "run-1"), delta("b", false, "run-9"), delta("c")},
         "U:hi | A:a~ | A:bc~",
         true},
        {"completion text fills the placeholder", "hi", {completed("Hello")}, "U:hi | A:Hello", false},
        {"completion without text keeps the placeholder empty",
         "hi",
         {completed(std::nullopt)},
         "U:hi | A:",
         false},
        {"completion without text keeps the streamed text",
         {},
         {delta("streamed"), completed("")},
         "A:streamed",
         false},
        {"completion with nothing streaming", {}, {completed("lost")}, "", false},
        {"failure after output keeps it",
         {},
         {delta("part"), failed(ZorvAIChatErrorKind::timeout, "late")},
         "A:part!",
         false},
        {"failure before output names the kind",
         "hi",
         {failed(ZorvAIChatErrorKind::rateLimit)},
         "U:hi | A:The assistant run failed (rate_limit).!",
         false},
        {"failure before output shows its message",
         "hi",
         {failed(ZorvAIChatErrorKind::refusal, "no")},
         "U:hi | A:no!",
         false},
        {"aborted keeps the text", {}, {delta("x"), Event::aborted("r", "user")}, "A:x#", false},
        {"disconnected ends the reply unmarked",
         {},
         {delta("x"), Event::transport(State::disconnected())},
         "A:x",
         false},
        {"delta after an end opens a new reply",
         {},
         {delta("one"), completed(std::nullopt), delta("two")},
         "A:one | A:two~",
         true},
        {"activity after an end opens a new empty reply",
         {},
         {delta("one"), completed(std::nullopt), activity("k", Status::running)},
         "A:one | A:~",
         true},
        {"history goes before what was sent",
         "hi",
         {history({{"user", "q"}, {"assistant", "a"}})},
         "U:q | A:a | U:hi | A:~",
         true},
        {"a second history is ignored",
         {},
         {history({{"user", "q"}}), history({{"user", "again"}})},
         "U:q",
         false},
        {"roles: only exact user and system",
         {},
         {history({{"assistant", "1"},
                   {"tool", "2"},
                   {"System", "3"},
                   {"system", "4"},
                   {"user", "5"},
                   {"User", "6"}})},
         "A:1 | A:2 | A:3 | S:4 | U:5 | A:6",
         false},
        {"history strips media markers",
         {},
         {history({{"assistant", "see MEDIA:/tmp/a.png"}})},
         "A:see",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        vm = ZorvAIChatViewModel::make(io.get_executor(), transport, chatAgent());
        auto& session = openConnected();
        if (row.sendFirst) send(*row.sendFirst);
        push(session, row.events);
        EXPECT_EQ(shown(), row.expected);
        EXPECT_EQ(*vm->isStreaming(), row.streaming);
    }
}

// A gateway whose events mix runs: each run's end reaches only its own reply, and a final answer for a
// run without a reply is shown, not dropped.
TEST_F(ChatViewModelTest, EventsOfOneRunNeverEndAnothersReply) {
    struct Row {
        const char* name;
        std::vector<Event> events;
        std::string expected;
        bool streaming;
    };
    const std::vector<Row> rows = {
        {"a final for an unknown run is kept",
         {delta("a", false, "r1"), completed("late answer", "r2")},
         "U:hi | A:a~ | A:late answer",
         true},
        {"an abort for another run stops nothing",
         {delta("a", false, "r1"), Event::aborted("r2", "user")},
         "U:hi | A:a~",
         true},
        {"an abort ends its own run only",
         {delta("a", false, "r1"), delta("b", false, "r2"), Event::aborted("r1", "user")},
         "U:hi | A:a# | A:b~",
         true},
        {"a failure for another run changes nothing",
         {delta("a", false, "r1"), failed(ZorvAIChatErrorKind::unknown, "boom", "r2")},
         "U:hi | A:a~",
         true},
        {"the first event with a run ends the placeholder",
         {Event::aborted("r1", "user")},
         "U:hi | A:#",
         false},
        {"both runs end",
         {delta("a", false, "r1"), delta("b", false, "r2"), completed("B", "r2"), completed("A", "r1")},
         "U:hi | A:A | A:B",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        vm = ZorvAIChatViewModel::make(io.get_executor(), transport, chatAgent());
        auto& session = openConnected();
        send("hi");
        push(session, row.events);
        EXPECT_EQ(shown(), row.expected);
        EXPECT_EQ(*vm->isStreaming(), row.streaming);
    }
}

// A reply that never stops growing ends at the cap as an error; the rest of its run is dropped, and
// the next run starts a reply of its own.
TEST_F(ChatViewModelTest, AStreamedReplyStopsAtItsCap) {
    auto& session = openConnected();
    send("hi");
    const std::string block(64u << 10, 'x');
    std::vector<Event> flood;
    for (std::size_t sent = 0; sent <= ZorvAIChatViewModel::maxReplyTextBytes; sent += block.size())
        flood.push_back(delta(block, false, "r1"));
    flood.push_back(delta("more", false, "r1"));
    flood.push_back(completed("the whole final text", "r1"));
    push(session, flood);
    const auto& list = vm->messages().get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].text.size(), ZorvAIChatViewModel::maxReplyTextBytes);
    EXPECT_TRUE(list[1].isError);
    EXPECT_FALSE(list[1].isStreaming);
    EXPECT_FALSE(*vm->isStreaming());
    // A multi-byte character is never cut at the cap.
    vm = ZorvAIChatViewModel::make(io.get_executor(), transport, chatAgent());
    auto& again = openConnected();
    push(again,
         {delta(std::string(ZorvAIChatViewModel::maxReplyTextBytes - 1, 'x') + "\xC3\xA9", false, "r2"),
          delta("next", false, "r3")});
    ASSERT_EQ(vm->messages().get().size(), 2u);
    EXPECT_EQ(vm->messages().get()[0].text.size(), ZorvAIChatViewModel::maxReplyTextBytes - 1);
    EXPECT_TRUE(vm->messages().get()[0].isError);
    EXPECT_EQ(vm->messages().get()[1].text, "next");
}

// An agent can send without end: whichever way it grows the conversation, what the model holds stays
// within its bounds (lowered here, so that a few events pass them), the oldest going first, and the
// newest still shows.
TEST_F(ChatViewModelTest, EveryWayAnAgentGrowsTheConversationIsBounded) {
    using VM = ZorvAIChatViewModel;
    using Messages = std::vector<ZorvAIChatMessage>;
    VM::Limits limits;
    limits.maxActivitiesPerReply = 10;
    limits.maxActivityBytesPerReply = 4096;
    limits.maxStreamingReplies = 4;
    limits.maxMessages = 50;
    limits.maxConversationBytes = 4 * VM::maxReplyTextBytes;  // four replies at their cap
    limits.maxRememberedImagePaths = 8;
    const std::string overCap(VM::maxReplyTextBytes + 1, 'd');
    int fetched = 0;
    struct Row {
        const char* name;
        std::size_t events;
        std::function<Event(std::size_t)> event;
        std::function<void(const Messages&)> newestShows;
    };
    const std::vector<Row> rows = {
        {"deltas without a run id", 8, [&](std::size_t) { return delta(overCap); },
         [](const Messages& list) { EXPECT_EQ(list.back().text.size(), VM::maxReplyTextBytes); }},
        {"a new run id for every delta", limits.maxMessages + 20,
         [](std::size_t i) { return delta("x" + std::to_string(i), false, "run-" + std::to_string(i)); },
         [&](const Messages& list) {
             EXPECT_EQ(list.back().text, "x" + std::to_string(limits.maxMessages + 19));
             // The replies ended for being too many at once end as errors.
             for (const auto& m : list) EXPECT_TRUE(m.isStreaming || m.isError) << m.text;
         }},
        {"finals for runs without a reply", 40,
         [](std::size_t i) {
             return completed(std::string(128u << 10, 'f') + std::to_string(i), "run-" + std::to_string(i));
         },
         [](const Messages& list) { EXPECT_TRUE(list.back().text.ends_with("f39")); }},
        {"activities with fresh ids", 10 * limits.maxActivitiesPerReply,
         [](std::size_t i) { return activity("k" + std::to_string(i), Status::running); },
         [&](const Messages& list) {
             EXPECT_EQ(list.back().activities.back().key,
                       "k" + std::to_string(10 * limits.maxActivitiesPerReply - 1));
         }},
        {"activities with long titles", limits.maxActivitiesPerReply,
         [](std::size_t i) {
             return activity("k" + std::to_string(i), Status::running, std::nullopt, std::string(2048, 't'));
         },
         [&](const Messages& list) {
             EXPECT_EQ(list.back().activities.back().key,
                       "k" + std::to_string(limits.maxActivitiesPerReply - 1));
         }},
        {"a history longer than the conversation", 1,
         [&](std::size_t) {
             std::vector<std::pair<std::string, std::string>> items;
             for (std::size_t i = 0; i < limits.maxMessages + 30; ++i)
                 items.emplace_back("user", "h" + std::to_string(i));
             return history(std::move(items));
         },
         [&](const Messages& list) {
             EXPECT_EQ(list.back().text, "h" + std::to_string(limits.maxMessages + 29));
         }},
        {"completed activities naming fresh images", 3 * limits.maxRememberedImagePaths,
         [](std::size_t i) {
             return activity("k" + std::to_string(i), Status::completed,
                             "/tmp/i" + std::to_string(i) + ".png");
         },
         // Every fresh path is fetched: what is held is bounded, not how many a conversation sees.
         [&](const Messages&) { EXPECT_EQ(fetched, static_cast<int>(3 * limits.maxRememberedImagePaths)); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        vm = ZorvAIChatViewModel::make(io.get_executor(), transport, chatAgent(), nullptr, limits);
        vm->imageFetcher = [&fetched](std::string) -> Task<std::optional<ZorvAIChatViewModel::FetchedImage>> {
            ++fetched;
            co_return std::nullopt;
        };
        fetched = 0;
        auto& session = openConnected();
        for (std::size_t i = 0; i < row.events;) {
            std::vector<Event> batch;
            for (; i < row.events && batch.size() < 16; ++i) batch.push_back(row.event(i));
            push(session, std::move(batch));
        }
        const Messages& list = vm->messages().get();
        ASSERT_FALSE(list.empty());
        std::size_t bytes = 0, streaming = 0;
        for (const auto& m : list) {
            bytes += m.text.size();
            std::size_t activityBytes = 0;
            for (const auto& a : m.activities) activityBytes += a.key.size() + a.title.size();
            EXPECT_LE(m.activities.size(), limits.maxActivitiesPerReply);
            EXPECT_LE(activityBytes, limits.maxActivityBytesPerReply);
            bytes += activityBytes;
            if (m.isStreaming) ++streaming;
        }
        EXPECT_LE(list.size(), limits.maxMessages);
        EXPECT_LE(bytes, limits.maxConversationBytes);
        EXPECT_LE(streaming, limits.maxStreamingReplies);
        EXPECT_EQ(*vm->isStreaming(), streaming > 0);
        row.newestShows(list);
    }
}

TEST_F(ChatViewModelTest, TransportStatesSetTheConnectionTexts) {
    struct Row {
        State state;
        bool connecting;
        std::optional<std::string> error;
    };
    const std::vector<Row> rows = {
        {State::connected({}), false, std::nullopt},
        {State::connectRejected("denied"), false, "The agent rejected the connection: denied."},
        {State::sendRequiresOperatorApproval(), false,
         "ZorvAI chat: sending needs operator.write \u2014 approve the scope upgrade on the host"},
        {State::embeddedChatDisabled(), false,
         "Embedded chat is disabled on this provider. Start the dashboard with --tui, or use Web UI."},
        {State::authRequired(), false, "This provider requires authentication that Zorv couldn't satisfy."},
        {State::disconnected(), true, std::nullopt},  // as the first state: still connecting
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.state));
        vm = ZorvAIChatViewModel::make(io.get_executor(), transport, chatAgent());
        auto& session = open();
        vm->composerText().set("hello");
        EXPECT_TRUE(*vm->isConnecting());
        EXPECT_FALSE(vm->canSend());
        push(session, {Event::transport(row.state)});
        EXPECT_EQ(*vm->isConnecting(), row.connecting);
        EXPECT_EQ(*vm->connectionError(), row.error);
        EXPECT_EQ(*vm->transportState(), row.state);
        EXPECT_EQ(vm->canSend(), !row.connecting);
    }
    // A later disconnect while nothing streams changes only the state, and keeps the error shown.
    auto& session = transport->last();
    push(session,
         {Event::transport(State::connectRejected("denied")), Event::transport(State::disconnected())});
    EXPECT_EQ(*vm->connectionError(), "The agent rejected the connection: denied.");
    EXPECT_EQ(*vm->transportState(), State::disconnected());
    EXPECT_EQ(shown(), "");
}

TEST_F(ChatViewModelTest, ActivitiesKeepOneEntryPerKeyInFirstOrder) {
    auto& session = openConnected();
    push(session, {activity("a", Status::running, std::nullopt, "first"), activity("b", Status::running),
                   activity("a", Status::completed, std::nullopt, "later")});
    ASSERT_EQ(vm->messages()->size(), 1u);
    const auto& activities = vm->messages()->front().activities;
    ASSERT_EQ(activities.size(), 2u);
    EXPECT_EQ(activities[0].key, "a");
    EXPECT_EQ(activities[0].title, "later");
    EXPECT_EQ(activities[1].key, "b");
    EXPECT_TRUE(*vm->isStreaming());
}

TEST_F(ChatViewModelTest, SendHandsTheSessionOneMessageAndEmptiesTheComposer) {
    auto& session = openConnected();
    vm->addAttachments({chatFile("a.txt", 3)});
    vm->composerText().set("  \n hi there \t\n");
    ASSERT_TRUE(vm->canSend());
    runTask(io, vm->send());
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0].text, "hi there");
    ASSERT_EQ(session.sent[0].attachments.size(), 1u);
    EXPECT_EQ(session.sent[0].attachments[0].fileName, "a.txt");
    const auto& key = session.sent[0].idempotencyKey;
    ASSERT_EQ(key.size(), 36u);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_TRUE(dash ? key[i] == '-' : (std::isdigit(key[i]) || (key[i] >= 'A' && key[i] <= 'F'))) << key;
    }
    EXPECT_EQ(*vm->composerText(), "");
    EXPECT_TRUE(vm->pendingAttachments()->empty());
    EXPECT_EQ(shown(), "U:hi there | A:~");
    EXPECT_EQ(vm->messages()->front().attachments.size(), 1u);
    EXPECT_FALSE(vm->canSend());

    // While streaming, and with only white space, nothing is sent and the composer stays.
    vm->composerText().set("more");
    runTask(io, vm->send());
    push(session, {completed("done")});
    vm->composerText().set(" \n ");
    runTask(io, vm->send());
    EXPECT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(*vm->composerText(), " \n ");
    EXPECT_EQ(shown(), "U:hi there | A:done");
}

TEST_F(ChatViewModelTest, FailedSendsMarkThePlaceholder) {
    // Before any output the error's text fills it.
    auto& session = openConnected();
    session.sendError = ZorvAIChatError(ZorvAIChatTransportError::notConnected);
    send("hi");
    EXPECT_EQ(shown(), "U:hi | A:ZorvAI chat: session is not connected!");
    EXPECT_FALSE(*vm->isStreaming());

    // Output that arrived while the send waited stays; only the error mark is added.
    session.sendGate = std::make_shared<AsyncLatch>(io.get_executor());
    vm->composerText().set("again");
    bool done = false;
    boost::asio::co_spawn(
        io,
        [&]() -> Task<void> {
            co_await vm->send();
            done = true;
        },
        boost::asio::detached);
    settle();
    push(session, {delta("partial")});
    EXPECT_FALSE(done);
    session.sendGate->open();
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(shown(), "U:hi | A:ZorvAI chat: session is not connected! | U:again | A:partial!");
}

TEST_F(ChatViewModelTest, StopAbortsOnlyARunningReply) {
    auto& session = openConnected();
    runTask(io, vm->stop());
    EXPECT_EQ(session.aborts, 0);

    send("hi");
    push(session, {delta("so far")});
    session.abortError = ZorvAIChatError(ZorvAIChatTransportError::notConnected);  // ignored
    runTask(io, vm->stop());
    EXPECT_EQ(session.aborts, 1);
    EXPECT_EQ(shown(), "U:hi | A:so far#");
    EXPECT_FALSE(*vm->isStreaming());
}

TEST_F(ChatViewModelTest, OpeningFailureShowsItsText) {
    transport->openError = ZorvAIChatError(ZorvAIChatTransportError::missingChatEndpoint);
    runTask(io, vm->start());
    EXPECT_FALSE(*vm->isConnecting());
    EXPECT_EQ(*vm->connectionError(), "ZorvAI chat: could not resolve a chat endpoint for this connection");
    transport->openError.reset();
    open();  // may be started again
    EXPECT_EQ(transport->opens, 2);
    EXPECT_TRUE(*vm->isConnecting());
    EXPECT_EQ(*vm->connectionError(), std::nullopt);
}

TEST_F(ChatViewModelTest, CloseStopsEventsAndAStartOpensANewSession) {
    auto& first = openConnected();
    push(first, {history({{"user", "old"}})});
    send("hi");
    vm->close();
    settle();
    EXPECT_EQ(first.closes, 1);
    EXPECT_FALSE(*vm->isStreaming());
    EXPECT_FALSE(vm->canSend());
    first.push(delta("ignored"));
    settle();
    EXPECT_EQ(shown(), "U:old | U:hi | A:~");

    auto& second = openConnected();
    EXPECT_EQ(transport->opens, 2);
    push(second, {history({{"user", "new history"}}), delta("fresh")});
    EXPECT_EQ(shown(), "U:old | U:hi | A:~ | A:fresh~");
}

TEST_F(ChatViewModelTest, AStartWhileOpeningReturnsAtOnce) {
    transport->openGate = std::make_shared<AsyncLatch>(io.get_executor());
    bool firstDone = false;
    boost::asio::co_spawn(
        io,
        [&]() -> Task<void> {
            co_await vm->start();
            firstDone = true;
        },
        boost::asio::detached);
    settle();
    EXPECT_TRUE(runTask(io, vm->start()));  // returns although the first is still waiting
    EXPECT_FALSE(firstDone);
    transport->openGate->open();
    settle();
    EXPECT_TRUE(firstDone);
    EXPECT_EQ(transport->opens, 1);
    EXPECT_EQ(transport->sessions.size(), 1u);
}

TEST_F(ChatViewModelTest, ACloseDuringOpeningClosesWhatWasOpened) {
    transport->openGate = std::make_shared<AsyncLatch>(io.get_executor());
    boost::asio::co_spawn(io, vm->start(), boost::asio::detached);
    settle();
    vm->close();
    transport->openGate->open();
    settle();
    ASSERT_EQ(transport->sessions.size(), 1u);
    EXPECT_EQ(transport->last().closes, 1);
    EXPECT_FALSE(vm->canSend());
}

TEST_F(ChatViewModelTest, DestroyingTheModelClosesItsSession) {
    auto& session = openConnected();
    vm.reset();
    settle();
    EXPECT_EQ(session.closes, 1);
    EXPECT_TRUE(session.streamEnded());
}

// ---- attachments ----

TEST_F(ChatViewModelTest, AttachmentLimits) {
    const std::string tail = ": exceeds the 20 MB per-file or total size limit.";
    struct Row {
        const char* name;
        std::vector<std::size_t> staged;  // added first, one call
        std::vector<std::pair<std::string, std::size_t>> added;
        std::size_t count;
        std::optional<std::string> error;
    };
    std::vector<std::pair<std::string, std::size_t>> eleven;
    for (int i = 1; i <= 11; ++i) eleven.emplace_back("f" + std::to_string(i), 1);
    const std::vector<Row> rows = {
        {"eleven at once", {}, eleven, 10, "Couldn't attach f11" + tail},
        {"exactly the per-file limit fails the total",
         {},
         {{"big.bin", 20971520}},
         0,
         "Couldn't attach big.bin" + tail},
        {"past the per-file limit", {}, {{"huge.bin", 20971521}}, 0, "Couldn't attach huge.bin" + tail},
        {"exactly the total fits", {}, {{"t.bin", 18874368}}, 1, std::nullopt},
        {"one byte past the total", {18874368}, {{"one", 1}}, 1, "Couldn't attach one" + tail},
        {"rejections are named in order",
         {},
         {{"a", 10}, {"b", 18874368}, {"c", 10}, {"d", 18874360}},
         2,
         "Couldn't attach b, d" + tail},
        {"an empty list only clears the error", {}, {}, 0, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        vm->clearAttachments();
        vm->reportAttachmentError("earlier");
        std::vector<ZorvAIChatAttachment> first;
        for (auto size : row.staged) first.push_back(chatFile("staged", size));
        if (!first.empty()) vm->addAttachments(first);
        std::vector<ZorvAIChatAttachment> more;
        for (const auto& [name, size] : row.added) more.push_back(chatFile(name, size));
        vm->addAttachments(more);
        EXPECT_EQ(vm->pendingAttachments()->size(), row.count);
        EXPECT_EQ(*vm->attachmentError(), row.error);
    }
    // With "a" and "c" staged from the last full row, every id is new and kept in order.
    vm->clearAttachments();
    vm->addAttachments({chatFile("a", 1), chatFile("b", 1)});
    const auto staged = vm->pendingAttachments().get();
    EXPECT_NE(staged[0].id, staged[1].id);
    EXPECT_EQ(staged[0].fileName(), "a");
}

TEST_F(ChatViewModelTest, RemovingTheLastAttachmentClearsTheError) {
    vm->addAttachments({chatFile("a", 1), chatFile("b", 1), chatFile("c", 20971521)});
    ASSERT_TRUE(vm->attachmentError()->has_value());
    const auto staged = vm->pendingAttachments().get();
    vm->removeAttachment("not-staged");
    EXPECT_EQ(vm->pendingAttachments()->size(), 2u);
    vm->removeAttachment(staged[0].id);
    EXPECT_TRUE(vm->attachmentError()->has_value());
    vm->removeAttachment(staged[1].id);
    EXPECT_FALSE(vm->attachmentError()->has_value());
}

TEST(ZorvAIPendingAttachment, OnlyTheExactTypeImageIsAnImage) {
    for (const auto& [type, image] : std::vector<std::pair<std::string, bool>>{
             {"image", true}, {"Image", false}, {"image/png", false}, {"file", false}}) {
        ZorvAIPendingAttachment a{"id", chatFile("x", 4, type)};
        EXPECT_EQ(a.isImage(), image) << type;
        EXPECT_EQ(a.byteCount(), 4u);
    }
    EXPECT_EQ(chatRoleFromRaw("user"), ZorvAIChatRole::user);
    EXPECT_EQ(chatRoleFromRaw("User"), std::nullopt);
}

TEST_F(ChatViewModelTest, FieldsNotifyOnlyOnRealChanges) {
    int composerChanges = 0, messageChanges = 0;
    auto o1 = vm->composerText().observe([&](const std::string&) { ++composerChanges; });
    auto o2 = vm->messages().observe([&](const std::vector<ZorvAIChatMessage>&) { ++messageChanges; });
    vm->composerText().set("");
    EXPECT_EQ(composerChanges, 0);
    vm->composerText().set("a");
    vm->composerText().set("a");
    EXPECT_EQ(composerChanges, 1);

    auto& session = openConnected();
    push(session, {delta("x"), delta(""), delta("x", true)});
    EXPECT_EQ(messageChanges, 2);  // the new reply with its text; the empty and the same text change nothing
    o2.reset();
    push(session, {delta("y")});
    EXPECT_EQ(messageChanges, 2);
}

// ---- inline images ----

class ChatImagesTest : public ChatViewModelTest {
protected:
    std::vector<std::string> fetched;
    std::map<std::string, std::shared_ptr<AsyncLatch>> gates;  // held answers
    std::size_t imageSize = 0;                                 // the images' bytes are padded to this
    int running = 0, mostRunning = 0;
    void installFetcher() {
        vm->imageFetcher =
            [this](std::string path) -> Task<std::optional<ZorvAIChatViewModel::FetchedImage>> {
            fetched.push_back(path);
            mostRunning = std::max(mostRunning, ++running);
            auto gate = gates[path];
            if (gate) co_await gate->wait();
            --running;
            if (path.find("missing") != std::string::npos) co_return std::nullopt;
            std::string data = "bytes of " + path;
            data.resize(std::max(data.size(), imageSize), '.');
            co_return ZorvAIChatViewModel::FetchedImage{"image/png", std::move(data)};
        };
    }
    std::vector<std::string> allImagePaths() const {
        std::vector<std::string> out;
        for (const auto& m : *vm->messages())
            for (const auto& image : m.images) out.push_back(image.path);
        return out;
    }
    std::vector<std::string> imagePaths(std::size_t message) const {
        std::vector<std::string> out;
        for (const auto& image : vm->messages()->at(message).images) out.push_back(image.path);
        return out;
    }
};

TEST_F(ChatImagesTest, CompletionsActivitiesAndHistoryRequestEachPathOnce) {
    installFetcher();
    auto& session = openConnected();
    push(session,
         {history({{"assistant", "old MEDIA:/h.png"}}), delta("x"),
          activity("t", Status::running, "/run.png"), activity("t", Status::completed, "/act.png"),
          completed("see MEDIA:/a.png and MEDIA:/b.png"), delta("again"), completed("MEDIA:/a.png twice")});
    EXPECT_EQ(fetched, (std::vector<std::string>{"/h.png", "/act.png", "/a.png", "/b.png"}));
    EXPECT_EQ(shown(), "A:old | A:see and | A:twice");
    EXPECT_EQ(imagePaths(0), (std::vector<std::string>{"/h.png"}));
    EXPECT_EQ(imagePaths(1), (std::vector<std::string>{"/act.png", "/a.png", "/b.png"}));
    EXPECT_TRUE(imagePaths(2).empty());  // fetched once, for the first message that named it
    const auto& image = vm->messages()->at(1).images[2];
    EXPECT_EQ(image.mimeType, "image/png");
    EXPECT_EQ(image.data, "bytes of /b.png");
}

TEST_F(ChatImagesTest, UnansweredPathsAndMissingFetchers) {
    std::vector<std::string> logged;
    Logger::setSinkForTesting([&](const LogRecord& r) {
        if (r.category == "zorvai.media") logged.push_back(r.message);
    });
    auto& session = openConnected();
    push(session, {completed("MEDIA:/early.png")});  // no reply streaming: nothing requested
    push(session, {delta("x"), completed("MEDIA:/early.png")});
    installFetcher();
    push(session, {delta("y"), completed("MEDIA:/missing.png"), delta("z"),
                   completed("MEDIA:/missing.png MEDIA:/early.png"), activity("k", Status::failed)});
    Logger::setSinkForTesting({});
    EXPECT_EQ(fetched, (std::vector<std::string>{"/missing.png", "/early.png"}));
    EXPECT_TRUE(imagePaths(1).empty());
    EXPECT_EQ(imagePaths(2), (std::vector<std::string>{"/early.png"}));
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "ZORVMEDIA requestInlineImage path=/early.png fetcher=false dup=false",
                          "ZORVMEDIA requestInlineImage path=/missing.png fetcher=true dup=false",
                          "ZORVMEDIA requestInlineImage path=/missing.png fetcher=true dup=true",
                          "ZORVMEDIA requestInlineImage path=/early.png fetcher=true dup=false",
                          "ZORVMEDIA activity status=failed imagePath=nil",
                      }));
}

// However many images a conversation has seen, a new one still shows.
TEST_F(ChatImagesTest, ImagesKeepShowingAfterHundredsOfPaths) {
    installFetcher();
    auto& session = openConnected();
    constexpr int kPaths = 300;
    for (int i = 0; i < kPaths; ++i)
        push(session, {delta("x"), completed("MEDIA:/i" + std::to_string(i) + ".png")});
    EXPECT_EQ(fetched.size(), static_cast<std::size_t>(kPaths));
    EXPECT_EQ(imagePaths(vm->messages()->size() - 1), (std::vector<std::string>{"/i299.png"}));
}

// What images hold is bounded instead: a few fetches at once, the others waiting their turn, and a
// byte budget for the fetched images, the oldest going first. A path whose image gave way is fetched
// again when it is named again.
TEST_F(ChatImagesTest, FetchesRunAFewAtOnceAndTheOldestImagesGiveWay) {
    ZorvAIChatViewModel::Limits limits;
    limits.maxImageFetchesAtOnce = 2;
    limits.maxImageBytes = 3500;
    imageSize = 1000;
    vm = ZorvAIChatViewModel::make(io.get_executor(), transport, chatAgent(), nullptr, limits);
    installFetcher();
    const std::vector<std::string> six = {"/1.png", "/2.png", "/3.png", "/4.png", "/5.png", "/6.png"};
    for (const auto& path : six) gates[path] = std::make_shared<AsyncLatch>(io.get_executor());
    auto& session = openConnected();
    push(session, {delta("x"), completed("MEDIA:/1.png MEDIA:/2.png MEDIA:/3.png MEDIA:/4.png MEDIA:/5.png "
                                         "MEDIA:/6.png")});
    EXPECT_EQ(fetched, (std::vector<std::string>{"/1.png", "/2.png"}));  // the others wait their turn
    for (const auto& path : six) {
        gates[path]->open();
        settle();
    }
    EXPECT_EQ(fetched, six);
    EXPECT_EQ(mostRunning, 2);
    std::size_t held = 0;
    for (const auto& m : *vm->messages())
        for (const auto& image : m.images) held += image.data.size();
    EXPECT_LE(held, limits.maxImageBytes);
    EXPECT_EQ(allImagePaths(), (std::vector<std::string>{"/5.png", "/6.png"}));  // the newest stay

    gates.clear();
    fetched.clear();
    push(session, {delta("y"), completed("MEDIA:/1.png MEDIA:/3.png MEDIA:/6.png")});
    EXPECT_EQ(fetched, (std::vector<std::string>{"/1.png", "/3.png"}));  // /6.png is still held
    EXPECT_EQ(imagePaths(1), (std::vector<std::string>{"/1.png", "/3.png"}));
}

// A burst: a history of 100 replies naming 40 images each arrives at once. Every image a listed
// message names is fetched, a few at a time, whatever the number waiting, and the images held stay
// within their budget all along; with a budget smaller than the burst, each is still fetched once and
// the newest stay; with a conversation too small for the burst, what waits goes with its message and
// every message still listed shows all its images. The agent's file server answers each fetch after
// 5 ms of the test's clock.
TEST_F(ChatImagesTest, ABurstOfImagesIsFetchedWholeWithinTheBudget) {
    constexpr int kMessages = 100, kPaths = 40;
    constexpr std::size_t kImageBytes = 1024;
    struct Row {
        const char* name;
        std::size_t imageBudget;
        std::size_t conversationBytes;
    };
    const ZorvAIChatViewModel::Limits product;
    const Row rows[] = {{"all fit", product.maxImageBytes, product.maxConversationBytes},
                        {"a fifth of the images fit", 1u << 20, product.maxConversationBytes},
                        {"a small conversation", product.maxImageBytes, 256u << 10}};
    Logger::setSinkForTesting([](const LogRecord&) {});  // a request line per image
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZorvAIChatViewModel::Limits limits;
        limits.maxImageBytes = row.imageBudget;
        limits.maxConversationBytes = row.conversationBytes;
        vm = ZorvAIChatViewModel::make(io.get_executor(), transport, chatAgent(), nullptr, limits);
        auto clock = std::make_shared<VirtualClock>();
        std::map<std::string, int> fetches;
        running = mostRunning = 0;
        vm->imageFetcher =
            [&, clock](std::string path) -> Task<std::optional<ZorvAIChatViewModel::FetchedImage>> {
            ++fetches[path];
            mostRunning = std::max(mostRunning, ++running);
            co_await clock->sleep(std::chrono::milliseconds(5));
            --running;
            co_return ZorvAIChatViewModel::FetchedImage{"image/png", std::string(kImageBytes, 'p')};
        };
        std::vector<std::pair<std::string, std::string>> items;
        for (int m = 0; m < kMessages; ++m) {
            std::string text = "reply " + std::to_string(m);
            for (int p = 0; p < kPaths; ++p)
                text += " MEDIA:/tmp/m" + std::to_string(m) + "-" + std::to_string(p) + ".png";
            items.emplace_back("assistant", std::move(text));
        }
        auto& session = openConnected();
        push(session, {history(std::move(items))});
        std::size_t mostHeld = 0, mostListed = 0;
        for (int step = 0; step < 10 * kMessages * kPaths && running > 0; ++step) {
            clock->advance(std::chrono::milliseconds(5), io);
            settle();
            std::size_t held = 0, listed = 0;
            for (const auto& m : *vm->messages()) {
                listed += m.text.size();
                for (const auto& image : m.images) held += image.data.size();
            }
            mostHeld = std::max(mostHeld, held);
            mostListed = std::max(mostListed, held + listed);
        }
        EXPECT_EQ(running, 0);
        EXPECT_TRUE(std::all_of(fetches.begin(), fetches.end(), [](const auto& f) { return f.second == 1; }));
        EXPECT_LE(mostRunning, static_cast<int>(limits.maxImageFetchesAtOnce));
        EXPECT_LE(mostHeld, row.imageBudget);
        EXPECT_LE(mostListed, row.conversationBytes);
        const auto& list = *vm->messages();
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.back().text, "reply " + std::to_string(kMessages - 1));
        int showing = 0;
        for (const auto& m : list) showing += m.images.size() == kPaths ? 1 : 0;
        if (row.imageBudget < kMessages * kPaths * (kImageBytes + 256)) {
            EXPECT_EQ(fetches.size(), static_cast<std::size_t>(kMessages * kPaths)) << "paths fetched";
            EXPECT_EQ(list.back().images.size(), static_cast<std::size_t>(kPaths)) << "the newest show";
        } else {
            EXPECT_EQ(showing, static_cast<int>(list.size())) << "listed messages showing all their images";
            if (row.conversationBytes == product.maxConversationBytes) {
                EXPECT_EQ(list.size(), static_cast<std::size_t>(kMessages));
                EXPECT_EQ(fetches.size(), static_cast<std::size_t>(kMessages * kPaths)) << "paths fetched";
            }
        }
    }
    Logger::setSinkForTesting({});
}

TEST_F(ChatImagesTest, LateAnswersAttachWhileTheModelLives) {
    installFetcher();
    gates["/late.png"] = std::make_shared<AsyncLatch>(io.get_executor());
    gates["/gone.png"] = std::make_shared<AsyncLatch>(io.get_executor());
    auto& session = openConnected();
    push(session, {delta("x"), completed("MEDIA:/late.png MEDIA:/gone.png")});
    vm->close();
    gates["/late.png"]->open();
    settle();
    EXPECT_EQ(imagePaths(0), (std::vector<std::string>{"/late.png"}));
    vm.reset();
    gates["/gone.png"]->open();
    settle();  // dropped without touching the model
    EXPECT_EQ(fetched.size(), 2u);
}

}  // namespace
}  // namespace chat_view_model_tests
}  // namespace zorv
