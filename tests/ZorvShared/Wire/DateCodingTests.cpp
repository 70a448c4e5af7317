#include <gtest/gtest.h>

#include "ZorvShared/Wire/Record.hpp"

namespace zorv::testdates {
struct Stamp {
    wire::Date at;
    std::optional<wire::Date> until;
};
ZORV_RECORD(Stamp, at, until)
}  // namespace zorv::testdates

namespace zorv {
namespace {

using testdates::Stamp;
const wire::CodingOptions kIso{wire::DateCoding::iso8601};

TEST(DateCoding, Iso8601ReadsBothFormsAndFailsWithTheSharedText) {
    auto a = wire::decodeJson<Stamp>(R"({"at":"2024-05-01T12:30:00.500Z"})", kIso);
    auto b = wire::decodeJson<Stamp>(R"({"at":"2024-05-01T12:30:00Z","until":null})", kIso);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->at - b->at, std::chrono::milliseconds(500));
    for (const char* bad : {R"({"at":"yesterday"})", R"({"at":1714566600})"}) {
        SCOPED_TRACE(bad);
        auto r = wire::decodeJson<Stamp>(bad, kIso);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, wire::DecodeError::Kind::dataCorrupted);
        EXPECT_EQ(r.error().description, "Expected ISO-8601 date string.");
        EXPECT_EQ(r.error().pathText(), "at");
    }
    EXPECT_EQ(*wire::encodeJson(*b, kIso), R"({"at":"2024-05-01T12:30:00Z"})");
}

TEST(DateCoding, DefaultIsSecondsSinceTheReferenceDate) {
    auto r = wire::decodeJson<Stamp>(R"({"at":0})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(r->at.time_since_epoch()).count(), 978307200);
    EXPECT_EQ(*wire::encodeJson(*r), R"({"at":0.0})");
    EXPECT_FALSE(wire::decodeJson<Stamp>(R"({"at":1e300})").ok());
}

}  // namespace
}  // namespace zorv
