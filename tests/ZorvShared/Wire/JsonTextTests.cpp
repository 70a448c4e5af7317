// The compact JSON text the wire writes must be the parser library's own text, byte for byte:
// peers and stored files were written with it.

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ZorvShared/Wire/Json.hpp"

namespace zorv::wire {
namespace {

using nlohmann::json;

void copyInto(const json& value, JsonBuilder b) {
    switch (value.type()) {
        case json::value_t::object:
            b.makeObject();
            for (const auto& [key, member] : value.items()) copyInto(member, b.member(key));
            break;
        case json::value_t::array:
            b.makeArray();
            for (const auto& element : value) copyInto(element, b.append());
            break;
        case json::value_t::string: b.setString(value.get_ref<const std::string&>()); break;
        case json::value_t::boolean: b.setBool(value.get<bool>()); break;
        case json::value_t::number_integer: b.setInt64(value.get<std::int64_t>()); break;
        case json::value_t::number_unsigned: b.setUInt64(value.get<std::uint64_t>()); break;
        case json::value_t::number_float: ASSERT_TRUE(b.setDouble(value.get<double>())); break;
        default: b.setNull();
    }
}

std::string ours(const json& value) {
    JsonTree tree;
    copyInto(value, tree.root());
    return tree.dump();
}

std::string library(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

TEST(JsonText, CompactTextIsTheLibrarysOwn) {
    std::string everyAscii;
    for (int c = 0; c < 0x80; ++c) everyAscii.push_back(static_cast<char>(c));
    const std::vector<json> cases = {
        json::object(),
        json::array(),
        json(nullptr),
        json{{"data", std::string(40000, 'A') + "+/="}, {"eof", true}, {"offset", 16000}},
        json(everyAscii),
        json("quote \" backslash \\ slash / del \x7f"),
        json("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),             // UTF-8
        json("bad \xff byte, cut \xc3"),                                  // not UTF-8: replaced
        json{{"k\"\n\xc3\xa9", json::array({1, -1, 0.5, 1e300, -0.0, 3.0, 0.1})}},
        json::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                     std::numeric_limits<std::uint64_t>::max(), false, nullptr, json::object(), json::array()}),
    };
    for (const auto& value : cases) {
        const auto expected = library(value);
        SCOPED_TRACE(expected.substr(0, 80));
        EXPECT_EQ(ours(value), expected);
    }
}

TEST(JsonText, RandomTreesOfRandomBytesMatchTheLibrary) {
    std::mt19937 random(20261214);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto text = [&] {
        std::string s(static_cast<std::size_t>(pick(24)), '\0');
        // Mostly ASCII, now and then a byte past it (valid UTF-8 or not).
        for (auto& c : s) c = static_cast<char>(pick(10) == 0 ? 0x80 + pick(0x80) : pick(0x80));
        return s;
    };
    std::function<json(int)> make = [&](int depth) -> json {
        switch (depth > 3 ? 2 + pick(5) : pick(7)) {
            case 0: {
                json o = json::object();
                for (int i = pick(4); i > 0; --i) o[text()] = make(depth + 1);
                return o;
            }
            case 1: {
                json a = json::array();
                for (int i = pick(4); i > 0; --i) a.push_back(make(depth + 1));
                return a;
            }
            case 2: return json(text());
            case 3: return json(static_cast<std::int64_t>(random()) - static_cast<std::int64_t>(random()) * 4096);
            case 4: return json(static_cast<double>(random()) / (1 + pick(1000)));
            case 5: return json(pick(2) == 0);
            default: return json(nullptr);
        }
    };
    for (int i = 0; i < 500; ++i) {
        const json value = make(0);
        const auto expected = library(value);
        ASSERT_EQ(ours(value), expected) << "tree " << i;
    }
}

}  // namespace
}  // namespace zorv::wire
