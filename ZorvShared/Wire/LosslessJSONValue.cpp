#include "ZorvShared/Wire/LosslessJSONValue.hpp"

#include <cmath>
#include <functional>

namespace zorv {

using namespace wire;

bool LosslessJSONValue::operator==(const LosslessJSONValue& o) const {
    if (v_.index() != o.v_.index()) return false;
    switch (kind()) {
        case Case::null: return true;
        case Case::boolean: return boolValue() == o.boolValue();
        case Case::number: return numberValue() == o.numberValue();  // 0 == -0, NaN never equal
        case Case::string: return stringValue() == o.stringValue();
        case Case::array: return arrayValue() == o.arrayValue();
        case Case::object: return objectValue() == o.objectValue();
    }
    return false;
}

namespace {
void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }
}  // namespace

std::size_t LosslessJSONValue::hash() const {
    std::size_t h = 0;
    mix(h, v_.index());
    switch (kind()) {
        case Case::null: break;
        case Case::boolean: mix(h, boolValue() ? 1 : 0); break;
        case Case::number: {
            double n = numberValue();
            if (n == 0) n = 0;  // -0 hashes as 0
            mix(h, std::hash<double>{}(n));
            break;
        }
        case Case::string: mix(h, std::hash<std::string>{}(stringValue())); break;
        case Case::array:
            for (const auto& e : arrayValue()) mix(h, e.hash());
            break;
        case Case::object:
            // std::map iterates in key order, so equal objects hash alike whatever their build order.
            for (const auto& [k, v] : objectValue()) {
                mix(h, std::hash<std::string>{}(k));
                mix(h, v.hash());
            }
            break;
    }
    return h;
}

LosslessJSONValue LosslessJSONValue::fromJson(JsonView v, Decoder& d) {
    switch (v.type()) {
        case JsonType::array: {
            Array a;
            a.reserve(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                PathStep step(d, i);
                a.push_back(fromJson(v.at(i), d));
            }
            return array(std::move(a));
        }
        case JsonType::object: {
            Object o;
            v.forEachMember([&](std::string_view k, JsonView val) {
                PathStep step(d, k);
                o.insert_or_assign(std::string(k), fromJson(val, d));
            });
            return object(std::move(o));
        }
        case JsonType::null: return null();
        case JsonType::boolean: return boolean(v.boolValue());
        case JsonType::integer:
        case JsonType::unsignedInteger:
        case JsonType::floating: return number(v.doubleValue());
        case JsonType::string: return string(std::string(v.stringValue()));
    }
    d.typeMismatch("String", v);
}

void LosslessJSONValue::toJson(JsonBuilder b, Encoder& e) const {
    switch (kind()) {
        case Case::null: b.setNull(); return;
        case Case::boolean: b.setBool(boolValue()); return;
        case Case::number: JsonCodec<double>::encode(numberValue(), b, e); return;
        case Case::string: b.setString(stringValue()); return;
        case Case::array: {
            b.makeArray();
            const auto& a = arrayValue();
            for (std::size_t i = 0; i < a.size(); ++i) {
                PathStep step(e, i);
                a[i].toJson(b.append(), e);
            }
            return;
        }
        case Case::object:
            b.makeObject();
            for (const auto& [k, v] : objectValue()) {
                PathStep step(e, k);
                v.toJson(b.member(k), e);
            }
            return;
    }
}

Result<std::string, EncodeError> LosslessJSONValue::jsonText() const { return encodeJson(*this); }

Result<LosslessJSONValue, DecodeError> LosslessJSONValue::parse(std::string_view text) {
    return decodeJson<LosslessJSONValue>(text);
}

std::ostream& operator<<(std::ostream& os, const LosslessJSONValue& v) {
    auto text = v.jsonText();
    return os << (text ? *text : std::string("<non-finite number>"));
}

UnknownJSONFields decodeUnknownJSONFields(JsonView object, const KeySet& excluded, Decoder& d) {
    if (!object.isObject()) d.typeMismatch("Dictionary", object);
    UnknownJSONFields out;
    object.forEachMember([&](std::string_view k, JsonView v) {
        if (excluded.find(k) != excluded.end()) return;
        PathStep step(d, k);
        out.insert_or_assign(std::string(k), LosslessJSONValue::fromJson(v, d));
    });
    return out;
}

void encodeUnknownJSONFields(const UnknownJSONFields& fields, JsonBuilder object, const KeySet& excluded,
                             Encoder& e) {
    if (fields.empty()) return;
    object.makeObject();
    for (const auto& [k, v] : fields) {
        if (excluded.find(k) != excluded.end()) continue;
        PathStep step(e, k);
        v.toJson(object.member(k), e);
    }
}

}  // namespace zorv
