#pragma once
// The record mechanism: one declarative field list per record drives JSON encoding, strict
// decoding, equality and printing. No record is coded by hand.
//
//   struct FileStart { std::string id; std::string name; std::int64_t size = 0;
//                      std::optional<std::string> mime; };
//   ZORV_RECORD(FileStart, id, name, size, mime)
//
// Rules: the JSON key is the member name; std::optional members are left out when absent and read
// a missing key or null as absent; a required member that is missing, null or of the wrong type
// fails the whole value; unknown keys are ignored. ZORV_RECORD also defines operator== (member by
// member; a NaN is never equal) and operator<< (the type name and its JSON). Do not write either by
// hand for a record.
//
// Where a record needs more than that, list its fields with ZORV_RECORD_FIELDS:
//   ZORV_RECORD_FIELDS(ZorvAIProviderInfo,
//       ::zorv::wire::field("provider", &ZorvAIProviderInfo::provider),
//       ::zorv::wire::fieldOr("authMode", &ZorvAIProviderInfo::authMode, std::string("none")),
//       ::zorv::wire::unknownFields(&ZorvAIProviderInfo::unknownFields))
// fieldOr gives the value used when the key is missing or null; fieldOrComputed does the same with a
// value worked out at decoding from the decoder (its options' clock, say); unknownFields keeps every
// key that the record does not define (LosslessJSONValue) and writes them back.
//
// The macros go at namespace scope, in the namespace of the record (found by argument-dependent
// lookup), after the record is complete; nested records are named with their enclosing class.

#include <ostream>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "ZorvShared/Wire/Coding.hpp"
#include "ZorvShared/Wire/LosslessJSONValue.hpp"
#include "ZorvShared/Wire/Preprocessor.hpp"

namespace zorv::wire {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Inner = T;
};

template <class C, class M>
struct Field {
    std::string_view key;
    M C::*member;
};

template <class C, class M>
struct DefaultedField {
    std::string_view key;
    M C::*member;
    M fallback;
};

template <class C, class M>
struct ComputedDefaultField {
    std::string_view key;
    M C::*member;
    M (*fallback)(const Decoder&);
};

template <class C>
struct UnknownFieldsSlot {
    UnknownJSONFields C::*member;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
    return {key, member};
}
template <class C, class M, class D>
DefaultedField<C, M> fieldOr(std::string_view key, M C::*member, D&& fallback) {
    return {key, member, M(std::forward<D>(fallback))};
}
template <class C, class M>
constexpr ComputedDefaultField<C, M> fieldOrComputed(std::string_view key, M C::*member,
                                                     M (*fallback)(const Decoder&)) {
    return {key, member, fallback};
}
template <class C>
constexpr UnknownFieldsSlot<C> unknownFields(UnknownJSONFields C::*member) {
    return {member};
}

template <class T>
concept Record = requires(const T* p) { zorvRecordFields(p); };

template <Record T>
auto recordFields() {
    return zorvRecordFields(static_cast<const T*>(nullptr));
}

template <Record T>
std::string_view recordName() {
    return zorvRecordName(static_cast<const T*>(nullptr));
}

template <class C, class M>
void addKey(KeySet& k, const Field<C, M>& f) { k.emplace(f.key); }
template <class C, class M>
void addKey(KeySet& k, const DefaultedField<C, M>& f) { k.emplace(f.key); }
template <class C, class M>
void addKey(KeySet& k, const ComputedDefaultField<C, M>& f) { k.emplace(f.key); }
template <class C>
void addKey(KeySet&, const UnknownFieldsSlot<C>&) {}

// The record's own keys: what unknown-field keeping leaves out in both directions.
template <Record T>
const KeySet& recordKeys() {
    static const KeySet keys = [] {
        KeySet k;
        std::apply([&](const auto&... f) { (addKey(k, f), ...); }, recordFields<T>());
        return k;
    }();
    return keys;
}


// ---- per-field coding ------------------------------------------------------------------------

template <class T, class C, class M>
void encodeField(const T& v, JsonBuilder obj, Encoder& e, const Field<C, M>& f) {
    const M& m = v.*(f.member);
    if constexpr (IsOptional<M>::value) {
        if (!m) return;
        PathStep step(e, f.key);
        JsonCodec<typename IsOptional<M>::Inner>::encode(*m, obj.member(f.key), e);
    } else {
        PathStep step(e, f.key);
        JsonCodec<M>::encode(m, obj.member(f.key), e);
    }
}
template <class T, class C, class M>
void encodeField(const T& v, JsonBuilder obj, Encoder& e, const DefaultedField<C, M>& f) {
    encodeField(v, obj, e, Field<C, M>{f.key, f.member});
}
template <class T, class C, class M>
void encodeField(const T& v, JsonBuilder obj, Encoder& e, const ComputedDefaultField<C, M>& f) {
    encodeField(v, obj, e, Field<C, M>{f.key, f.member});
}
template <class T, class C>
void encodeField(const T&, JsonBuilder, Encoder&, const UnknownFieldsSlot<C>&) {}  // written last

template <class T, class C, class M>
void decodeField(T& out, JsonView obj, Decoder& d, const Field<C, M>& f) {
    auto j = obj.find(f.key);
    if constexpr (IsOptional<M>::value) {
        if (!j || j->isNull()) {
            out.*(f.member) = std::nullopt;
            return;
        }
        PathStep step(d, f.key);
        out.*(f.member) = JsonCodec<typename IsOptional<M>::Inner>::decode(*j, d);
    } else {
        if (!j) d.keyNotFound(f.key);
        PathStep step(d, f.key);
        out.*(f.member) = JsonCodec<M>::decode(*j, d);
    }
}
template <class T, class C, class M>
void decodeField(T& out, JsonView obj, Decoder& d, const DefaultedField<C, M>& f) {
    auto j = obj.find(f.key);
    if (!j || j->isNull()) {
        out.*(f.member) = f.fallback;
        return;
    }
    decodeField(out, obj, d, Field<C, M>{f.key, f.member});
}
template <class T, class C, class M>
void decodeField(T& out, JsonView obj, Decoder& d, const ComputedDefaultField<C, M>& f) {
    auto j = obj.find(f.key);
    if (!j || j->isNull()) {
        PathStep step(d, f.key);
        out.*(f.member) = f.fallback(d);
        return;
    }
    decodeField(out, obj, d, Field<C, M>{f.key, f.member});
}
template <class T, class C>
void decodeField(T&, JsonView, Decoder&, const UnknownFieldsSlot<C>&) {}  // read last

template <class T, class C, class M>
bool fieldEqual(const T& a, const T& b, const Field<C, M>& f) { return a.*(f.member) == b.*(f.member); }
template <class T, class C, class M>
bool fieldEqual(const T& a, const T& b, const DefaultedField<C, M>& f) { return a.*(f.member) == b.*(f.member); }
template <class T, class C, class M>
bool fieldEqual(const T& a, const T& b, const ComputedDefaultField<C, M>& f) { return a.*(f.member) == b.*(f.member); }
template <class T, class C>
bool fieldEqual(const T& a, const T& b, const UnknownFieldsSlot<C>& f) { return a.*(f.member) == b.*(f.member); }

template <class T, class C, class M>
void keepUnknown(T&, JsonView, Decoder&, const Field<C, M>&) {}
template <class T, class C, class M>
void keepUnknown(T&, JsonView, Decoder&, const DefaultedField<C, M>&) {}
template <class T, class C, class M>
void keepUnknown(T&, JsonView, Decoder&, const ComputedDefaultField<C, M>&) {}
template <class T, class C>
void keepUnknown(T& out, JsonView obj, Decoder& d, const UnknownFieldsSlot<C>& f) {
    out.*(f.member) = decodeUnknownJSONFields(obj, recordKeys<T>(), d);
}
template <class T, class C, class M>
void writeUnknown(const T&, JsonBuilder, Encoder&, const Field<C, M>&) {}
template <class T, class C, class M>
void writeUnknown(const T&, JsonBuilder, Encoder&, const DefaultedField<C, M>&) {}
template <class T, class C, class M>
void writeUnknown(const T&, JsonBuilder, Encoder&, const ComputedDefaultField<C, M>&) {}
template <class T, class C>
void writeUnknown(const T& v, JsonBuilder obj, Encoder& e, const UnknownFieldsSlot<C>& f) {
    encodeUnknownJSONFields(v.*(f.member), obj, recordKeys<T>(), e);
}

// Writes the record's fields into an object that may already hold other keys (the flat "type"
// form of unions writes its discriminator beside them).
template <Record T>
void encodeRecordFields(const T& v, JsonBuilder obj, Encoder& e) {
    obj.makeObject();
    const auto fields = recordFields<T>();
    std::apply([&](const auto&... f) { (encodeField(v, obj, e, f), ...); }, fields);
    std::apply([&](const auto&... f) { (writeUnknown(v, obj, e, f), ...); }, fields);
}

template <Record T>
T decodeRecordFields(JsonView obj, Decoder& d) {
    if (obj.isNull()) d.valueNotFound(recordName<T>());
    if (!obj.isObject()) d.typeMismatch("Dictionary", obj);
    T out{};
    const auto fields = recordFields<T>();
    std::apply([&](const auto&... f) { (decodeField(out, obj, d, f), ...); }, fields);
    std::apply([&](const auto&... f) { (keepUnknown(out, obj, d, f), ...); }, fields);
    return out;
}

template <Record T>
struct JsonCodec<T> {
    static void encode(const T& v, JsonBuilder b, Encoder& e) { encodeRecordFields(v, b, e); }
    static T decode(JsonView j, Decoder& d) { return decodeRecordFields<T>(j, d); }
};

template <Record T>
bool recordEqual(const T& a, const T& b) {
    return std::apply([&](const auto&... f) { return (fieldEqual(a, b, f) && ...); }, recordFields<T>());
}

// Prints "TypeName{json}" (tests and debug logs).
template <class T>
std::ostream& printJson(std::ostream& os, std::string_view name, const T& v) {
    auto text = encodeJson(v);
    return os << name << (text ? *text : "<not encodable: " + text.error().description + ">");
}

}  // namespace zorv::wire

#define ZORV_RECORD_FIELD_(T, m) ::zorv::wire::field(#m, &T::m)

#define ZORV_RECORD_COMMON_(T)                                                                  \
    [[maybe_unused]] inline std::string_view zorvRecordName(const T*) { return #T; }           \
    [[maybe_unused]] inline bool operator==(const T& a, const T& b) {                          \
        return ::zorv::wire::recordEqual(a, b);                                                 \
    }                                                                                           \
    [[maybe_unused]] inline std::ostream& operator<<(std::ostream& os, const T& v) {           \
        return ::zorv::wire::printJson(os, #T, v);                                              \
    }

#define ZORV_RECORD(T, ...)                                                                     \
    [[maybe_unused]] inline auto zorvRecordFields(const T*) {                                   \
        return std::make_tuple(ZORV_PP_MAP_UD(ZORV_RECORD_FIELD_, T, __VA_ARGS__));             \
    }                                                                                           \
    ZORV_RECORD_COMMON_(T)

// A record with no fields (written as {}; any object reads as it).
#define ZORV_EMPTY_RECORD(T)                                                                    \
    [[maybe_unused]] inline auto zorvRecordFields(const T*) { return std::tuple<>(); }          \
    ZORV_RECORD_COMMON_(T)

#define ZORV_RECORD_FIELDS(T, ...)                                                              \
    [[maybe_unused]] inline auto zorvRecordFields(const T*) { return std::make_tuple(__VA_ARGS__); } \
    ZORV_RECORD_COMMON_(T)
