// Provider connections, the provider service's selection rule and its file upload.

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <sstream>

#include "ZorvAI/Agents/ZorvAIService.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"
#include "http/RunTask.hpp"
#include "http/TestHttpServer.hpp"

namespace zorv {
namespace {

using Style = ZorvAIProviderConnection::AuthStyle;
using testing::runTask;

ZorvAIProviderConnection connection(ZorvAIProvider p, bool renderable, std::optional<std::string> token = "t",
                                    Style style = Style::bearer(),
                                    std::optional<std::string> upload = std::nullopt) {
    std::optional<ZorvAIURL> uploadURL;
    if (upload) uploadURL = ZorvAIURL::parse(*upload);
    return ZorvAIProviderConnection(
        p, *ZorvAIURL::parse(p == ZorvAIProvider::claw ? "http://127.0.0.1:1/" : "http://127.0.0.1:2/"),
        std::move(token), std::move(style), std::nullopt, uploadURL, renderable, std::nullopt);
}

class FakeDiscovery final : public ZorvAIDiscovering {
public:
    std::vector<ZorvAIProviderConnection> next;
    int calls = 0;
    Task<std::vector<ZorvAIProviderConnection>> detect() override {
        ++calls;
        co_return next;
    }
};

TEST(ZorvAIProviderConnection, WebRequestCarriesTheTokenByStyle) {
    struct Case {
        Style style;
        std::optional<std::string> token;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const std::vector<Case> cases = {
        {Style::bearer(), "abc", {{"Authorization", "Bearer abc"}}},
        {Style::header("X-Hermes-Session-Token"), "abc", {{"X-Hermes-Session-Token", "abc"}}},
        // The token alone is encoded: no user name, no colon.
        {Style::basic(), "abc", {{"Authorization", "Basic YWJj"}}},
        {Style::cookie("sid"), "abc", {{"Cookie", "sid=abc"}}},
        {Style::queryParam("token"), "abc", {}},
        {Style::urlFragment("token"), "abc", {}},
        {Style::wsChallengeResponse("token"), "abc", {}},
        {Style::none(), "abc", {}},
        {Style::bearer(), "", {}},
        {Style::cookie("sid"), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style.kind));
        auto conn = connection(ZorvAIProvider::claw, true, c.token, c.style);
        auto request = conn.makeWebRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.timeout, std::chrono::seconds(60));
        http::Headers expected;
        for (const auto& [k, v] : c.headers) expected.emplace_back(k, v);
        EXPECT_EQ(request.headers, expected);
    }
}

TEST(ZorvAIProviderConnection, FragmentTokenIsNotSentAndNeverPrinted) {
    auto conn = ZorvAIProviderConnection(
        ZorvAIProvider::claw, *ZorvAIURL::parse("http://127.0.0.1:18789/#token=s3cret"), "s3cret",
        Style::urlFragment("token"), std::nullopt, std::nullopt, true, std::nullopt);
    EXPECT_EQ(conn.webURL.path(), "/");
    EXPECT_EQ(conn.webURL.fragment(), "token=s3cret");
    EXPECT_EQ(conn.makeWebRequest().url.target(), "/");
    std::ostringstream printed;
    printed << conn;
    EXPECT_EQ(printed.str().find("s3cret"), std::string::npos);
}

TEST(ZorvAIError, Texts) {
    EXPECT_EQ(ZorvAIError::uploadNotSupported(ZorvAIProvider::claw).description(),
              "ZorvAI: OpenClaw does not expose an HTTP file-upload endpoint");
    EXPECT_EQ(ZorvAIError::httpStatus(413).description(), "ZorvAI: upload failed with HTTP 413");
    EXPECT_EQ(ZorvAIError::fileUnreadable("/tmp/x.png").description(),
              "ZorvAI: cannot read file at /tmp/x.png");
    EXPECT_EQ(ZorvAIError::noConnectionSelected().description(), "ZorvAI: no provider connection selected");
    EXPECT_EQ(ZorvAIError::invalidResponse().description(),
              "ZorvAI: provider returned an unexpected response");
}

TEST(ZorvAIService, AutomaticChoicePrefersRenderableThenOpenClaw) {
    using P = ZorvAIProvider;
    struct Case {
        std::vector<ZorvAIProviderConnection> list;
        std::optional<P> expected;
    };
    const std::vector<Case> cases = {
        {{connection(P::claw, false), connection(P::hermes, true)}, P::hermes},
        {{connection(P::hermes, true), connection(P::claw, true)}, P::claw},
        {{connection(P::hermes, false), connection(P::claw, false)}, P::claw},
        {{connection(P::hermes, false)}, P::hermes},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ZorvAIService::preferredAutoProvider(cases[i].list), cases[i].expected);
    }
}

class ZorvAIServiceTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    std::shared_ptr<http::HttpClient> client = std::make_shared<http::HttpClient>(io.get_executor());
    std::shared_ptr<ZorvAIService> service = std::make_shared<ZorvAIService>(discovery, nullptr, client);

    void refresh() { (void)runTask(io, service->refresh()); }
};

TEST_F(ZorvAIServiceTest, UserChoiceHoldsWhileListedAndIsForgottenWhenItVanishes) {
    using P = ZorvAIProvider;
    using S = ZorvAIService::Selection;
    discovery->next = {connection(P::claw, true), connection(P::hermes, true)};
    refresh();
    EXPECT_EQ(service->selection(), S::automatic(P::claw));

    // Refused selection leaves the selection as it was.
    discovery->next = {connection(P::claw, true)};
    refresh();
    auto refused = service->select(P::hermes);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().description(), "ZorvAI: no provider connection selected");
    EXPECT_EQ(service->selection(), S::automatic(P::claw));

    discovery->next = {connection(P::claw, true), connection(P::hermes, true, "first"),
                       connection(P::hermes, true, "second")};
    refresh();
    ASSERT_TRUE(service->select(P::hermes).ok());
    refresh();
    EXPECT_EQ(service->selection(), S::user(P::hermes));
    // Two connections of one provider: the first in discovery's order is current.
    EXPECT_EQ(service->currentConnection()->token, "first");

    discovery->next = {connection(P::claw, true)};
    refresh();
    EXPECT_EQ(service->selection(), S::automatic(P::claw));
    discovery->next = {connection(P::claw, true), connection(P::hermes, true)};
    refresh();
    EXPECT_EQ(service->selection(), S::automatic(P::claw));  // the vanished choice does not come back

    discovery->next = {};
    refresh();
    EXPECT_EQ(service->selection(), S::none());
    service->clearSelection();
    EXPECT_EQ(service->selection(), S::none());
    EXPECT_FALSE(service->currentConnection());
    auto stream = service->subscribeEvents();
    EXPECT_FALSE(runTask(io, stream.next()).value());
    EXPECT_EQ(stream.endReason()->kind, ZorvAIEventStreamEnd::Kind::noFeed);
}

TEST_F(ZorvAIServiceTest, ActivateForgetsTheChoiceAndUsesTheNewDiscovery) {
    discovery->next = {connection(ZorvAIProvider::claw, true), connection(ZorvAIProvider::hermes, true)};
    refresh();
    ASSERT_TRUE(service->select(ZorvAIProvider::hermes).ok());
    auto other = std::make_shared<FakeDiscovery>();
    other->next = {connection(ZorvAIProvider::hermes, false), connection(ZorvAIProvider::claw, true)};
    auto list = runTask(io, service->activate(other));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    EXPECT_EQ(other->calls, 1);
    EXPECT_EQ(service->selection(), ZorvAIService::Selection::automatic(ZorvAIProvider::claw));
}

TEST_F(ZorvAIServiceTest, UploadSendsTheFileWithItsNameAndToken) {
    testing::TestHttpServer agent(io.get_executor());
    test::TempFolder folder;
    const auto file = folder.write("inner/dir/photo 1.png", std::string("\x89PNG\0data", 9));
    const std::string uploadURL = agent.baseUrl() + "/upload";

    struct Case {
        std::optional<std::string> upload;
        testing::ScriptedAnswer answer;
        std::optional<ZorvAIError> error;
    };
    std::vector<Case> cases;
    cases.push_back({std::nullopt, testing::ScriptedAnswer::text(200, ""),
                     ZorvAIError::uploadNotSupported(ZorvAIProvider::claw)});
    cases.push_back({uploadURL, testing::ScriptedAnswer::text(204, ""), std::nullopt});
    cases.push_back({uploadURL, testing::ScriptedAnswer::text(413, "too big"), ZorvAIError::httpStatus(413)});
    cases.push_back(
        {uploadURL, testing::ScriptedAnswer::raw("garbage\r\n\r\n"), ZorvAIError::invalidResponse()});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        if (cases[i].upload) agent.enqueue(cases[i].answer);  // no upload endpoint: nothing is sent
        discovery->next = {
            connection(ZorvAIProvider::claw, true, "tok", Style::cookie("sid"), cases[i].upload)};
        refresh();
        auto result = runTask(io, service->uploadFile(file));
        ASSERT_TRUE(result);
        if (cases[i].error) {
            ASSERT_FALSE(result->ok());
            EXPECT_EQ(result->error(), *cases[i].error);
        } else {
            EXPECT_TRUE(result->ok());
        }
    }
    const auto sent = agent.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/upload");
    EXPECT_EQ(sent[0].header("X-Zorv-AI-Filename"), "photo 1.png");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(sent[0].header("Cookie"), "sid=tok");
    EXPECT_EQ(sent[0].body, std::string("\x89PNG\0data", 9));

    auto missing = runTask(io, service->uploadFile(folder.path() / "nope.bin"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->error().kind, ZorvAIError::Kind::fileUnreadable);
}

}  // namespace
}  // namespace zorv
