#include "ZorvShared/Wire/Json.hpp"

#include <cmath>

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

std::string JsonView::dump() const { return node(node_).dump(-1, ' ', false, json::error_handler_t::replace); }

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
std::string JsonTree::dump() const { return impl_->root.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace zorv::wire
