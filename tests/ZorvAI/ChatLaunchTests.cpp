// Chat launch decisions (availability, pane content, transport choice, launch modes), the local
// attachment stager, and the URL rules of the chat endpoints (terminal URL, tunnel path, the
// component splitter beneath them).

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <set>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "ZorvAI/Chat/HermesChatTransport.hpp"
#include "ZorvAI/Chat/HermesStructuredChatTransport.hpp"
#include "ZorvAI/Chat/OpenClawChatTransport.hpp"
#include "ZorvAI/Chat/ZorvAIChatLaunch.hpp"
#include "ZorvAI/Chat/ZorvAITunnelChatTransport.hpp"
#include "ZorvShared/API/UrlComponents.hpp"
#include "ZorvShared/Wire/Coding.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"

namespace zorv {
namespace {

using Pane = ZorvAIPaneContentMode;

ZorvAIProviderConnection agent(ZorvAIProvider provider, std::string web, std::optional<std::string> token,
                               std::optional<std::string> events, bool renderable,
                               std::optional<std::string> structured = std::nullopt) {
    auto url = [](const std::optional<std::string>& text) -> std::optional<ZorvAIURL> {
        if (!text) return std::nullopt;
        return ZorvAIURL::parse(*text);
    };
    return ZorvAIProviderConnection(provider, *ZorvAIURL::parse(web), std::move(token),
                                    ZorvAIProviderConnection::AuthStyle::none(), url(events), std::nullopt, renderable,
                                    url(structured));
}

TEST(ZorvAIChatLaunch, AvailabilityAndPaneContent) {
    const auto hermesGateway = agent(ZorvAIProvider::hermes, "http://127.0.0.1:9119/", "t", std::nullopt, false,
                                     "ws://127.0.0.1:9119/api/ws");
    const auto hermes = agent(ZorvAIProvider::hermes, "http://127.0.0.1:9119/", "t", std::nullopt, true);
    const auto clawWebOnly = agent(ZorvAIProvider::claw, "http://127.0.0.1:18789/", "t", std::nullopt, true);
    const auto clawGatewayOnly =
        agent(ZorvAIProvider::claw, "http://127.0.0.1:18789/", "t", "ws://127.0.0.1:18789", false);
    struct Case {
        const char* name;
        ZorvAIProviderConnection connection;
        std::optional<std::string> unavailable;
        Pane chatPane;
        Pane webPane;
    };
    const Case cases[] = {
        {"hermes gateway only", hermesGateway, std::string(ZorvAIChatLaunch::hermesGatewayOnlyText),
         Pane::gatewayGate(ZorvAIProvider::hermes), Pane::gatewayGate(ZorvAIProvider::hermes)},
        {"hermes dashboard", hermes, std::nullopt, Pane::chat(), Pane::webView()},
        {"openclaw without gateway", clawWebOnly, std::string(ZorvAIChatLaunch::openClawNoEndpointText),
         Pane::webView(), Pane::webView()},
        {"openclaw gateway only", clawGatewayOnly, std::nullopt, Pane::chat(),
         Pane::gatewayGate(ZorvAIProvider::claw)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto availability = ZorvAIChatLaunch::availability(c.connection);
        EXPECT_EQ(availability.isAvailable(), !c.unavailable);
        EXPECT_EQ(availability.unavailableReason(), c.unavailable);
        EXPECT_EQ(ZorvAIChatLaunch::paneContentMode(c.connection, ZorvAILaunchMode::chat), c.chatPane);
        EXPECT_EQ(ZorvAIChatLaunch::paneContentMode(c.connection, ZorvAILaunchMode::webUI), c.webPane);
    }
    EXPECT_NE(ZorvAIChatLaunch::hermesGatewayOnlyText.find("--tui"), std::string_view::npos);
}

TEST(ZorvAIChatLaunch, TransportFollowsTheAgent) {
    boost::asio::io_context io;
    auto claw = ZorvAIChatLaunch::makeTransport(
        agent(ZorvAIProvider::claw, "http://127.0.0.1:18789/", "t", "ws://127.0.0.1:18789", true), io.get_executor());
    auto openClaw = std::dynamic_pointer_cast<OpenClawChatTransport>(claw);
    ASSERT_TRUE(openClaw);
    EXPECT_EQ(openClaw->requestedScopes(),
              (std::vector<std::string>{"operator.read", "operator.write", "operator.talk.secrets"}));
    EXPECT_EQ(openClaw->identity(), (ZorvAIChatWireFormat::OpenClawClientIdentity{
                                        "openclaw-ios", "1.0", "ios", "ui", "Zorv", "iphone", "iPhone", "operator"}));
    EXPECT_TRUE(std::dynamic_pointer_cast<HermesChatTransport>(ZorvAIChatLaunch::makeTransport(
        agent(ZorvAIProvider::hermes, "http://127.0.0.1:9119/", "t", std::nullopt, true), io.get_executor())));
    EXPECT_TRUE(std::dynamic_pointer_cast<HermesStructuredChatTransport>(
        ZorvAIChatLaunch::makeTransport(agent(ZorvAIProvider::hermes, "http://127.0.0.1:9119/", "t", std::nullopt,
                                              false, "ws://127.0.0.1:9119/api/ws"),
                                        io.get_executor())));
}

TEST(ZorvAIChatLaunch, LaunchModes) {
    EXPECT_EQ(allCases<ZorvAILaunchMode>(), (std::array{ZorvAILaunchMode::webUI, ZorvAILaunchMode::chat}));
    EXPECT_EQ(title(ZorvAILaunchMode::webUI), "Web UI");
    EXPECT_EQ(symbolImage(ZorvAILaunchMode::chat), SymbolName("bubble.left.and.bubble.right"));
    EXPECT_EQ(enumFromString<ZorvAILaunchMode>("chat"), ZorvAILaunchMode::chat);
    EXPECT_FALSE(enumFromString<ZorvAILaunchMode>("Chat"));
    EXPECT_EQ(wire::decodeJson<ZorvAILaunchMode>(R"("webUI")").valueOr(ZorvAILaunchMode::chat), ZorvAILaunchMode::webUI);
    EXPECT_FALSE(wire::decodeJson<ZorvAILaunchMode>(R"("web")").ok());
    EXPECT_EQ(wire::encodeJson(ZorvAILaunchMode::chat).valueOr(""), R"("chat")");
}

// ---- the local stager ----

unsigned modeOf(const std::filesystem::path& p) {
    struct stat info {};
    ::lstat(p.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(ZorvAIChatLaunch, StagedFilesArePrivateAndNeverShareAFolder) {
    test::TempFolder runtime;
    struct Case {
        std::string name;
        std::string stored;
    };
    const Case cases[] = {{"docs/report.pdf", "report.pdf"}, {"", "attachment"},     {"dir/", "dir"},
                          {"..", "attachment"},              {"a/../..", "attachment"}, {std::string("x\0y", 3), "attachment"}};
    std::set<std::filesystem::path> folders;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = ZorvAIChatLaunch::stageFile(runtime.path(), c.name, "bytes");
        ASSERT_TRUE(path);
        EXPECT_EQ(path->filename(), c.stored);
        EXPECT_EQ(path->parent_path().parent_path(), runtime.path() / "zorv-ai-staged");
        EXPECT_EQ(path->parent_path().filename().string().size(), 36u);  // a UUID
        EXPECT_TRUE(folders.insert(path->parent_path()).second);
        EXPECT_EQ(modeOf(*path), 0600u);
        EXPECT_EQ(modeOf(path->parent_path()), 0700u);
        EXPECT_EQ(modeOf(path->parent_path().parent_path()), 0700u);
    }
}

TEST(ZorvAIChatLaunch, StagingRefusesFoldersThatAreNotTheUsersOwn) {
    test::TempFolder runtime;
    test::TempFolder elsewhere;
    // A link in place of the staging folder: nothing is written through it.
    std::filesystem::create_directory_symlink(elsewhere.path(), runtime.path() / "zorv-ai-staged");
    EXPECT_FALSE(ZorvAIChatLaunch::stageFile(runtime.path(), "a.png", "x"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    std::filesystem::remove(runtime.path() / "zorv-ai-staged");

    // A staging folder someone else made, and one left open to others: the first is refused, the
    // second (ours) is made private again.
    std::filesystem::create_directory(runtime.path() / "zorv-ai-staged");
    ::chmod((runtime.path() / "zorv-ai-staged").c_str(), 0777);
    EXPECT_TRUE(ZorvAIChatLaunch::stageFile(runtime.path(), "a.png", "x"));
    EXPECT_EQ(modeOf(runtime.path() / "zorv-ai-staged"), 0700u);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((runtime.path() / "zorv-ai-staged").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(ZorvAIChatLaunch::stageFile(runtime.path(), "a.png", "x"));
    }
    EXPECT_FALSE(ZorvAIChatLaunch::stageFile(runtime.path() / "missing", "a.png", "x"));
}

// ---- URLs of the chat endpoints ----

TEST(ZorvAIChatURLs, TerminalURL) {
    struct Case {
        const char* web;
        std::optional<std::string> token;
        const char* pty;
    };
    const Case cases[] = {
        {"https://192.0.2.10:8443/dashboard?view=1#x", "a b", "wss://192.0.2.10:8443/api/pty?token=a%20b#x"},
        {"https://192.0.2.10:8443/dashboard?view=1#x", std::nullopt, "wss://192.0.2.10:8443/api/pty?view=1#x"},
        {"https://192.0.2.10:8443/dashboard?view=1#x", "", "wss://192.0.2.10:8443/api/pty?view=1#x"},
        // The scheme's spelling never sends the token in clear.
        {"HTTPS://192.0.2.10/", "t", "wss://192.0.2.10/api/pty?token=t"},
        {"wss://192.0.2.10/", "t", "wss://192.0.2.10/api/pty?token=t"},
        {"http://127.0.0.1:9119/", "t&x=1", "ws://127.0.0.1:9119/api/pty?token=t%26x%3D1"},
        {"ws://127.0.0.1:9119", std::nullopt, "ws://127.0.0.1:9119/api/pty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.web);
        auto pty = HermesChatTransport::ptyURL(agent(ZorvAIProvider::hermes, c.web, c.token, std::nullopt, true));
        ASSERT_TRUE(pty);
        EXPECT_EQ(pty->text(), c.pty);
    }
}

TEST(ZorvAIChatURLs, TunnelPathKeepsPathAndQueryAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"ws://127.0.0.1:18789", "/"},
        {"ws://127.0.0.1:9119/api/pty?cols=80", "/api/pty?cols=80"},
        {"ws://127.0.0.1:9119/x?", "/x"},
        {"ws://127.0.0.1:9119/a%20b?token=a%2Bb#frag", "/a%20b?token=a%2Bb"},
        {"wss://user@[::1]:8443/api/ws?t=1", "/api/ws?t=1"},
        {"not a url", "/"},
    };
    for (const auto& [url, path] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(ZorvAITunnelChatTransport::tunnelPath(url), path);
    }
}

TEST(ZorvAIChatURLs, ComponentSplitter) {
    auto split = http::UrlComponents::split("HTTPS://me@[::1]:8443/p%41th?q=1#f");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->scheme, "HTTPS");
    EXPECT_EQ(split->user, "me");
    EXPECT_EQ(split->host, "[::1]");
    EXPECT_EQ(split->port, "8443");
    EXPECT_EQ(split->path, "/p%41th");
    EXPECT_EQ(split->query, "q=1");
    EXPECT_EQ(split->fragment, "f");
    EXPECT_EQ(split->text(), "HTTPS://me@[::1]:8443/p%41th?q=1#f");
    for (const char* bad : {"http://h:80x/", "1ab://h/", "http://h/a b", "http://h/\xc3\xa9", "http://h/\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(http::UrlComponents::split(bad));
    }
    auto relative = http::UrlComponents::split("/a:b?x");
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->scheme);
    EXPECT_FALSE(relative->host);
    EXPECT_EQ(relative->path, "/a:b");
}

}  // namespace
}  // namespace zorv
