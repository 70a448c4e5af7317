#pragma once
// Unions on the wire: a struct holding `value`, a std::variant with one alternative per case, plus a
// table of case names (variant index = case position; two cases may share a payload type). One of
// three JSON forms:
//
//   flatType   {"type":"endSession","sessionId":"S1",...}: the payload's fields and the discriminator
//              in one object (signaling messages).
//   kindKey    {"kind":"command","command":{...}}: the discriminator plus one key named like the case.
//   singleKey  {"scroll":{"_0":{"dx":0,"dy":-3}}}: exactly one key, the case name; its object holds
//              the payload under "_0" (control messages and every other enumeration with values).
//              A case whose payload is std::monostate is written {} and reads any object; a payload
//              record that declares `static constexpr bool zorvLabelledCase = true;` is written with
//              its fields directly in the case object (cases with labelled values).
//
//   struct SignalingMessage { std::variant<Hello, HelloAck, ...> value; };
//   ZORV_UNION(SignalingMessage, ::zorv::wire::UnionForm::flatType, "type", "unknown signal type ",
//              "hello", "helloAck", ...)
//
// The third argument is the discriminator key (unused by singleKey); the fourth prefixes the received
// name in the data-corrupted error of an unknown case. ZORV_UNION also defines operator== (same case
// and equal payloads) and operator<<.

#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "ZorvShared/Wire/Record.hpp"

namespace zorv::wire {

enum class UnionForm { flatType, kindKey, singleKey };

template <std::size_t N>
struct UnionInfo {
    UnionForm form;
    std::string_view discriminator;
    std::string_view unknownCasePrefix;
    std::array<std::string_view, N> names;
};

template <class... A>
constexpr auto makeUnionInfo(UnionForm form, std::string_view disc, std::string_view prefix, A... names) {
    return UnionInfo<sizeof...(A)>{form, disc, prefix, {std::string_view(names)...}};
}

template <class T>
concept Union = requires(const T* p) { zorvUnionInfo(p); };

template <Union T>
constexpr auto unionInfo() {
    return zorvUnionInfo(static_cast<const T*>(nullptr));
}

template <class P>
concept LabelledCase = requires { P::zorvLabelledCase; };

inline constexpr std::string_view kInvalidKeyCount = "Invalid number of keys found, expected one.";

template <Union T>
struct UnionCodec {
    using V = decltype(std::declval<T>().value);
    static constexpr auto info = unionInfo<T>();
    static constexpr std::size_t N = std::variant_size_v<V>;
    static_assert(info.names.size() == N, "one case name per variant alternative");

    template <std::size_t I>
    static void encodeCase(const V& v, JsonBuilder b, Encoder& e) {
        using P = std::variant_alternative_t<I, V>;
        const P& payload = std::get<I>(v);
        const std::string_view name = info.names[I];
        b.makeObject();
        if constexpr (info.form == UnionForm::flatType) {
            if constexpr (!std::is_same_v<P, std::monostate>) encodeRecordFields(payload, b, e);
            b.member(info.discriminator).setString(name);
        } else if constexpr (info.form == UnionForm::kindKey) {
            b.member(info.discriminator).setString(name);
            PathStep step(e, name);
            if constexpr (std::is_same_v<P, std::monostate>) b.member(name).makeObject();
            else JsonCodec<P>::encode(payload, b.member(name), e);
        } else {
            PathStep step(e, name);
            JsonBuilder c = b.member(name);
            c.makeObject();
            if constexpr (LabelledCase<P>) {
                encodeRecordFields(payload, c, e);
            } else if constexpr (!std::is_same_v<P, std::monostate>) {
                PathStep inner(e, "_0");
                JsonCodec<P>::encode(payload, c.member("_0"), e);
            }
        }
    }

    template <std::size_t I>
    static V decodeCase(JsonView obj, Decoder& d) {
        using P = std::variant_alternative_t<I, V>;
        const std::string_view name = info.names[I];
        if constexpr (info.form == UnionForm::flatType) {
            if constexpr (std::is_same_v<P, std::monostate>) return V(std::in_place_index<I>);
            else return V(std::in_place_index<I>, decodeRecordFields<P>(obj, d));
        } else if constexpr (info.form == UnionForm::kindKey) {
            auto j = obj.find(name);
            if (!j) d.keyNotFound(name);
            PathStep step(d, name);
            if constexpr (std::is_same_v<P, std::monostate>) return V(std::in_place_index<I>);
            else return V(std::in_place_index<I>, JsonCodec<P>::decode(*j, d));
        } else {
            JsonView c = *obj.find(name);
            PathStep step(d, name);
            if (c.isNull()) d.valueNotFound("Dictionary");
            if (!c.isObject()) d.typeMismatch("Dictionary", c);
            if constexpr (std::is_same_v<P, std::monostate>) {
                return V(std::in_place_index<I>);
            } else if constexpr (LabelledCase<P>) {
                return V(std::in_place_index<I>, decodeRecordFields<P>(c, d));
            } else {
                auto inner = c.find("_0");
                if (!inner) d.keyNotFound("_0");
                PathStep innerStep(d, "_0");
                return V(std::in_place_index<I>, JsonCodec<P>::decode(*inner, d));
            }
        }
    }

    template <std::size_t... I>
    static void encodeIndex(std::size_t idx, const V& v, JsonBuilder b, Encoder& e, std::index_sequence<I...>) {
        using Fn = void (*)(const V&, JsonBuilder, Encoder&);
        static constexpr Fn table[] = {&encodeCase<I>...};
        table[idx](v, b, e);
    }

    template <std::size_t... I>
    static V decodeIndex(std::size_t idx, JsonView obj, Decoder& d, std::index_sequence<I...>) {
        using Fn = V (*)(JsonView, Decoder&);
        static constexpr Fn table[] = {&decodeCase<I>...};
        return table[idx](obj, d);
    }

    static std::size_t indexOf(std::string_view name) {
        for (std::size_t i = 0; i < N; ++i)
            if (info.names[i] == name) return i;
        return N;
    }

    static void encode(const T& u, JsonBuilder b, Encoder& e) {
        encodeIndex(u.value.index(), u.value, b, e, std::make_index_sequence<N>{});
    }

    static T decode(JsonView j, Decoder& d) {
        // A whole message that is null has the wrong type; only null under a key is a missing value.
        if (j.isNull() && !d.atRoot()) d.valueNotFound("Dictionary");
        if (!j.isObject()) d.typeMismatch("Dictionary", j);
        std::size_t idx = N;
        if (info.form == UnionForm::singleKey) {
            std::size_t found = 0;
            j.forEachMember([&](std::string_view k, JsonView) {
                const std::size_t i = indexOf(k);
                if (i < N) {
                    ++found;
                    idx = i;
                }
            });
            if (found != 1) d.fail(DecodeError::Kind::typeMismatch, std::string(kInvalidKeyCount));
        } else {
            auto disc = j.find(info.discriminator);
            if (!disc) d.keyNotFound(info.discriminator);
            {
                PathStep step(d, info.discriminator);
                if (disc->isNull()) d.valueNotFound("String");
                if (!disc->isString()) d.typeMismatch("String", *disc);
                idx = indexOf(disc->stringValue());
                if (idx == N)
                    d.fail(DecodeError::Kind::dataCorrupted,
                           std::string(info.unknownCasePrefix) + std::string(disc->stringValue()));
            }
        }
        T out{};
        out.value = decodeIndex(idx, j, d, std::make_index_sequence<N>{});
        return out;
    }
};

template <Union T>
struct JsonCodec<T> {
    static void encode(const T& v, JsonBuilder b, Encoder& e) { UnionCodec<T>::encode(v, b, e); }
    static T decode(JsonView j, Decoder& d) { return UnionCodec<T>::decode(j, d); }
};

// The case name of a union value.
template <Union T>
std::string_view caseName(const T& u) {
    return unionInfo<T>().names[u.value.index()];
}

}  // namespace zorv::wire

#define ZORV_UNION(T, form, discriminator, unknownPrefix, ...)                                  \
    [[maybe_unused]] constexpr auto zorvUnionInfo(const T*) {                                   \
        return ::zorv::wire::makeUnionInfo(form, discriminator, unknownPrefix, __VA_ARGS__);    \
    }                                                                                           \
    [[maybe_unused]] inline bool operator==(const T& a, const T& b) { return a.value == b.value; } \
    [[maybe_unused]] inline std::ostream& operator<<(std::ostream& os, const T& v) {           \
        return ::zorv::wire::printJson(os, #T, v);                                              \
    }
