#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/Union.hpp"
#include "ZorvShared/Wire/ZorvProtocol.hpp"

namespace zorv::testrecords {

enum class Tone { calm, loud };
ZORV_ENUM(Tone, calm, loud)

enum class Channel { stable, qa };
ZORV_ENUM_RAW(Channel, (stable, "stable-channel"), (qa, "qa"))

struct Inner {
    std::string name;
    std::optional<std::vector<std::string>> tags;
};
ZORV_RECORD(Inner, name, tags)

struct Sample {
    std::string id;
    std::int64_t size = 0;
    std::uint64_t big = 0;
    std::uint32_t display = 0;
    std::uint16_t port = 0;
    double ratio = 0;
    bool flag = false;
    std::optional<std::string> note;
    std::optional<Codec> codec;
    Tone tone = Tone::calm;
    std::vector<Inner> items;
    std::map<std::string, std::string> params;
};
ZORV_RECORD(Sample, id, size, big, display, port, ratio, flag, note, codec, tone, items, params)

struct WithDefault {
    std::string mode;
    std::int64_t count = 0;
};
ZORV_RECORD_FIELDS(WithDefault, ::zorv::wire::field("mode", &WithDefault::mode),
                   ::zorv::wire::fieldOr("count", &WithDefault::count, 7))

struct Keeper {
    std::string host;
    std::optional<std::int64_t> port;
    UnknownJSONFields unknownFields;
};
ZORV_RECORD_FIELDS(Keeper, ::zorv::wire::field("host", &Keeper::host), ::zorv::wire::field("port", &Keeper::port),
                   ::zorv::wire::unknownFields(&Keeper::unknownFields))

struct Ping {
    std::int64_t nonce = 0;
};
ZORV_RECORD(Ping, nonce)
struct Empty {};
ZORV_EMPTY_RECORD(Empty)
struct Labelled {
    static constexpr bool zorvLabelledCase = true;
    std::string name;
};
ZORV_RECORD(Labelled, name)

struct Flat {
    std::variant<Ping, Ping, Inner> value;
};
ZORV_UNION(Flat, ::zorv::wire::UnionForm::flatType, "type", "unknown signal type ", "ping", "pong", "inner")

struct Kind {
    std::variant<Ping, Inner> value;
};
ZORV_UNION(Kind, ::zorv::wire::UnionForm::kindKey, "kind", "Unknown Kind kind: ", "command", "response")

struct Single {
    std::variant<Ping, Empty, std::monostate, Labelled, std::string> value;
};
ZORV_UNION(Single, ::zorv::wire::UnionForm::singleKey, "", "", "ping", "requestKeyframe", "none", "header", "text")

}  // namespace zorv::testrecords

namespace zorv {
namespace {

using namespace testrecords;
using wire::DecodeError;
using Kind_ = DecodeError::Kind;

const char* kSample =
    R"({"id":"A","size":-5,"big":18446744073709551615,"display":4294967295,"port":65535,"ratio":1,)"
    R"("flag":true,"tone":"loud","items":[{"name":"x","tags":["a"]}],"params":{"k":"v"},"extra":[1,2]})";

TEST(Record, DecodesAndRoundTripsExactIntegers) {
    auto r = wire::decodeJson<Sample>(kSample);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->big, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(r->display, 4294967295u);
    EXPECT_EQ(r->ratio, 1.0);  // an integer literal is a valid Double
    EXPECT_FALSE(r->note.has_value());
    auto text = wire::encodeJson(*r);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("\"big\":18446744073709551615"), std::string::npos) << *text;
    EXPECT_EQ(text->find("extra"), std::string::npos);  // unknown keys are not written back
    EXPECT_EQ(text->find("note"), std::string::npos);   // absent optionals are left out
    auto again = wire::decodeJson<Sample>(*text);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *r);
}

TEST(Record, NullAndAbsentOptionalsDecodeAlike) {
    auto a = wire::decodeJson<Inner>(R"({"name":"n"})");
    auto b = wire::decodeJson<Inner>(R"({"name":"n","tags":null})");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
}

struct FailureCase {
    const char* json;
    Kind_ kind;
    const char* path;
    const char* descriptionPart;
};

TEST(Record, FailuresCarryKindPathAndDescription) {
    const std::string base = R"("id":"A","size":1,"big":1,"display":1,"port":1,"ratio":1,"flag":true,"tone":"calm","items":[],"params":{})";
    auto with = [&](const std::string& override_) {
        // Replaces one field of the base object by appending it last (last key wins).
        return "{" + base + "," + override_ + "}";
    };
    const std::string cases[][4] = {
        {R"({"size":1})", "keyNotFound", "id", "No value associated with key \"id\"."},
        {with(R"("id":null)"), "valueNotFound", "id", "Expected String value but found null instead."},
        {with(R"("id":5)"), "typeMismatch", "id", "Expected to decode String but found a number instead."},
        {with(R"("size":1.5)"), "dataCorrupted", "size", "does not fit in Int"},
        {with(R"("size":1.0)"), "dataCorrupted", "size", "does not fit in Int"},
        {with(R"("big":-1)"), "dataCorrupted", "big", "does not fit in UInt64"},
        {with(R"("big":18446744073709551616)"), "dataCorrupted", "big", "does not fit in UInt64"},
        {with(R"("display":4294967296)"), "dataCorrupted", "display", "UInt32"},
        {with(R"("port":65536)"), "dataCorrupted", "port", "UInt16"},
        {with(R"("flag":1)"), "typeMismatch", "flag", "Bool"},
        {with(R"("ratio":"1")"), "typeMismatch", "ratio", "Double"},
        {with(R"("codec":"av2")"), "dataCorrupted", "codec", "Cannot initialize Codec from invalid String value av2"},
        {with(R"("tone":"Loud")"), "dataCorrupted", "tone", "Tone"},
        {with(R"("items":[{"name":"x"},{"tags":[]}])"), "keyNotFound", "items[1].name", "name"},
        {with(R"("items":[{"name":"x","tags":[1]}])"), "typeMismatch", "items[0].tags[0]", "String"},
        {with(R"("params":{"k":1})"), "typeMismatch", "params.k", "String"},
        {"[1]", "typeMismatch", "", "Dictionary"},
        {"{\"id\":", "dataCorrupted", "", "not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        auto r = wire::decodeJson<Sample>(c[0]);
        ASSERT_FALSE(r.ok());
        const std::string kinds[] = {"keyNotFound", "valueNotFound", "typeMismatch", "dataCorrupted"};
        EXPECT_EQ(kinds[static_cast<int>(r.error().kind)], c[1]);
        EXPECT_EQ(r.error().pathText(), c[2]);
        EXPECT_NE(r.error().description.find(c[3]), std::string::npos) << r.error().description;
    }
}

TEST(Record, NonFiniteDoublesFailToEncodeAndNaNIsNeverEqual) {
    Sample s;
    s.ratio = std::nan("");
    auto r = wire::encodeJson(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().codingPath.at(0).stringValue, "ratio");
    EXPECT_FALSE(s == s);
    s.ratio = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(wire::encodeJson(s).ok());
}

TEST(Record, DefaultsApplyOnlyWhereDeclared) {
    auto a = wire::decodeJson<WithDefault>(R"({"mode":"m"})");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->count, 7);
    auto b = wire::decodeJson<WithDefault>(R"({"mode":"m","count":null})");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->count, 7);
    EXPECT_FALSE(wire::decodeJson<WithDefault>(R"({"count":1})").ok());
}

TEST(Record, RawEnumStrings) {
    EXPECT_EQ(enumName(Channel::stable), "stable-channel");
    EXPECT_EQ(enumFromString<Channel>("stable"), std::nullopt);
    EXPECT_EQ(enumFromString<Codec>("hevc"), Codec::hevc);
    auto all = allCases<Codec>();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2], Codec::av1);
}

TEST(Record, DeepNestingIsRefusedNotACrash) {
    std::string deep(100000, '[');
    auto r = wire::decodeJson<Sample>(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind_::dataCorrupted);
}

TEST(Record, InvalidUtf8IsNotJson) {
    auto r = wire::decodeJson<Inner>(std::string("{\"name\":\"\xff\"}"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind_::dataCorrupted);
}

TEST(Record, UnknownFieldsAreKeptAndNeverShadowOwnKeys) {
    auto r = wire::decodeJson<Keeper>(R"({"host":"h","color":{"r":1,"tags":["a",null,true]}})");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->unknownFields.size(), 1u);
    EXPECT_EQ(r->unknownFields.at("color"), *LosslessJSONValue::parse(R"({"tags":["a",null,true],"r":1.0})"));
    auto text = wire::encodeJson(*r);
    ASSERT_TRUE(text.ok());
    auto back = wire::decodeJson<Keeper>(*text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *r);

    Keeper k{"h", 5, {{"port", LosslessJSONValue::number(9)}, {"x", LosslessJSONValue::boolean(true)}}};
    auto written = wire::encodeJson(k);
    ASSERT_TRUE(written.ok());
    auto reread = wire::decodeJson<Keeper>(*written);
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread->port, 5);  // the record's own value stands
    EXPECT_EQ(reread->unknownFields.size(), 1u);

    auto plain = wire::decodeJson<Keeper>(R"({"host":"h","port":1})");
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE(plain->unknownFields.empty());
}

TEST(Union, FlatTypeForm) {
    auto r = wire::decodeJson<Flat>(R"({"type":"pong","nonce":3,"other":1})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->value.index(), 1u);
    Flat ping{std::variant<Ping, Ping, Inner>(std::in_place_index<0>, Ping{3})};
    EXPECT_NE(*r, ping);  // same payload, other case
    auto text = wire::encodeJson(*r);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"({"nonce":3,"type":"pong"})");

    auto unknown = wire::decodeJson<Flat>(R"({"type":"Ping ","nonce":3})");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().kind, Kind_::dataCorrupted);
    EXPECT_EQ(unknown.error().description, "unknown signal type Ping ");
    EXPECT_EQ(unknown.error().pathText(), "type");
    auto missing = wire::decodeJson<Flat>(R"({"nonce":3})");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, Kind_::keyNotFound);
    auto payloadFails = wire::decodeJson<Flat>(R"({"type":"inner"})");
    ASSERT_FALSE(payloadFails.ok());
    EXPECT_EQ(payloadFails.error().pathText(), "name");
}

TEST(Union, KindForm) {
    auto r = wire::decodeJson<Kind>(R"({"kind":"response","response":{"name":"n"}})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(wire::caseName(*r), "response");
    auto text = wire::encodeJson(*r);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"({"kind":"response","response":{"name":"n"}})");
    auto unknown = wire::decodeJson<Kind>(R"({"kind":"other"})");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().description, "Unknown Kind kind: other");
    auto missing = wire::decodeJson<Kind>(R"({"kind":"command"})");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, Kind_::keyNotFound);
    EXPECT_EQ(missing.error().pathText(), "command");
}

TEST(Union, SingleKeyForm) {
    struct Row {
        const char* json;
        bool ok;
        std::size_t index;
        Kind_ kind;
        const char* path;
    };
    const Row rows[] = {
        {R"({"ping":{"_0":{"nonce":1}},"extra":true})", true, 0, {}, ""},
        {R"({"ping":{"_0":{"nonce":1},"_1":5}})", true, 0, {}, ""},
        {R"({"requestKeyframe":{"_0":{"x":1}}})", true, 1, {}, ""},
        {R"({"none":{}})", true, 2, {}, ""},
        {R"({"header":{"name":"X-Token"}})", true, 3, {}, ""},
        {R"({"text":{"_0":"hi"}})", true, 4, {}, ""},
        {R"({"Ping":{"_0":{"nonce":1}}})", false, 0, Kind_::typeMismatch, ""},
        {R"({})", false, 0, Kind_::typeMismatch, ""},
        {R"({"ping":{"_0":{"nonce":1}},"text":{"_0":"a"}})", false, 0, Kind_::typeMismatch, ""},
        {R"({"ping":{"nonce":1}})", false, 0, Kind_::keyNotFound, "ping._0"},
        {R"({"requestKeyframe":{}})", false, 0, Kind_::keyNotFound, "requestKeyframe._0"},
        {R"({"ping":[]})", false, 0, Kind_::typeMismatch, "ping"},
        {R"([])", false, 0, Kind_::typeMismatch, ""},
        {R"({"ping":{"_0":{"nonce":"1"}}})", false, 0, Kind_::typeMismatch, "ping._0.nonce"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        auto r = wire::decodeJson<Single>(row.json);
        ASSERT_EQ(r.ok(), row.ok) << (r.ok() ? "" : r.error().message());
        if (row.ok) {
            EXPECT_EQ(r->value.index(), row.index);
            auto text = wire::encodeJson(*r);
            ASSERT_TRUE(text.ok());
            auto back = wire::decodeJson<Single>(*text);
            ASSERT_TRUE(back.ok());
            EXPECT_EQ(*back, *r);
        } else {
            EXPECT_EQ(r.error().kind, row.kind);
            EXPECT_EQ(r.error().pathText(), row.path);
        }
    }
    auto invalid = wire::decodeJson<Single>("{}");
    EXPECT_EQ(invalid.error().description, "Invalid number of keys found, expected one.");
    Single empty{decltype(Single::value)(std::in_place_index<1>)};
    EXPECT_EQ(*wire::encodeJson(empty), R"({"requestKeyframe":{"_0":{}}})");
}

}  // namespace
}  // namespace zorv
