#pragma once
// hashValues: one hash over several members, for the std::hash of plain value types whose equality
// covers every member. Knows optionals, vectors, variants, enums and everything std::hash knows.

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace zorv {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

template <class T>
std::size_t hashOf(const T& value);

namespace hashing_detail {
template <class T>
struct Hasher {
    std::size_t operator()(const T& v) const {
        if constexpr (std::is_enum_v<T>)
            return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(v));
        else
            return std::hash<T>{}(v);
    }
};
template <class T>
struct Hasher<std::optional<T>> {
    std::size_t operator()(const std::optional<T>& v) const { return v ? hashOf(*v) * 31 + 1 : 0; }
};
template <class T>
struct Hasher<std::vector<T>> {
    std::size_t operator()(const std::vector<T>& v) const {
        std::size_t seed = v.size();
        for (const auto& e : v) hashCombine(seed, hashOf(e));
        return seed;
    }
};
template <class... Ts>
struct Hasher<std::variant<Ts...>> {
    std::size_t operator()(const std::variant<Ts...>& v) const {
        std::size_t seed = v.index();
        hashCombine(seed, std::visit([](const auto& alt) { return hashOf(alt); }, v));
        return seed;
    }
};
}  // namespace hashing_detail

template <class T>
std::size_t hashOf(const T& value) {
    return hashing_detail::Hasher<T>{}(value);
}

template <class... Ts>
std::size_t hashValues(const Ts&... values) {
    std::size_t seed = 0;
    (hashCombine(seed, hashOf(values)), ...);
    return seed;
}

}  // namespace zorv
