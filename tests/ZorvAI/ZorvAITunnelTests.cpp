// The tunnelled agent page rules: the failure page, the probe answer and its reason, the HTTP rules
// that fail a load, the background time limit of an AI session and the agent kinds.

#include <gtest/gtest.h>
#include <limits>

#include "ZorvShared/AI/AIAgentKind.hpp"
#include "ZorvShared/AI/ZorvAISessionPolicy.hpp"
#include "ZorvShared/AI/ZorvAITunnel.hpp"

namespace zorv {
namespace {

using ProbeKind = ZorvAITunnel::PageProbeKind;

TEST(ZorvAITunnel, FailurePageEscapesEveryInput) {
    const auto html =
        ZorvAITunnel::loadFailureHTML("<b>Claw</b>", "host&amp;\"x'", "</p><script>alert(1)</script>");
    EXPECT_NE(html.find("&lt;b&gt;Claw&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(html.find("host&amp;amp;&quot;x&#39;"),
              std::string::npos);  // an entity in the input shows literally
    EXPECT_NE(html.find("&lt;/p&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("id=\"zorvAI.tunnel.loadError\" role=\"alert\""), std::string::npos);
    EXPECT_NE(html.find("Couldn&rsquo;t load &lt;b&gt;Claw&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(ZorvAITunnel::pageLoadProbeJavaScript().find("zorvAI.tunnel.loadError"), std::string::npos);
}

TEST(ZorvAITunnel, ProbeAnswersAndReasons) {
    struct Case {
        std::string json;
        std::optional<ZorvAITunnel::PageProbeResult> result;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"ok"})", ZorvAITunnel::PageProbeResult{ProbeKind::ok, {}}, std::nullopt},
        {R"({"kind":"zorvFailurePage","detail":"x"})",
         ZorvAITunnel::PageProbeResult{ProbeKind::zorvFailurePage, "x"}, std::nullopt},
        {R"({"kind":"empty","detail":"The provider returned an empty page."})",
         ZorvAITunnel::PageProbeResult{ProbeKind::empty, "The provider returned an empty page."},
         "The provider returned an empty page."},
        {R"({"kind":"empty"})", ZorvAITunnel::PageProbeResult{ProbeKind::empty, {}},
         "The provider returned an empty page."},
        {R"({"kind":"minimal","detail":"Bad Gateway"})",
         ZorvAITunnel::PageProbeResult{ProbeKind::minimal, "Bad Gateway"},
         "The provider web UI did not load (page shows: \"Bad Gateway\")."},
        {R"({"kind":"minimal","detail":""})", ZorvAITunnel::PageProbeResult{ProbeKind::minimal, {}},
         "The provider web UI did not load \xE2\x80\x94 only a blank or error stub was returned."},
        {"{}", std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
        {R"({"kind":"broken"})", std::nullopt, std::nullopt},
        {R"({"kind":3})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto result = ZorvAITunnel::parsePageProbeResult(c.json);
        EXPECT_EQ(result, c.result);
        if (result) {
            EXPECT_EQ(ZorvAITunnel::loadFailureReason(*result), c.reason);
        }
    }
}

TEST(ZorvAITunnel, HttpRules) {
    EXPECT_FALSE(ZorvAITunnel::httpStatusShouldFailLoad(399));
    EXPECT_TRUE(ZorvAITunnel::httpStatusShouldFailLoad(400));
    EXPECT_TRUE(ZorvAITunnel::httpEmptyBodyShouldFailLoad(204, 0, "get"));
    EXPECT_TRUE(ZorvAITunnel::httpEmptyBodyShouldFailLoad(200, 0, "GET"));
    EXPECT_FALSE(ZorvAITunnel::httpEmptyBodyShouldFailLoad(200, 1, "GET"));
    EXPECT_FALSE(ZorvAITunnel::httpEmptyBodyShouldFailLoad(204, 0, "HEAD"));
    EXPECT_FALSE(ZorvAITunnel::httpEmptyBodyShouldFailLoad(200, 0, "POST"));
    EXPECT_FALSE(ZorvAITunnel::httpEmptyBodyShouldFailLoad(304, 0, "GET"));
}

TEST(ZorvAISessionPolicy, ResumeWithinTheTimeLimit) {
    EXPECT_TRUE(ZorvAISessionPolicy::canResume(720));
    EXPECT_FALSE(ZorvAISessionPolicy::canResume(720.5));
    EXPECT_FALSE(ZorvAISessionPolicy::canResume(std::numeric_limits<double>::quiet_NaN()));
}

TEST(AIAgentKind, Vocabulary) {
    EXPECT_EQ(enumName(AIAgentKind::openClaw), "openClaw");
    EXPECT_EQ(displayName(AIAgentKind::hermes), "Hermes");
    EXPECT_EQ(allCases<AIAgentKind>().front(), kDefaultAIAgentKind);
}

}  // namespace
}  // namespace zorv
