#pragma once
// Extras of the record mechanism (Record.hpp) for records that need them, each declared next to
// the record, at namespace scope, after ZORV_RECORD_FIELDS:
//
//   ZORV_RECORD_HASH(T)             std::hash<T> over every field in list order; an absent optional
//                                   feeds a marker that no present value feeds, so T can key hashed
//                                   containers. recordHash(v) works for any record.
//   ZORV_SECRET_RECORD_FIELDS(T,…)  like ZORV_RECORD_FIELDS, but operator<< names only the fields
//                                   that are present and counts the unknown ones: a secret never
//                                   reaches a log line or a test failure message.
//   zorvRecordReadOrder(const T*)   a constexpr std::array of field-list positions: the order in
//                                   which keys are read, and so which failure is reported first,
//                                   where that differs from the list order.
//   zorvRecordDidDecode(T&)         runs after a successful decode, to derive fields from others.
//   forEachDate(v, f)               calls f(Date&) for every date in any record v, nested ones included.
//
// A record with a read order or a decode hook is coded by the more specialised JsonCodec below;
// include this header wherever such a record is declared.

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

#include "ZorvShared/Wire/Record.hpp"

namespace zorv::wire {

// ---- read order and decode hook --------------------------------------------------------------

template <class T>
concept HasReadOrder = requires(const T* p) { zorvRecordReadOrder(p); };
template <class T>
concept HasDidDecode = requires(T& v) { zorvRecordDidDecode(v); };

template <Record T>
    requires(HasReadOrder<T> || HasDidDecode<T>)
struct JsonCodec<T> {
    static void encode(const T& v, JsonBuilder b, Encoder& e) { encodeRecordFields(v, b, e); }
    static T decode(JsonView obj, Decoder& d) {
        if (obj.isNull()) d.valueNotFound(recordName<T>());
        if (!obj.isObject()) d.typeMismatch("Dictionary", obj);
        T out{};
        const auto fields = recordFields<T>();
        if constexpr (HasReadOrder<T>) {
            constexpr auto order = zorvRecordReadOrder(static_cast<const T*>(nullptr));
            static_assert(order.size() == std::tuple_size_v<decltype(fields)>,
                          "a read order names every field once");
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
};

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
template <class C, class M>
auto memberOf(const ComputedDefaultField<C, M>& f) { return f.member; }
template <class C>
auto memberOf(const UnknownFieldsSlot<C>& f) { return f.member; }

// Every field in list order, so that equal records (recordEqual) hash alike.
template <Record T>
std::size_t recordHash(const T& v) {
    std::size_t seed = 0;
    std::apply([&](const auto&... f) { (hashValueInto(seed, v.*(memberOf(f))), ...); }, recordFields<T>());
    return seed;
}

// ---- dates -----------------------------------------------------------------------------------

// Calls f with every date in the value, as a reference it may change: the fields of a record and
// of the records in it, present optionals, list elements and map values. Keys a record does not
// define are kept as JSON text and are not visited.
template <class M, class F>
void forEachDate(M& m, F& f) {
    if constexpr (std::is_same_v<M, Date>) {
        f(m);
    } else if constexpr (IsOptional<M>::value) {
        if (m) forEachDate(*m, f);
    } else if constexpr (Record<M>) {
        std::apply([&](const auto&... field) { (forEachDate(m.*(memberOf(field)), f), ...); }, recordFields<M>());
    } else if constexpr (IsVector<M>::value) {
        for (auto& e : m) forEachDate(e, f);
    } else if constexpr (IsStringMap<M>::value) {
        for (auto& [k, e] : m) forEachDate(e, f);
    }
}

template <class T>
concept HashedRecord = Record<T> && requires(const T* p) { zorvRecordHashed(p); };

// ---- printing without values -----------------------------------------------------------------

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
template <class T, class C, class M>
void printPresence(std::ostream& os, const T& v, const ComputedDefaultField<C, M>& f, bool& first) {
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

#define ZORV_RECORD_HASH(T) \
    [[maybe_unused]] constexpr bool zorvRecordHashed(const T*) { return true; }

#define ZORV_SECRET_RECORD_FIELDS(T, ...)                                                       \
    [[maybe_unused]] inline auto zorvRecordFields(const T*) { return std::make_tuple(__VA_ARGS__); } \
    [[maybe_unused]] inline std::string_view zorvRecordName(const T*) { return #T; }           \
    [[maybe_unused]] inline bool operator==(const T& a, const T& b) {                          \
        return ::zorv::wire::recordEqual(a, b);                                                 \
    }                                                                                           \
    [[maybe_unused]] inline std::ostream& operator<<(std::ostream& os, const T& v) {           \
        return ::zorv::wire::printPresentFields(os, #T, v);                                     \
    }
