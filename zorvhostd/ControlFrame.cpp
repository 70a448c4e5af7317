#include "zorvhostd/ControlFrame.hpp"

#include <nlohmann/json.hpp>

namespace zorv::hostd {

std::optional<std::string> ControlFrame::jsonText() const {
    nlohmann::json json;
    if (auto* reg = std::get_if<Register>(&value)) {
        json = {{"type", "register"}, {"deviceId", reg->deviceId}};
    } else if (auto* connect = std::get_if<Connect>(&value)) {
        json = {{"type", "connect"}, {"sessionId", connect->sessionId}};
    } else if (auto* close = std::get_if<Close>(&value)) {
        json = {{"type", "close"}, {"sessionId", close->sessionId}};
        if (close->reason) json["reason"] = *close->reason;
    }
    try {
        return json.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<ControlFrame> ControlFrame::parse(const std::string& text) {
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto type = json.find("type");
    if (type == json.end() || !type->is_string()) return std::nullopt;
    auto member = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto& name = type->get_ref<const std::string&>();
    if (name == "register") {
        if (auto id = member("deviceId")) return ControlFrame{Register{*id}};
    } else if (name == "connect") {
        if (auto id = member("sessionId")) return ControlFrame{Connect{*id}};
    } else if (name == "close") {
        if (auto id = member("sessionId")) return ControlFrame{Close{*id, member("reason")}};
    }
    return std::nullopt;
}

}  // namespace zorv::hostd
