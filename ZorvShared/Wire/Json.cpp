#include "ZorvShared/Wire/Json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

namespace zorv::wire {

using nlohmann::json;

namespace {
const json& node(const void* p) { return *static_cast<const json*>(p); }
json& mnode(void* p) { return *static_cast<json*>(p); }

// Nesting depth of JSON text, counted without parsing (strings are skipped). The tree and our own
// decoders recurse, so hostile input must not nest without bound.
bool depthWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}
// Compact JSON text, byte for byte what the library's dump(-1, ' ', false, replace) writes, but
// with strings of plain ASCII (base64 file and clipboard chunks, ids, keys) copied in runs: the
// library escapes every character through a UTF-8 decoder, which made a base64 chunk's JSON cost
// more than reading, hashing and encoding it. Text with bytes past ASCII is still written by the
// library, and numbers through its own formatting.
void appendLibraryText(const json& value, std::string& out) { out += value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Eight bytes at a time: whether none needs escaping or lies past ASCII. Bytes below n (n <= 128)
// are found with the usual word trick, which holds once no byte has its high bit set.
bool plainWord(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const auto anyBelow = [&](std::uint64_t v, std::uint64_t n) { return ((v - kOnes * n) & ~v & kHigh) != 0; };
    return (w & kHigh) == 0 && !anyBelow(w, 0x20) && !anyBelow(w ^ (kOnes * '"'), 1) && !anyBelow(w ^ (kOnes * '\\'), 1);
}

void appendString(const std::string& text, std::string& out) {
    std::size_t plain = 0;
    for (std::uint64_t w; plain + 8 <= text.size(); plain += 8) {
        std::memcpy(&w, text.data() + plain, 8);
        if (!plainWord(w)) break;
    }
    for (std::size_t i = plain; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return appendLibraryText(json(text), out);
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = plain; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text, run, std::string::npos);
    out.push_back('"');
}

template <class Integer>
void appendInteger(Integer value, std::string& out) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

void appendCompact(const json& value, std::string& out) {
    switch (value.type()) {
        case json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                appendString(key, out);
                out.push_back(':');
                appendCompact(member, out);
            }
            out.push_back('}');
            return;
        }
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                appendCompact(element, out);
            }
            out.push_back(']');
            return;
        }
        case json::value_t::string: return appendString(value.get_ref<const std::string&>(), out);
        case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case json::value_t::null: out += "null"; return;
        case json::value_t::number_integer: return appendInteger(value.get<std::int64_t>(), out);
        case json::value_t::number_unsigned: return appendInteger(value.get<std::uint64_t>(), out);
        case json::value_t::number_float: {
            // The library's own shortest form; a number that is not finite is null, as it writes it.
            const double number = value.get<double>();
            if (!std::isfinite(number)) {
                out += "null";
                return;
            }
            char buf[64];
            const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, number);
            out.append(buf, static_cast<std::size_t>(end - buf));
            return;
        }
        default: return appendLibraryText(value, out);  // binary: never built here
    }
}

std::string compactText(const json& value) {
    std::string out;
    appendCompact(value, out);
    return out;
}
}  // namespace

JsonType JsonView::type() const {
    switch (node(node_).type()) {
        case json::value_t::null: return JsonType::null;
        case json::value_t::boolean: return JsonType::boolean;
        case json::value_t::number_integer: return JsonType::integer;
        case json::value_t::number_unsigned: return JsonType::unsignedInteger;
        case json::value_t::number_float: return JsonType::floating;
        case json::value_t::string: return JsonType::string;
        case json::value_t::array: return JsonType::array;
        case json::value_t::object: return JsonType::object;
        default: return JsonType::null;  // binary and discarded never come out of the parser
    }
}

bool JsonView::isNumber() const { return node(node_).is_number(); }
bool JsonView::boolValue() const { return node(node_).get<bool>(); }
std::string_view JsonView::stringValue() const { return node(node_).get_ref<const std::string&>(); }
std::int64_t JsonView::int64Value() const { return node(node_).get<std::int64_t>(); }
std::uint64_t JsonView::uint64Value() const { return node(node_).get<std::uint64_t>(); }
double JsonView::doubleValue() const { return node(node_).get<double>(); }

std::optional<JsonView> JsonView::find(std::string_view key) const {
    const json& n = node(node_);
    if (!n.is_object()) return std::nullopt;
    auto it = n.find(key);
    if (it == n.end()) return std::nullopt;
    return JsonView(&*it);
}

std::size_t JsonView::size() const { return node(node_).size(); }
JsonView JsonView::at(std::size_t index) const { return JsonView(&node(node_)[index]); }

void JsonView::forEachMemberImpl(void (*fn)(void*, std::string_view, JsonView), void* ctx) const {
    const json& n = node(node_);
    if (!n.is_object()) return;
    for (auto it = n.begin(); it != n.end(); ++it) fn(ctx, it.key(), JsonView(&it.value()));
}

std::string JsonView::dump() const { return compactText(node(node_)); }

struct JsonDocument::Impl {
    json root;
};

JsonDocument::JsonDocument() : impl_(std::make_unique<Impl>()) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

std::optional<JsonDocument> JsonDocument::parse(std::string_view text, JsonParseError* error) {
    if (!depthWithin(text, kMaxDepth)) {
        if (error) error->description = "The JSON nests deeper than " + std::to_string(kMaxDepth) + " levels.";
        return std::nullopt;
    }
    JsonDocument doc;
    try {
        doc.impl_->root = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        if (error) error->description = std::string("The given data was not valid JSON. ") + e.what();
        return std::nullopt;
    }
    return doc;
}

JsonView JsonDocument::root() const { return JsonView(&impl_->root); }

void JsonBuilder::setNull() { mnode(node_) = nullptr; }
void JsonBuilder::setBool(bool v) { mnode(node_) = v; }
void JsonBuilder::setInt64(std::int64_t v) { mnode(node_) = v; }
void JsonBuilder::setUInt64(std::uint64_t v) { mnode(node_) = v; }
bool JsonBuilder::setDouble(double v) {
    if (!std::isfinite(v)) return false;
    mnode(node_) = v;
    return true;
}
void JsonBuilder::setString(std::string_view v) { mnode(node_) = std::string(v); }
void JsonBuilder::makeObject() {
    if (!mnode(node_).is_object()) mnode(node_) = json::object();
}
void JsonBuilder::makeArray() {
    if (!mnode(node_).is_array()) mnode(node_) = json::array();
}
JsonBuilder JsonBuilder::member(std::string_view key) {
    makeObject();
    return JsonBuilder(&mnode(node_)[std::string(key)]);
}
bool JsonBuilder::hasMember(std::string_view key) const {
    const json& n = mnode(node_);
    return n.is_object() && n.find(key) != n.end();
}
JsonBuilder JsonBuilder::append() {
    makeArray();
    mnode(node_).push_back(nullptr);
    return JsonBuilder(&mnode(node_).back());
}
void JsonBuilder::setView(JsonView v) { mnode(node_) = node(v.node_); }

struct JsonTree::Impl {
    json root;
};
JsonTree::JsonTree() : impl_(std::make_unique<Impl>()) {}
JsonTree::~JsonTree() = default;
JsonTree::JsonTree(JsonTree&&) noexcept = default;
JsonBuilder JsonTree::root() { return JsonBuilder(&impl_->root); }
std::string JsonTree::dump() const { return compactText(impl_->root); }

}  // namespace zorv::wire
