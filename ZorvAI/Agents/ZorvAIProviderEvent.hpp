#pragma once
// ZorvAIProviderEvent: one message of an agent's event feed, and ZorvAIEventParsing, the rule that
// turns a message text into an event (kept apart from the socket so it can be used without one).

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ZorvShared/AI/ZorvAIProvider.hpp"

namespace zorv {

struct ZorvAIProviderEvent {
    struct Kind {
        enum class Case { notification, unknown };
        Case kind = Case::notification;
        std::string name;  // unknown: the message's event name, else the provider's raw value

        static Kind notification() { return {Case::notification, {}}; }
        static Kind unknown(std::string name) { return {Case::unknown, std::move(name)}; }
        bool operator==(const Kind&) const = default;
    };

    ZorvAIProvider provider = ZorvAIProvider::claw;
    Kind kind;
    std::string title;
    std::optional<std::string> body;
    std::string raw;  // the whole message text as received
    std::chrono::system_clock::time_point receivedAt;

    bool operator==(const ZorvAIProviderEvent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ZorvAIProviderEvent& e);

struct ZorvAIEventParsing {
    // Nothing for the messages of the connect handshake ("event" is "connect.challenge" or
    // "connect.ack"); an event for every other text, also one that is not JSON.
    static std::optional<ZorvAIProviderEvent> parse(
        std::string_view text, ZorvAIProvider provider,
        std::chrono::system_clock::time_point receivedAt = std::chrono::system_clock::now());

    // The answer to an agent's connect challenge:
    // {"method":"connect","params":{"auth":{<tokenField>:<token>}},"id":1}, compact, built as JSON so
    // that no token or field name can change its shape.
    static std::string challengeAnswer(std::string_view tokenField, std::string_view token);
};

}  // namespace zorv
