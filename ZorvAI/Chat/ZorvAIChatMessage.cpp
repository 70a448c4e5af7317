#include "ZorvAI/Chat/ZorvAIChatMessage.hpp"

namespace zorv {

std::string_view rawValue(ZorvAIChatRole role) {
    switch (role) {
    case ZorvAIChatRole::user: return "user";
    case ZorvAIChatRole::assistant: return "assistant";
    case ZorvAIChatRole::system: return "system";
    }
    return "assistant";
}

std::optional<ZorvAIChatRole> chatRoleFromRaw(std::string_view text) {
    for (auto role : {ZorvAIChatRole::user, ZorvAIChatRole::assistant, ZorvAIChatRole::system})
        if (rawValue(role) == text) return role;
    return std::nullopt;
}

}  // namespace zorv
