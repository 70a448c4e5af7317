// The chat's event vocabulary: error kinds from the wire, run-terminal events, equality and hashing.

#include <unordered_set>

#include <gtest/gtest.h>

#include "ZorvAI/Chat/ZorvAIChatEvent.hpp"

namespace zorv {
namespace {

using Kind = ZorvAIChatErrorKind;

TEST(ZorvAIChatEvent, ErrorKindFromWire) {
    const std::vector<std::pair<std::optional<std::string>, Kind>> cases = {
        {std::nullopt, Kind::unknown},   {"", Kind::unknown},
        {"RATE_LIMIT", Kind::unknown},   {"Timeout", Kind::unknown},
        {"rate_limit", Kind::rateLimit}, {"context_length", Kind::contextLength},
        {"refusal", Kind::refusal},      {"timeout", Kind::timeout},
        {"unknown", Kind::unknown},
    };
    for (const auto& [word, kind] : cases) {
        SCOPED_TRACE(word.value_or("<absent>"));
        EXPECT_EQ(chatErrorKindFromWire(word), kind);
    }
    EXPECT_EQ(chatErrorKindFromRaw("rateLimit"), std::nullopt);
    EXPECT_EQ(rawValue(Kind::contextLength), "context_length");
    EXPECT_EQ(chatErrorKindFromRaw(rawValue(Kind::rateLimit)), Kind::rateLimit);
    EXPECT_EQ(ZorvAIChatActivity::statusFromRaw("failed"), ZorvAIChatActivity::Status::failed);
    EXPECT_EQ(ZorvAIChatActivity::statusFromRaw("Failed"), std::nullopt);
}

TEST(ZorvAIChatEvent, RunTerminalEventsAndValueSemantics) {
    const std::vector<std::pair<ZorvAIChatEvent, bool>> cases = {
        {ZorvAIChatEvent::delta({"r", "hi", false}), false},
        {ZorvAIChatEvent::transport(ZorvAIChatTransportState::disconnected()), false},
        {ZorvAIChatEvent::activity({"r", "k", "t", ZorvAIChatActivity::Status::running, {}}), false},
        {ZorvAIChatEvent::history({}), false},
        {ZorvAIChatEvent::completed({}), true},
        {ZorvAIChatEvent::aborted(std::nullopt, std::nullopt), true},
        {ZorvAIChatEvent::failed({}), true},
    };
    std::unordered_set<ZorvAIChatEvent> distinct;
    for (const auto& [event, terminal] : cases) {
        SCOPED_TRACE(::testing::PrintToString(event));
        EXPECT_EQ(event.isRunTerminal(), terminal);
        distinct.insert(event);
    }
    EXPECT_EQ(distinct.size(), cases.size());

    EXPECT_NE(ZorvAIChatEvent::delta({"r", "hi", false}), ZorvAIChatEvent::delta({"r", "hi", true}));
    EXPECT_EQ(ZorvAIChatEvent::aborted(std::nullopt, std::nullopt),
              ZorvAIChatEvent::aborted(std::nullopt, std::nullopt));
    EXPECT_EQ(std::hash<ZorvAIChatEvent>{}(ZorvAIChatEvent::aborted(std::nullopt, std::nullopt)),
              std::hash<ZorvAIChatEvent>{}(ZorvAIChatEvent::aborted(std::nullopt, std::nullopt)));
    // An absent run id and an empty one are different values.
    EXPECT_NE(ZorvAIChatEvent::aborted(std::nullopt, std::nullopt),
              ZorvAIChatEvent::aborted("", std::nullopt));
    EXPECT_NE(ZorvAIChatTransportState::connected({"a"}), ZorvAIChatTransportState::connected({}));
    EXPECT_NE(ZorvAIChatTransportState::connectRejected(""), ZorvAIChatTransportState::disconnected());

    ZorvAIOutboundMessage a{"hi", {{"image", "image/png", "a.png", std::string("\0\1", 2)}}, "k1"};
    ZorvAIOutboundMessage b = a;
    EXPECT_EQ(std::hash<ZorvAIOutboundMessage>{}(a), std::hash<ZorvAIOutboundMessage>{}(b));
    b.attachments[0].content = std::string("\0\2", 2);
    EXPECT_NE(a, b);
}

TEST(ZorvAIChatEvent, TransportErrorTexts) {
    EXPECT_EQ(description(ZorvAIChatTransportError::sendRequiresOperatorApproval),
              "ZorvAI chat: sending needs operator.write \u2014 approve the scope upgrade on the host");
    for (auto e :
         {ZorvAIChatTransportError::chatUnavailableGatewayOnly, ZorvAIChatTransportError::missingChatEndpoint,
          ZorvAIChatTransportError::sendRequiresOperatorApproval, ZorvAIChatTransportError::encodingFailed,
          ZorvAIChatTransportError::notConnected})
        EXPECT_TRUE(description(e).starts_with("ZorvAI chat: "));
}

}  // namespace
}  // namespace zorv
