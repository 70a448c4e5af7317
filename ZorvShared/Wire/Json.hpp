#pragma once
// A small, opaque door onto parsed JSON for the record mechanism. The parser and the tree behind
// it stay in Json.cpp so that no widely included header pulls in a JSON library.
//
// JsonDocument owns a parsed tree; JsonView reads one value of it (valid while the document lives).
// JsonTree owns a tree being built; JsonBuilder writes one value of it.
//
// Integers keep their exact 64-bit value (signed or unsigned); they are never read through a double.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::wire {

enum class JsonType { null, boolean, integer, unsignedInteger, floating, string, array, object };

class JsonView {
public:
    JsonType type() const;
    bool isNull() const { return type() == JsonType::null; }
    bool isBool() const { return type() == JsonType::boolean; }
    bool isString() const { return type() == JsonType::string; }
    bool isArray() const { return type() == JsonType::array; }
    bool isObject() const { return type() == JsonType::object; }
    bool isNumber() const;
    // An integer literal (no fraction, no exponent) that the parser kept exactly.
    bool isIntegerNumber() const { return type() == JsonType::integer || type() == JsonType::unsignedInteger; }

    // Preconditions: the matching type.
    bool boolValue() const;
    std::string_view stringValue() const;
    std::int64_t int64Value() const;    // type integer
    std::uint64_t uint64Value() const;  // type unsignedInteger (non-negative literal)
    double doubleValue() const;         // any number

    // Objects.
    std::optional<JsonView> find(std::string_view key) const;
    std::size_t size() const;  // objects and arrays
    template <class F>
    void forEachMember(F&& f) const {
        forEachMemberImpl(
            [](void* ctx, std::string_view key, JsonView v) { (*static_cast<F*>(ctx))(key, v); }, &f);
    }
    // Arrays.
    JsonView at(std::size_t index) const;

    // Compact JSON text of this value.
    std::string dump() const;

private:
    friend class JsonDocument;
    friend class JsonBuilder;
    explicit JsonView(const void* node) : node_(node) {}
    void forEachMemberImpl(void (*fn)(void*, std::string_view, JsonView), void* ctx) const;
    const void* node_;
};

struct JsonParseError {
    std::string description;
};

class JsonDocument {
public:
    // Maximum nesting of arrays and objects accepted from outside input.
    static constexpr int kMaxDepth = 256;

    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    // Parses UTF-8 JSON text. Fails on invalid JSON, invalid UTF-8 and nesting deeper than kMaxDepth.
    static std::optional<JsonDocument> parse(std::string_view text, JsonParseError* error = nullptr);
    JsonView root() const;

private:
    JsonDocument();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class JsonBuilder {
public:
    void setNull();
    void setBool(bool v);
    void setInt64(std::int64_t v);
    void setUInt64(std::uint64_t v);
    // Returns false (and writes nothing) for NaN and infinities, which JSON cannot hold.
    [[nodiscard]] bool setDouble(double v);
    void setString(std::string_view v);
    void makeObject();
    void makeArray();
    // Turns the value into an object if it is null and returns the builder of the member.
    JsonBuilder member(std::string_view key);
    bool hasMember(std::string_view key) const;
    // Turns the value into an array if it is null and returns the builder of a new last element.
    // Finish writing an element before appending the next: earlier element builders may move.
    JsonBuilder append();
    // Copies a parsed value in.
    void setView(JsonView v);

private:
    friend class JsonTree;
    explicit JsonBuilder(void* node) : node_(node) {}
    void* node_;
};

class JsonTree {
public:
    JsonTree();
    ~JsonTree();
    JsonTree(JsonTree&&) noexcept;
    JsonBuilder root();
    // Compact UTF-8 JSON text.
    std::string dump() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::wire
