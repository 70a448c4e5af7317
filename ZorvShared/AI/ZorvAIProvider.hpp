#pragma once
// The kinds of AI agent the product bridges to, shared by the wire messages, the host's agent bridge
// and the chat client.

#include <string_view>

#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

enum class ZorvAIProvider { claw, hermes };
ZORV_ENUM(ZorvAIProvider, claw, hermes)

constexpr std::string_view displayName(ZorvAIProvider p) {
    switch (p) {
        case ZorvAIProvider::claw: return "OpenClaw";
        case ZorvAIProvider::hermes: return "Atomic Hermes";
    }
    return {};
}

}  // namespace zorv
