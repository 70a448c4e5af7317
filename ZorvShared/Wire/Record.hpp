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
// fieldOr gives the value used when the key is missing or null; unknownFields keeps every key that
// the record does not define (LosslessJSONValue) and writes them back.
//
// The macros go at namespace scope, in the namespace of the record (found by argument-dependent
// lookup), after the record is complete; nested records are named with their enclosing class.
//
// Optional extras, each declared next to the record:
//   ZORV_RECORD_HASH(T)           std::hash<T> over every field in list order; an absent optional
//                                 feeds a marker that no present value feeds, so T can key hashed
//                                 containers. recordHash(v) works for any record.
//   ZORV_SECRET_RECORD_FIELDS     like ZORV_RECORD_FIELDS, but operator<< names only the fields that
//                                 are present and counts the unknown ones: secrets never reach a
//                                 log line or a test failure message.
//   zorvRecordReadOrder(const T*) a constexpr std::array of field-list positions: the order in which
//                                 keys are read, and therefore which failure is reported first,
//                                 where it differs from the list order.
//   zorvRecordDidDecode(T&)       runs after a successful decode, to derive fields from others.

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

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
template <class T, class C>
void decodeField(T&, JsonView, Decoder&, const UnknownFieldsSlot<C>&) {}  // read last

template <class T, class C, class M>
bool fieldEqual(const T& a, const T& b, const Field<C, M>& f) { return a.*(f.member) == b.*(f.member); }
template <class T, class C, class M>
bool fieldEqual(const T& a, const T& b, const DefaultedField<C, M>& f) { return a.*(f.member) == b.*(f.member); }
template <class T, class C>
bool fieldEqual(const T& a, const T& b, const UnknownFieldsSlot<C>& f) { return a.*(f.member) == b.*(f.member); }

template <class T, class C, class M>
void keepUnknown(T&, JsonView, Decoder&, const Field<C, M>&) {}
template <class T, class C, class M>
void keepUnknown(T&, JsonView, Decoder&, const DefaultedField<C, M>&) {}
template <class T, class C>
void keepUnknown(T& out, JsonView obj, Decoder& d, const UnknownFieldsSlot<C>& f) {
    out.*(f.member) = decodeUnknownJSONFields(obj, recordKeys<T>(), d);
}
template <class T, class C, class M>
void writeUnknown(const T&, JsonBuilder, Encoder&, const Field<C, M>&) {}
template <class T, class C, class M>
void writeUnknown(const T&, JsonBuilder, Encoder&, const DefaultedField<C, M>&) {}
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

template <class T>
concept HasReadOrder = requires(const T* p) { zorvRecordReadOrder(p); };
template <class T>
concept HasDidDecode = requires(T& v) { zorvRecordDidDecode(v); };

template <Record T>
T decodeRecordFields(JsonView obj, Decoder& d) {
    if (obj.isNull()) d.valueNotFound(recordName<T>());
    if (!obj.isObject()) d.typeMismatch("Dictionary", obj);
    T out{};
    const auto fields = recordFields<T>();
    if constexpr (HasReadOrder<T>) {
        constexpr auto order = zorvRecordReadOrder(static_cast<const T*>(nullptr));
        static_assert(order.size() == std::tuple_size_v<decltype(fields)>, "read order must name every field once");
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (decodeField(out, obj, d, std::get<order[I]>(fields)), ...);
        }(std::make_index_sequence<order.size()>{});
    } else {
        std::apply([&](const auto&... f) { (decodeField(out, obj, d, f), ...); }, fields);
    }
    std::apply([&](const auto&... f) { (keepUnknown(out, obj, d, f), ...); }, fields);
    if constexpr (HasDidDecode<T>) zorvRecordDidDecode(out);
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

// ---- hashing ---------------------------------------------------------------------------------

inline void hashMix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct IsTimePoint : std::false_type {};
template <class C, class D>
struct IsTimePoint<std::chrono::time_point<C, D>> : std::true_type {};

template <Record T>
std::size_t recordHash(const T& v);

template <class M>
void hashValueInto(std::size_t& seed, const M& m) {
    if constexpr (IsOptional<M>::value) {
        // Absent feeds only the marker 0; present feeds 1 and then the value.
        hashMix(seed, m ? 1 : 0);
        if (m) hashValueInto(seed, *m);
    } else if constexpr (Record<M>) {
        hashMix(seed, recordHash(m));
    } else if constexpr (IsVector<M>::value) {
        hashMix(seed, m.size());
        for (const auto& e : m) hashValueInto(seed, e);
    } else if constexpr (IsStringMap<M>::value) {
        hashMix(seed, m.size());
        for (const auto& [k, e] : m) {
            hashValueInto(seed, k);
            hashValueInto(seed, e);
        }
    } else if constexpr (IsTimePoint<M>::value) {
        hashMix(seed, std::hash<typename M::rep>{}(m.time_since_epoch().count()));
    } else if constexpr (std::is_enum_v<M>) {
        hashMix(seed, std::hash<std::underlying_type_t<M>>{}(static_cast<std::underlying_type_t<M>>(m)));
    } else {
        hashMix(seed, std::hash<M>{}(m));
    }
}

template <class C, class M>
auto memberOf(const Field<C, M>& f) { return f.member; }
template <class C, class M>
auto memberOf(const DefaultedField<C, M>& f) { return f.member; }
template <class C>
auto memberOf(const UnknownFieldsSlot<C>& f) { return f.member; }

// Every field in list order, so that equal records (recordEqual) hash alike.
template <Record T>
std::size_t recordHash(const T& v) {
    std::size_t seed = 0;
    std::apply([&](const auto&... f) { (hashValueInto(seed, v.*(memberOf(f))), ...); }, recordFields<T>());
    return seed;
}

template <class T>
concept HashedRecord = Record<T> && requires(const T* p) { zorvRecordHashed(p); };

// ---- printing --------------------------------------------------------------------------------

// Prints "TypeName{json}" (tests and debug logs).
template <class T>
std::ostream& printJson(std::ostream& os, std::string_view name, const T& v) {
    auto text = encodeJson(v);
    return os << name << (text ? *text : "<not encodable: " + text.error().description + ">");
}

template <class T, class C, class M>
void printPresence(std::ostream& os, const T& v, const Field<C, M>& f, bool& first) {
    if constexpr (IsOptional<M>::value) {
        if (!(v.*(f.member))) return;
    }
    os << (first ? "" : ", ") << f.key;
    first = false;
}
template <class T, class C, class M>
void printPresence(std::ostream& os, const T& v, const DefaultedField<C, M>& f, bool& first) {
    printPresence(os, v, Field<C, M>{f.key, f.member}, first);
}
template <class T, class C>
void printPresence(std::ostream& os, const T& v, const UnknownFieldsSlot<C>& f, bool& first) {
    const auto count = (v.*(f.member)).size();
    if (count == 0) return;
    os << (first ? "" : ", ") << "+" << count << " unknown";
    first = false;
}

// Prints "TypeName{password, vncPassword, +1 unknown}": which fields are present, never a value.
template <Record T>
std::ostream& printPresentFields(std::ostream& os, std::string_view name, const T& v) {
    os << name << "{";
    bool first = true;
    std::apply([&](const auto&... f) { (printPresence(os, v, f, first), ...); }, recordFields<T>());
    return os << "}";
}

}  // namespace zorv::wire

template <zorv::wire::HashedRecord T>
struct std::hash<T> {
    std::size_t operator()(const T& v) const { return ::zorv::wire::recordHash(v); }
};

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

// Equality, fields and names as ZORV_RECORD_FIELDS; printing shows presence only.
#define ZORV_SECRET_RECORD_FIELDS(T, ...)                                                       \
    [[maybe_unused]] inline auto zorvRecordFields(const T*) { return std::make_tuple(__VA_ARGS__); } \
    [[maybe_unused]] inline std::string_view zorvRecordName(const T*) { return #T; }           \
    [[maybe_unused]] inline bool operator==(const T& a, const T& b) {                          \
        return ::zorv::wire::recordEqual(a, b);                                                 \
    }                                                                                           \
    [[maybe_unused]] inline std::ostream& operator<<(std::ostream& os, const T& v) {           \
        return ::zorv::wire::printPresentFields(os, #T, v);                                     \
    }

#define ZORV_RECORD_HASH(T) \
    [[maybe_unused]] constexpr bool zorvRecordHashed(const T*) { return true; }
