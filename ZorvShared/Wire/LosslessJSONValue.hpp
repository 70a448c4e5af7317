#pragma once
// LosslessJSONValue: one arbitrary JSON value, kept so that saved records survive being read and
// written back by a version that does not know all of their keys (see Record.hpp, unknownFields).
//
// Equality: same case and equal contents; numbers compare numerically (0 == -0), objects as maps.
// The hash feeds the case's position and then the contents, so equal values hash alike.
// Every JSON number becomes a double: integers beyond 2^53 are held as the nearest double.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ZorvShared/Wire/Coding.hpp"

namespace zorv {

class LosslessJSONValue {
public:
    enum class Case { null = 0, boolean = 1, number = 2, string = 3, array = 4, object = 5 };
    using Array = std::vector<LosslessJSONValue>;
    using Object = std::map<std::string, LosslessJSONValue>;

    LosslessJSONValue() = default;  // null
    static LosslessJSONValue null() { return {}; }
    static LosslessJSONValue boolean(bool b) { return LosslessJSONValue(Storage(std::in_place_index<1>, b)); }
    static LosslessJSONValue number(double n) { return LosslessJSONValue(Storage(std::in_place_index<2>, n)); }
    static LosslessJSONValue string(std::string s) { return LosslessJSONValue(Storage(std::in_place_index<3>, std::move(s))); }
    static LosslessJSONValue array(Array a) { return LosslessJSONValue(Storage(std::in_place_index<4>, std::move(a))); }
    static LosslessJSONValue object(Object o) { return LosslessJSONValue(Storage(std::in_place_index<5>, std::move(o))); }

    Case kind() const { return static_cast<Case>(v_.index()); }
    bool isNull() const { return kind() == Case::null; }
    // Preconditions: the matching case.
    bool boolValue() const { return std::get<1>(v_); }
    double numberValue() const { return std::get<2>(v_); }
    const std::string& stringValue() const { return std::get<3>(v_); }
    const Array& arrayValue() const { return std::get<4>(v_); }
    const Object& objectValue() const { return std::get<5>(v_); }

    bool operator==(const LosslessJSONValue& o) const;
    std::size_t hash() const;

    // Reads any JSON value by the order of attempts: array, object, null, bool, number, string.
    static LosslessJSONValue fromJson(wire::JsonView v, wire::Decoder& d);
    void toJson(wire::JsonBuilder b, wire::Encoder& e) const;
    // Compact JSON text; a non-finite number fails.
    Result<std::string, wire::EncodeError> jsonText() const;
    static Result<LosslessJSONValue, wire::DecodeError> parse(std::string_view text);

private:
    using Storage = std::variant<std::monostate, bool, double, std::string, Array, Object>;
    explicit LosslessJSONValue(Storage s) : v_(std::move(s)) {}
    Storage v_;
};

std::ostream& operator<<(std::ostream& os, const LosslessJSONValue& v);

// The key of one entry of an arbitrary JSON object.
struct LosslessJSONCodingKey {
    std::string stringValue;
    std::optional<std::int64_t> intValue;

    static LosslessJSONCodingKey fromString(std::string text) { return {std::move(text), std::nullopt}; }
    static LosslessJSONCodingKey fromInt(std::int64_t i) { return {std::to_string(i), i}; }
    bool operator==(const LosslessJSONCodingKey&) const = default;
};

using UnknownJSONFields = std::map<std::string, LosslessJSONValue>;
using KeySet = std::set<std::string, std::less<>>;

// Every key of the object except the excluded ones (a record's own keys), with its value.
// A value that is not an object fails with a type mismatch.
UnknownJSONFields decodeUnknownJSONFields(wire::JsonView object, const KeySet& excluded, wire::Decoder& d);
// Writes every kept field whose key is not excluded into the object; nothing when the map is empty.
void encodeUnknownJSONFields(const UnknownJSONFields& fields, wire::JsonBuilder object, const KeySet& excluded,
                             wire::Encoder& e);

namespace wire {
template <>
struct JsonCodec<LosslessJSONValue> {
    static void encode(const LosslessJSONValue& v, JsonBuilder b, Encoder& e) { v.toJson(b, e); }
    static LosslessJSONValue decode(JsonView j, Decoder& d) { return LosslessJSONValue::fromJson(j, d); }
};
}  // namespace wire

}  // namespace zorv

template <>
struct std::hash<zorv::LosslessJSONValue> {
    std::size_t operator()(const zorv::LosslessJSONValue& v) const noexcept { return v.hash(); }
};
template <>
struct std::hash<zorv::LosslessJSONCodingKey> {
    std::size_t operator()(const zorv::LosslessJSONCodingKey& k) const noexcept {
        return std::hash<std::string>{}(k.stringValue) * 31 + (k.intValue ? std::hash<std::int64_t>{}(*k.intValue) + 1 : 0);
    }
};
