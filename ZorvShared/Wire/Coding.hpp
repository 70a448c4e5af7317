#pragma once
// The coding core of the wire records: errors with coding paths, the encoder and decoder contexts,
// and JsonCodec<T>, the one trait that says how a type is written and read.
//
// Every type of the wire is coded through JsonCodec: scalars, strings, arrays, string maps and
// optionals here; records (Record.hpp), string enumerations (Enum.hpp), unions (Union.hpp) and
// LosslessJSONValue in their own headers. Inside a decode, failures travel as a thrown DecodeError
// and are turned into a Result at the public entry points (decodeJson, encodeJson): no exception
// leaves this layer except through those Results.

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/Result.hpp"
#include "ZorvShared/Wire/Json.hpp"

namespace zorv {
class Clock;
}

namespace zorv::wire {

// One step of a coding path: an object key, or an array index.
struct CodingKey {
    std::string stringValue;
    std::optional<std::int64_t> intValue;

    static CodingKey key(std::string_view k) { return {std::string(k), std::nullopt}; }
    static CodingKey index(std::int64_t i) { return {"Index " + std::to_string(i), i}; }
    bool operator==(const CodingKey&) const = default;
};

struct DecodeError {
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
    Kind kind = Kind::dataCorrupted;
    std::vector<CodingKey> codingPath;
    std::string description;

    // "type mismatch at payload.x: Expected to decode Double but found a string instead."
    std::string message() const;
    // "payload.items[2].name"
    std::string pathText() const;
    bool operator==(const DecodeError&) const = default;
};

struct EncodeError {
    std::vector<CodingKey> codingPath;
    std::string description;
    std::string message() const;
    bool operator==(const EncodeError&) const = default;
};

std::string_view kindName(DecodeError::Kind kind);
std::ostream& operator<<(std::ostream& os, const DecodeError& e);
std::ostream& operator<<(std::ostream& os, const EncodeError& e);

// How date fields are written and read. The data channel and saved records use the platform default
// (seconds since 2001-01-01T00:00:00Z as a number); the signaling socket and the backend use ISO-8601.
enum class DateCoding { referenceDateSeconds, iso8601 };

struct CodingOptions {
    DateCoding dates = DateCoding::referenceDateSeconds;
    // The time a record reads as "now" when its format dates a missing field at decoding. Only
    // such records need it; decoding one of them without a clock fails rather than guess.
    const Clock* clock = nullptr;
};

using Date = std::chrono::system_clock::time_point;

// Keys of the coding path while a value is decoded or encoded. Keys are views into the field tables
// or the parsed document, both alive for the whole call.
class CodingContext {
public:
    explicit CodingContext(CodingOptions options) : options_(options) {}
    const CodingOptions& options() const { return options_; }

    void pushKey(std::string_view k) { path_.push_back({k, -1}); }
    void pushIndex(std::size_t i) { path_.push_back({{}, static_cast<std::int64_t>(i)}); }
    void pop() { path_.pop_back(); }
    std::vector<CodingKey> path() const;
    // Decoding the top-level value itself, under no key.
    bool atRoot() const { return path_.empty(); }

private:
    struct Step {
        std::string_view key;
        std::int64_t index;
    };
    CodingOptions options_;
    std::vector<Step> path_;
};

class Decoder : public CodingContext {
public:
    using CodingContext::CodingContext;
    [[noreturn]] void fail(DecodeError::Kind kind, std::string description) const;
    [[noreturn]] void typeMismatch(std::string_view expected, JsonView found) const;
    [[noreturn]] void valueNotFound(std::string_view expected) const;
    // With the key being looked for appended to the path, as a missing key reports it.
    [[noreturn]] void keyNotFound(std::string_view key) const;
    // The options' clock reading, or a failure when the options carry no clock.
    Date now() const;
};

class Encoder : public CodingContext {
public:
    using CodingContext::CodingContext;
    [[noreturn]] void fail(std::string description) const;
};

// Thrown inside the coding layer only.
struct DecodeFailure {
    DecodeError error;
};
struct EncodeFailure {
    EncodeError error;
};

// RAII step of the coding path.
class PathStep {
public:
    PathStep(CodingContext& c, std::string_view key) : c_(c) { c_.pushKey(key); }
    PathStep(CodingContext& c, std::size_t index) : c_(c) { c_.pushIndex(index); }
    ~PathStep() { c_.pop(); }
    PathStep(const PathStep&) = delete;
    PathStep& operator=(const PathStep&) = delete;

private:
    CodingContext& c_;
};

std::string_view jsonTypeName(JsonView v);

template <class T, class Enable = void>
struct JsonCodec;  // static void encode(const T&, JsonBuilder, Encoder&); static T decode(JsonView, Decoder&);

template <class T>
concept JsonCodable = requires(const T& v, JsonBuilder b, Encoder& e, JsonView j, Decoder& d) {
    JsonCodec<T>::encode(v, b, e);
    { JsonCodec<T>::decode(j, d) } -> std::same_as<T>;
};

// ---- scalars ---------------------------------------------------------------------------------

template <>
struct JsonCodec<bool> {
    static void encode(bool v, JsonBuilder b, Encoder&) { b.setBool(v); }
    static bool decode(JsonView j, Decoder& d) {
        if (j.isNull()) d.valueNotFound("Bool");
        if (!j.isBool()) d.typeMismatch("Bool", j);
        return j.boolValue();
    }
};

std::string integerTypeName(bool isSigned, int bits);

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static void encode(T v, JsonBuilder b, Encoder&) {
        if constexpr (std::is_signed_v<T>) b.setInt64(static_cast<std::int64_t>(v));
        else b.setUInt64(static_cast<std::uint64_t>(v));
    }
    static T decode(JsonView j, Decoder& d) {
        const std::string name = integerTypeName(std::is_signed_v<T>, sizeof(T) * 8);
        if (j.isNull()) d.valueNotFound(name);
        if (!j.isNumber()) d.typeMismatch(name, j);
        if (j.type() == JsonType::integer) {
            const std::int64_t v = j.int64Value();
            if constexpr (std::is_signed_v<T>) {
                if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) return static_cast<T>(v);
            } else {
                if (v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max()) return static_cast<T>(v);
            }
        } else if (j.type() == JsonType::unsignedInteger) {
            const std::uint64_t v = j.uint64Value();
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
        }
        d.fail(DecodeError::Kind::dataCorrupted,
               "Parsed JSON number <" + j.dump() + "> does not fit in " + name + ".");
    }
};

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static void encode(T v, JsonBuilder b, Encoder& e) {
        if (!b.setDouble(static_cast<double>(v)))
            e.fail("Unable to encode " + std::string(std::is_same_v<T, float> ? "Float" : "Double") + "." +
                   std::to_string(v) + " directly in JSON.");
    }
    static T decode(JsonView j, Decoder& d) {
        const char* name = std::is_same_v<T, float> ? "Float" : "Double";
        if (j.isNull()) d.valueNotFound(name);
        if (!j.isNumber()) d.typeMismatch(name, j);
        return static_cast<T>(j.doubleValue());
    }
};

template <>
struct JsonCodec<std::string> {
    static void encode(const std::string& v, JsonBuilder b, Encoder&) { b.setString(v); }
    static std::string decode(JsonView j, Decoder& d) {
        if (j.isNull()) d.valueNotFound("String");
        if (!j.isString()) d.typeMismatch("String", j);
        return std::string(j.stringValue());
    }
};

// Dates: seconds since 2001-01-01 by default, ISO-8601 text where the options say so.
template <>
struct JsonCodec<Date> {
    static void encode(const Date& v, JsonBuilder b, Encoder& e);
    static Date decode(JsonView j, Decoder& d);
};

// ---- containers ------------------------------------------------------------------------------

// Arrays: one element that does not decode fails the whole array, and with it the message.
template <class T>
struct JsonCodec<std::vector<T>> {
    static void encode(const std::vector<T>& v, JsonBuilder b, Encoder& e) {
        b.makeArray();
        for (std::size_t i = 0; i < v.size(); ++i) {
            PathStep step(e, i);
            JsonCodec<T>::encode(v[i], b.append(), e);
        }
    }
    static std::vector<T> decode(JsonView j, Decoder& d) {
        if (j.isNull()) d.valueNotFound("Array");
        if (!j.isArray()) d.typeMismatch("Array", j);
        std::vector<T> out;
        const std::size_t n = j.size();
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            PathStep step(d, i);
            out.push_back(JsonCodec<T>::decode(j.at(i), d));
        }
        return out;
    }
};

template <class T>
struct JsonCodec<std::map<std::string, T>> {
    static void encode(const std::map<std::string, T>& v, JsonBuilder b, Encoder& e) {
        b.makeObject();
        for (const auto& [k, val] : v) {
            PathStep step(e, k);
            JsonCodec<T>::encode(val, b.member(k), e);
        }
    }
    static std::map<std::string, T> decode(JsonView j, Decoder& d) {
        if (j.isNull()) d.valueNotFound("Dictionary");
        if (!j.isObject()) d.typeMismatch("Dictionary", j);
        std::map<std::string, T> out;
        j.forEachMember([&](std::string_view k, JsonView v) {
            PathStep step(d, k);
            out.emplace(std::string(k), JsonCodec<T>::decode(v, d));
        });
        return out;
    }
};

// An optional standing alone (an array element, a map value): null when absent.
template <class T>
struct JsonCodec<std::optional<T>> {
    static void encode(const std::optional<T>& v, JsonBuilder b, Encoder& e) {
        if (v) JsonCodec<T>::encode(*v, b, e);
        else b.setNull();
    }
    static std::optional<T> decode(JsonView j, Decoder& d) {
        if (j.isNull()) return std::nullopt;
        return JsonCodec<T>::decode(j, d);
    }
};

// ---- entry points ----------------------------------------------------------------------------

template <class T>
T decodeValue(JsonView j, Decoder& d) {
    return JsonCodec<T>::decode(j, d);
}

template <class T>
void encodeValue(const T& v, JsonBuilder b, Encoder& e) {
    JsonCodec<T>::encode(v, b, e);
}

DecodeError notJsonError(const JsonParseError& e);

// Decodes one value from UTF-8 JSON text.
template <class T>
Result<T, DecodeError> decodeJson(std::string_view text, CodingOptions options = {}) {
    JsonParseError parseError;
    auto doc = JsonDocument::parse(text, &parseError);
    if (!doc) return fail(notJsonError(parseError));
    Decoder d(options);
    try {
        return JsonCodec<T>::decode(doc->root(), d);
    } catch (DecodeFailure& f) {
        return fail(std::move(f.error));
    }
}

// Decodes one value from an already parsed document.
template <class T>
Result<T, DecodeError> decodeJson(JsonView root, CodingOptions options = {}) {
    Decoder d(options);
    try {
        return JsonCodec<T>::decode(root, d);
    } catch (DecodeFailure& f) {
        return fail(std::move(f.error));
    }
}

// Encodes one value to compact UTF-8 JSON text.
template <class T>
Result<std::string, EncodeError> encodeJson(const T& value, CodingOptions options = {}) {
    JsonTree tree;
    Encoder e(options);
    try {
        JsonCodec<T>::encode(value, tree.root(), e);
    } catch (EncodeFailure& f) {
        return fail(std::move(f.error));
    }
    return tree.dump();
}

}  // namespace zorv::wire
