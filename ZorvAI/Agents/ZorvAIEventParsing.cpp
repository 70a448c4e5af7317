#include <nlohmann/json.hpp>

#include "ZorvAI/Agents/ZorvAIJsonMembers.hpp"
#include "ZorvAI/Agents/ZorvAIProviderEvent.hpp"
#include "ZorvShared/Wire/Json.hpp"

namespace zorv {

std::optional<ZorvAIProviderEvent> ZorvAIEventParsing::parse(
    std::string_view text, ZorvAIProvider provider, std::chrono::system_clock::time_point receivedAt) {
    // Text that is not a JSON object is read as an empty object: it still becomes an event.
    auto doc = wire::JsonDocument::parse(text);
    std::optional<wire::JsonView> object;
    if (doc && doc->root().isObject()) object = doc->root();

    const auto event = ai_json::stringMember(object, "event");
    if (event == "connect.challenge" || event == "connect.ack") return std::nullopt;

    ZorvAIProviderEvent out;
    out.provider = provider;
    out.title =
        ai_json::stringMember(object, "title")
            .value_or(
                ai_json::stringMember(object, "event").value_or(ai_json::stringMember(object, "method").value_or("Zorv AI")));
    out.body = ai_json::stringMember(object, "body");
    if (!out.body) out.body = ai_json::stringMember(object, "message");
    if (!out.body) out.body = ai_json::stringMember(object, "text");
    if (!out.body && object) {
        if (auto params = object->find("params"); params && params->isObject()) {
            out.body = ai_json::stringMember(params, "body");
            if (!out.body) out.body = ai_json::stringMember(params, "message");
        }
    }
    if (ai_json::stringMember(object, "type") == "notification")
        out.kind = ZorvAIProviderEvent::Kind::notification();
    else
        out.kind = ZorvAIProviderEvent::Kind::unknown(event.value_or(std::string(enumName(provider))));
    out.raw = std::string(text);
    out.receivedAt = receivedAt;
    return out;
}

std::string ZorvAIEventParsing::challengeAnswer(std::string_view tokenField, std::string_view token) {
    nlohmann::ordered_json auth = nlohmann::ordered_json::object();
    auth[std::string(tokenField)] = std::string(token);
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["method"] = "connect";
    answer["params"] = {{"auth", std::move(auth)}};
    answer["id"] = 1;
    // Bytes that are not UTF-8 are replaced rather than thrown on: the answer is always valid JSON.
    return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::ostream& operator<<(std::ostream& os, const ZorvAIProviderEvent& e) {
    os << "ZorvAIProviderEvent(" << e.provider << ", "
       << (e.kind.kind == ZorvAIProviderEvent::Kind::Case::notification ? std::string("notification")
                                                                        : "unknown(" + e.kind.name + ")")
       << ", \"" << e.title << "\"";
    if (e.body) os << ", body \"" << *e.body << "\"";
    return os << ")";
}

}  // namespace zorv
