#include <unordered_set>

#include <gtest/gtest.h>

#include "ZorvShared/Wire/LosslessJSONValue.hpp"

namespace zorv {
namespace {

using V = LosslessJSONValue;

V parse(const char* text) {
    auto r = V::parse(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : V();
}

TEST(LosslessJSONValue, DecodesEachCaseByTheOrderOfAttempts) {
    struct Row {
        const char* json;
        V::Case kind;
    };
    const Row rows[] = {{"null", V::Case::null},       {"\"null\"", V::Case::string}, {"true", V::Case::boolean},
                        {"1", V::Case::number},        {"[]", V::Case::array},       {"{}", V::Case::object},
                        {"-0", V::Case::number},       {"1e300", V::Case::number}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(parse(row.json).kind(), row.kind);
    }
    EXPECT_EQ(parse("1"), parse("1.0"));
    EXPECT_EQ(parse("1"), parse("1e0"));
    EXPECT_NE(parse("true"), parse("1"));
    EXPECT_EQ(parse("9007199254740993").numberValue(), 9007199254740992.0);
    EXPECT_FALSE(V::parse("[1,").ok());
}

TEST(LosslessJSONValue, EqualityAndHashIgnoreObjectOrderAndSignOfZero) {
    V a = V::object({{"x", V::number(1)}, {"y", V::array({V::string("a"), V::null()})}});
    V::Object o;
    o.emplace("y", V::array({V::string("a"), V::null()}));
    o.emplace("x", V::number(1));
    V b = V::object(std::move(o));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(V::number(0.0), V::number(-0.0));
    EXPECT_EQ(V::number(0.0).hash(), V::number(-0.0).hash());
    EXPECT_NE(V::array({V::number(1), V::number(2)}), V::array({V::number(2), V::number(1)}));
    std::unordered_set<V> set{a, b, V::null(), V::boolean(false)};
    EXPECT_EQ(set.size(), 3u);
}

TEST(LosslessJSONValue, RoundTripsAndRefusesNonFiniteNumbers) {
    V v = parse(R"({"r":1,"tags":["a",null,true],"nested":{"deep":[[{}]]}})");
    auto text = v.jsonText();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(parse(text->c_str()), v);
    V bad = V::array({V::number(std::numeric_limits<double>::quiet_NaN())});
    auto r = bad.jsonText();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().codingPath.at(0).intValue, 0);
}

TEST(LosslessJSONCodingKey, TextAndIntegerForms) {
    auto t = LosslessJSONCodingKey::fromString("12");
    auto i = LosslessJSONCodingKey::fromInt(12);
    EXPECT_EQ(i.stringValue, "12");
    EXPECT_EQ(i.intValue, 12);
    EXPECT_FALSE(t.intValue.has_value());
    EXPECT_NE(t, i);
}

}  // namespace
}  // namespace zorv
