// The session history: its row texts and colours, and the page's load and section choice.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "ZorvShared/Hosts/SessionHistoryModel.hpp"
#include "ZorvShared/Hosts/SessionHistoryPresentation.hpp"
#include "ZorvShared/Hosts/SessionVocabulary.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace {

namespace HistoryRules = SessionHistoryPresentation;
using std::chrono::minutes;
using std::chrono::seconds;
const wire::Date kHistoryStart = wire::Date(seconds(1'765'700'000));  // 2025-12-14 08:13:20 UTC
const HistoryRules::DateStyle kEnglishUTC{"en_US", "UTC"};

RemoteSessionDTO historySession(std::string id) {
    RemoteSessionDTO s;
    s.id = std::move(id);
    s.startedAt = kHistoryStart;
    s.endedAt = kHistoryStart + minutes(65);
    return s;
}

TEST(SessionHistoryPresentation, KindSymbolAndHostName) {
    const std::pair<std::optional<std::string>, const char*> kinds[] = {
        {"RDP", "pc"}, {"ssh", "terminal"}, {"VnC", "display"}, {std::nullopt, "macwindow"}, {"telnet", "macwindow"}};
    for (const auto& [kind, symbol] : kinds) {
        auto s = historySession("k");
        s.profileKind = kind;
        EXPECT_EQ(HistoryRules::kindSymbol(s).str(), symbol) << kind.value_or("none");
    }
    const std::map<std::string, std::string> names{{"dev-1", "Studio"}, {"dev-2", ""}};
    struct Row {
        std::optional<std::string> device, target;
        const char* name;
    };
    const Row rows[] = {{"dev-1", "10.0.0.2", "Studio"},    {"dev-2", "10.0.0.2", "10.0.0.2"},
                        {"dev-9", std::nullopt, "Zorv host"}, {"dev-9", "", "Zorv host"},
                        {std::nullopt, std::nullopt, "Remote session"}, {std::nullopt, "<b>x</b>", "<b>x</b>"}};
    for (const auto& row : rows) {
        auto s = historySession("n");
        s.hostDeviceId = row.device;
        s.targetHost = row.target;
        EXPECT_EQ(HistoryRules::hostName(s, names), row.name);
    }
}

TEST(SessionHistoryPresentation, OutcomesAndColours) {
    struct Row {
        const char* name;
        std::optional<long> endedAfter;  // seconds; none: still running
        std::optional<std::string> label;
        std::optional<std::string> confidence;
        const char* outcome;
        ZorvColorToken colour;
    };
    const Row rows[] = {
        {"short", 30, std::nullopt, std::nullopt, "Less than a minute \u00B7 Ended normally",
         ZorvColorToken::textSecondary},
        {"ended before it began", -90, "", "host_busy", "Less than a minute \u00B7 Ended normally", ZorvColorToken::danger},
        {"65 minutes", 65 * 60, "Host went to sleep", "relay_failed", "1 hour, 5 minutes \u00B7 Host went to sleep",
         ZorvColorToken::warning},
        {"whole hour", 3600 + 59, std::nullopt, "Blocked", "1 hour \u00B7 Ended normally", ZorvColorToken::textSecondary},
        {"minutes only", 150, std::nullopt, "revoked", "2 minutes \u00B7 Ended normally", ZorvColorToken::danger},
        {"running", std::nullopt, "ignored", "signaling_down", "Active now", ZorvColorToken::warning},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto s = historySession("o");
        s.endedAt.reset();
        if (row.endedAfter) s.endedAt = kHistoryStart + seconds(*row.endedAfter);
        s.disconnectLabel = row.label;
        s.confidenceState = row.confidence;
        EXPECT_EQ(HistoryRules::isActive(s), !row.endedAfter.has_value());
        EXPECT_EQ(HistoryRules::outcomeText(s, kEnglishUTC), row.outcome);
        EXPECT_EQ(HistoryRules::outcomeColor(s), row.colour);
    }
    auto s = historySession("d");
    s.hostDeviceId = "dev-1";
    const std::string started = HistoryRules::startedText(s, kEnglishUTC);
    EXPECT_EQ(started.substr(0, 24), "Connected Dec 14, 2025, ");
    EXPECT_NE(started.find("8:13"), std::string::npos) << started;
    EXPECT_EQ(HistoryRules::rowAccessibilityLabel(s, {{"dev-1", "Studio"}}, kEnglishUTC),
              "Studio, " + started + ", 1 hour, 5 minutes \u00B7 Ended normally");
}

TEST(SessionVocabulary, StatusDescriptionsAndKinds) {
    EXPECT_EQ(accessibilityDescription(SessionStatus::placeholder), "not connected");
    EXPECT_EQ(accessibilityDescription(SessionStatus::disconnecting), "disconnecting");
    EXPECT_EQ(SessionKind::zorvHost("a"), SessionKind::zorvHost("a"));
    EXPECT_NE(SessionKind::zorvHost("a"), SessionKind::customConnection("a"));
}

// The page's model against a scripted list call.
class SessionHistoryModelTest : public ::testing::Test {
protected:
    using Answer = APIResult<std::vector<RemoteSessionDTO>>;
    boost::asio::io_context io;
    ActivityCache<int> cache;
    std::vector<std::int64_t> limits;
    std::optional<Answer> answer;  // none: the call waits until one is given
    int changes = 0;

    std::shared_ptr<SessionHistoryModel> makeModel() {
        auto model = SessionHistoryModel::create(
            io.get_executor(),
            [this](std::int64_t limit) -> Task<Answer> {
                limits.push_back(limit);
                co_return *answer;
            },
            cache);
        model->onChange = [this] { ++changes; };
        return model;
    }
    bool runLoad(const std::shared_ptr<SessionHistoryModel>& model) { return zorv::testing::runTask(io, model->load()); }
};

TEST_F(SessionHistoryModelTest, FirstVisitLoadsThenShowsTheAnswer) {
    auto model = makeModel();
    EXPECT_EQ(model->state().section(), SessionHistoryModel::Section::loading);
    answer = Answer(std::vector<RemoteSessionDTO>{});
    model->refresh();
    io.poll();
    EXPECT_EQ(limits, (std::vector<std::int64_t>{100}));
    EXPECT_EQ(model->state().section(), SessionHistoryModel::Section::empty);
    EXPECT_EQ(model->state().notice(), SessionHistoryModel::Notice::none);

    // A failure on an empty page: the empty state with the red error.
    answer = Answer(fail(ZorvAPIError::unauthorised()));
    model->refresh();
    io.restart();
    io.poll();
    EXPECT_EQ(model->state().section(), SessionHistoryModel::Section::empty);
    EXPECT_EQ(model->state().notice(), SessionHistoryModel::Notice::error);
    EXPECT_EQ(model->state().error, "Couldn't refresh activity. Click Refresh to retry.");
}

TEST_F(SessionHistoryModelTest, FailureOnAnEmptyFirstVisitStillEndsLoading) {
    auto model = makeModel();
    answer = Answer(fail(ZorvAPIError::badStatus(503, "busy")));
    model->refresh();
    io.poll();
    EXPECT_TRUE(model->state().loadedOnce);
    EXPECT_EQ(model->state().section(), SessionHistoryModel::Section::empty);
    EXPECT_EQ(model->state().notice(), SessionHistoryModel::Notice::error);
}

TEST_F(SessionHistoryModelTest, CachedRowsShowAtOnceAndSurviveAFailedRefresh) {
    cache.sessions = {historySession("old")};
    auto model = makeModel();
    EXPECT_EQ(model->state().section(), SessionHistoryModel::Section::list);
    // The answer is taken as returned: no sorting, filtering or merging.
    answer = Answer(std::vector<RemoteSessionDTO>{historySession("b"), historySession("a"), historySession("c")});
    ASSERT_TRUE(runLoad(model));
    ASSERT_EQ(model->state().sessions.size(), 3u);
    EXPECT_EQ(model->state().sessions[0].id, "b");
    EXPECT_EQ(cache.sessions.size(), 3u);

    answer = Answer(fail(ZorvAPIError::transport(http::Error{})));
    ASSERT_TRUE(runLoad(model));
    EXPECT_EQ(model->state().sessions.size(), 3u);
    EXPECT_EQ(model->state().notice(), SessionHistoryModel::Notice::warning);
    EXPECT_EQ(cache.sessions.size(), 3u);

    answer = Answer(std::vector<RemoteSessionDTO>{historySession("d")});
    ASSERT_TRUE(runLoad(model));
    EXPECT_EQ(model->state().notice(), SessionHistoryModel::Notice::none);
    EXPECT_EQ(cache.sessions.size(), 1u);
    // A new page starts from the cache.
    EXPECT_EQ(makeModel()->state().sessions.size(), 1u);
}

TEST_F(SessionHistoryModelTest, LoadEndingAfterThePageIsGoneWritesNothing) {
    auto model = makeModel();
    answer = Answer(std::vector<RemoteSessionDTO>{historySession("x")});
    model->refresh();
    model.reset();
    io.poll();
    EXPECT_TRUE(cache.sessions.empty());
}

}  // namespace
}  // namespace zorv
