#pragma once
// Reading the agents' free-form JSON the way every chat wire format does: a member is taken only
// when it has the expected type (one of another type counts as missing), and integers only when the
// number is integral and fits 64 bits. Internal to the chat's .cpp files.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorv::chat_detail {

using json = nlohmann::json;

// A member of an object, or nothing when the value is not an object or lacks the key.
inline const json* member(const json* object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

inline const json* objectMember(const json* object, std::string_view key) {
    const json* m = member(object, key);
    return m && m->is_object() ? m : nullptr;
}

inline std::optional<std::string> stringMember(const json* object, std::string_view key) {
    const json* m = member(object, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

inline std::optional<bool> boolMember(const json* object, std::string_view key) {
    const json* m = member(object, key);
    if (!m || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

// An integral JSON number within the signed 64-bit range.
inline std::optional<std::int64_t> integerValue(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2233720368547758e18 ||
            d >= 9.2233720368547758e18)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

inline std::optional<std::int64_t> integerMember(const json* object, std::string_view key) {
    const json* m = member(object, key);
    return m ? integerValue(*m) : std::nullopt;
}

inline std::vector<std::string> stringElements(const json* array) {
    std::vector<std::string> out;
    if (!array || !array->is_array()) return out;
    for (const auto& e : *array)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

// A frame's compact text; nothing when it holds text that is not UTF-8 (the writer refuses it, and
// a WebSocket text frame could not carry it).
inline std::optional<std::string> frameText(const json& frame) {
    try {
        return frame.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace zorv::chat_detail
