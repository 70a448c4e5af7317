#include <nlohmann/json.hpp>

#include "ZorvAI/Agents/ZorvAIProviderEvent.hpp"
#include "ZorvShared/Wire/Json.hpp"

namespace zorv {

namespace {

std::optional<std::string> stringMember(const std::optional<wire::JsonView>& object, std::string_view key) {
    if (!object || !object->isObject()) return std::nullopt;
    auto v = object->find(key);
    if (!v || !v->isString()) return std::nullopt;
    return std::string(v->stringValue());
}

}  // namespace

std::optional<ZorvAIProviderEvent> ZorvAIEventParsing::parse(
    std::string_view text, ZorvAIProvider provider, std::chrono::system_clock::time_point receivedAt) {
    // Text that is not a JSON object is read as an empty object: it still becomes an event.
    auto doc = wire::JsonDocument::parse(text);
    std::optional<wire::JsonView> object;
    if (doc && doc->root().isObject()) object = doc->root();

    const auto event = stringMember(object, "event");
    if (event == "connect.challenge" || event == "connect.ack") return std::nullopt;

    ZorvAIProviderEvent out;
    out.provider = provider;
    out.title =
        stringMember(object, "title")
            .value_or(
                stringMember(object, "event").value_or(stringMember(object, "method").value_or("Zorv AI")));
    out.body = stringMember(object, "body");
    if (!out.body) out.body = stringMember(object, "message");
    if (!out.body) out.body = stringMember(object, "text");
    if (!out.body && object) {
        if (auto params = object->find("params"); params && params->isObject()) {
            out.body = stringMember(params, "body");
            if (!out.body) out.body = stringMember(params, "message");
        }
    }
    if (stringMember(object, "type") == "notification")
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
