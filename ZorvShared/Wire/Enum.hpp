#pragma once
// String enumerations: coded as their raw string, which is the case name unless declared otherwise.
// A string that names no case fails with a data-corrupted error (and with it the whole message).
//
//   enum class Codec { h264, hevc, av1 };
//   ZORV_ENUM(Codec, h264, hevc, av1)
//   enum class AppUpdatePolicyApp { zorvClient, zorvHost };
//   ZORV_ENUM_RAW(AppUpdatePolicyApp, (zorvClient, "zorv-client"), (zorvHost, "zorv-host"))
//
// The declaration order is the list of all cases. enumName(v), enumFromString<T>(s) and
// allCases<T>() are the helpers; operator<< prints the raw string.

#include <array>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "ZorvShared/Wire/Coding.hpp"
#include "ZorvShared/Wire/Preprocessor.hpp"

namespace zorv::wire {

template <class T>
concept StringEnum = std::is_enum_v<T> && requires(const T* p) { zorvEnumCases(p); };

template <StringEnum T>
constexpr auto enumCases() {
    return zorvEnumCases(static_cast<const T*>(nullptr));
}

}  // namespace zorv::wire

namespace zorv {

template <wire::StringEnum T>
constexpr std::string_view enumName(T v) {
    for (const auto& [c, name] : wire::enumCases<T>())
        if (c == v) return name;
    return {};
}

template <wire::StringEnum T>
constexpr std::optional<T> enumFromString(std::string_view s) {
    for (const auto& [c, name] : wire::enumCases<T>())
        if (name == s) return c;
    return std::nullopt;
}

template <wire::StringEnum T>
constexpr auto allCases() {
    constexpr auto cases = wire::enumCases<T>();
    std::array<T, cases.size()> out{};
    for (std::size_t i = 0; i < cases.size(); ++i) out[i] = cases[i].first;
    return out;
}

}  // namespace zorv

namespace zorv::wire {

template <StringEnum T>
struct JsonCodec<T> {
    static void encode(T v, JsonBuilder b, Encoder&) { b.setString(enumName(v)); }
    static T decode(JsonView j, Decoder& d) {
        if (j.isNull()) d.valueNotFound("String");
        if (!j.isString()) d.typeMismatch("String", j);
        if (auto v = enumFromString<T>(j.stringValue())) return *v;
        d.fail(DecodeError::Kind::dataCorrupted,
               "Cannot initialize " + std::string(zorvEnumName(static_cast<const T*>(nullptr))) +
                   " from invalid String value " + std::string(j.stringValue()));
    }
};

}  // namespace zorv::wire

#define ZORV_ENUM_CASE_(T, c) std::pair{T::c, std::string_view(#c)}
#define ZORV_ENUM_RAW_CASE_(T, pair) ZORV_ENUM_RAW_CASE2_(T, ZORV_PP_EVAL0 pair)
#define ZORV_ENUM_RAW_CASE2_(T, ...) ZORV_ENUM_RAW_CASE3_(T, __VA_ARGS__)
#define ZORV_ENUM_RAW_CASE3_(T, c, raw) std::pair{T::c, std::string_view(raw)}

#define ZORV_ENUM_COMMON_(T)                                                                    \
    [[maybe_unused]] constexpr std::string_view zorvEnumName(const T*) { return #T; }           \
    [[maybe_unused]] inline std::ostream& operator<<(std::ostream& os, T v) {                  \
        return os << ::zorv::enumName(v);                                                       \
    }

#define ZORV_ENUM(T, ...)                                                                       \
    [[maybe_unused]] constexpr auto zorvEnumCases(const T*) {                                   \
        return std::array{ZORV_PP_MAP_UD(ZORV_ENUM_CASE_, T, __VA_ARGS__)};                     \
    }                                                                                           \
    ZORV_ENUM_COMMON_(T)

#define ZORV_ENUM_RAW(T, ...)                                                                   \
    [[maybe_unused]] constexpr auto zorvEnumCases(const T*) {                                   \
        return std::array{ZORV_PP_MAP_UD(ZORV_ENUM_RAW_CASE_, T, __VA_ARGS__)};                 \
    }                                                                                           \
    ZORV_ENUM_COMMON_(T)
