#pragma once

// Reading optional members of the agents' JSON (their configuration files and event frames), where
// a missing member and a member of the wrong type both mean "not given".

#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/Wire/Json.hpp"

namespace zorv::ai_json {

inline std::optional<std::string> stringMember(const std::optional<wire::JsonView>& object, std::string_view key) {
    if (!object) return std::nullopt;
    auto v = object->find(key);  // nothing for a value that is not an object
    if (!v || !v->isString()) return std::nullopt;
    return std::string(v->stringValue());
}

}  // namespace zorv::ai_json
