#include "ZorvShared/Wire/Coding.hpp"

#include <cmath>

#include "Platform/Clock.hpp"
#include "Platform/Encoding.hpp"

namespace zorv::wire {

namespace {
// Seconds from 1970-01-01 to 2001-01-01, the platform's reference date.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

std::string joinPath(const std::vector<CodingKey>& path) {
    std::string out;
    for (const auto& k : path) {
        if (k.intValue) {
            out += "[" + std::to_string(*k.intValue) + "]";
        } else {
            if (!out.empty()) out += '.';
            out += k.stringValue;
        }
    }
    return out;
}
}  // namespace

std::string_view kindName(DecodeError::Kind kind) {
    switch (kind) {
        case DecodeError::Kind::keyNotFound: return "key not found";
        case DecodeError::Kind::valueNotFound: return "value not found";
        case DecodeError::Kind::typeMismatch: return "type mismatch";
        case DecodeError::Kind::dataCorrupted: return "data corrupted";
    }
    return "?";
}

std::string DecodeError::pathText() const { return joinPath(codingPath); }

std::string DecodeError::message() const {
    std::string out(kindName(kind));
    if (!codingPath.empty()) out += " at " + pathText();
    return out + ": " + description;
}

std::string EncodeError::message() const {
    std::string out = "invalid value";
    if (!codingPath.empty()) out += " at " + joinPath(codingPath);
    return out + ": " + description;
}

std::ostream& operator<<(std::ostream& os, const DecodeError& e) { return os << e.message(); }
std::ostream& operator<<(std::ostream& os, const EncodeError& e) { return os << e.message(); }

std::vector<CodingKey> CodingContext::path() const {
    std::vector<CodingKey> out;
    out.reserve(path_.size());
    for (const auto& s : path_) out.push_back(s.index >= 0 ? CodingKey::index(s.index) : CodingKey::key(s.key));
    return out;
}

void Decoder::fail(DecodeError::Kind kind, std::string description) const {
    throw DecodeFailure{DecodeError{kind, path(), std::move(description)}};
}

std::string_view jsonTypeName(JsonView v) {
    switch (v.type()) {
        case JsonType::null: return "null";
        case JsonType::boolean: return "bool";
        case JsonType::integer:
        case JsonType::unsignedInteger:
        case JsonType::floating: return "number";
        case JsonType::string: return "string";
        case JsonType::array: return "array";
        case JsonType::object: return "dictionary";
    }
    return "value";
}

void Decoder::typeMismatch(std::string_view expected, JsonView found) const {
    fail(DecodeError::Kind::typeMismatch,
         "Expected to decode " + std::string(expected) + " but found " +
             (found.isArray() ? std::string("an ") : std::string("a ")) + std::string(jsonTypeName(found)) +
             " instead.");
}

void Decoder::valueNotFound(std::string_view expected) const {
    fail(DecodeError::Kind::valueNotFound, "Expected " + std::string(expected) + " value but found null instead.");
}

void Decoder::keyNotFound(std::string_view key) const {
    auto p = path();
    p.push_back(CodingKey::key(key));
    throw DecodeFailure{
        DecodeError{DecodeError::Kind::keyNotFound, std::move(p), "No value associated with key \"" + std::string(key) + "\"."}};
}

void Encoder::fail(std::string description) const { throw EncodeFailure{EncodeError{path(), std::move(description)}}; }

std::string integerTypeName(bool isSigned, int bits) {
    if (isSigned) return bits == 64 ? "Int" : "Int" + std::to_string(bits);
    return "UInt" + std::to_string(bits);
}

DecodeError notJsonError(const JsonParseError& e) {
    return DecodeError{DecodeError::Kind::dataCorrupted, {}, e.description};
}

Date Decoder::now() const {
    if (!options().clock) fail(DecodeError::Kind::dataCorrupted, "No clock to date a missing value.");
    return options().clock->wall();
}

void JsonCodec<Date>::encode(const Date& v, JsonBuilder b, Encoder& e) {
    if (e.options().dates == DateCoding::iso8601) {
        b.setString(formatISO8601(v));
        return;
    }
    const double unixSeconds = std::chrono::duration<double>(v.time_since_epoch()).count();
    if (!b.setDouble(unixSeconds - kReferenceDateUnixSeconds)) e.fail("Unable to encode a date that is not finite.");
}

Date JsonCodec<Date>::decode(JsonView j, Decoder& d) {
    if (d.options().dates == DateCoding::iso8601) {
        if (j.isString()) {
            if (auto t = parseISO8601(j.stringValue())) return *t;
        } else if (j.isNull()) {
            d.valueNotFound("String");
        }
        d.fail(DecodeError::Kind::dataCorrupted, "Expected ISO-8601 date string.");
    }
    if (j.isNull()) d.valueNotFound("Double");
    if (!j.isNumber()) d.typeMismatch("Double", j);
    const double unixSeconds = j.doubleValue() + kReferenceDateUnixSeconds;
    // Outside what a time_point holds (about ±292 years of nanoseconds) is not a date we can represent.
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 9.0e9)
        d.fail(DecodeError::Kind::dataCorrupted, "Date is out of range.");
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(unixSeconds)));
}

}  // namespace zorv::wire
