#pragma once
// The agent kinds a client lets the user pick between, in the shared module's own vocabulary.

#include <string_view>

#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

enum class AIAgentKind { openClaw, hermes };
ZORV_ENUM(AIAgentKind, openClaw, hermes)

constexpr std::string_view displayName(AIAgentKind kind) {
    switch (kind) {
        case AIAgentKind::openClaw:
            return "OpenClaw";
        case AIAgentKind::hermes:
            return "Hermes";
    }
    return {};
}

// What a client picks when the user has not chosen.
inline constexpr AIAgentKind kDefaultAIAgentKind = AIAgentKind::openClaw;

}  // namespace zorv
