#include <gtest/gtest.h>

#include "ZorvShared/Viewers/RFBTypes.hpp"

namespace zorv {
namespace {

TEST(RFBPixelFormat, Bgra32WireFormRoundTrips) {
    std::vector<std::uint8_t> expected{0x20, 0x18, 0, 1, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0x10, 0x08, 0, 0, 0, 0};
    EXPECT_EQ(RFBPixelFormat::bgra32.wireBytes(), expected);
    EXPECT_EQ(RFBPixelFormat::from(expected), RFBPixelFormat::bgra32);

    auto longer = expected;
    longer.insert(longer.end(), {9, 9, 9, 9});
    EXPECT_EQ(RFBPixelFormat::from(longer), RFBPixelFormat::bgra32);
    EXPECT_FALSE(RFBPixelFormat::from(std::vector<std::uint8_t>(expected.begin(), expected.end() - 1)));
}

TEST(RFBPixelFormat, FlagsMaximaAndBytesPerPixel) {
    auto bytes = RFBPixelFormat::bgra32.wireBytes();
    bytes[2] = 0x80;
    bytes[3] = 0x80;
    auto f = RFBPixelFormat::from(bytes);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->bigEndian);
    EXPECT_TRUE(f->trueColor);

    RFBPixelFormat g = RFBPixelFormat::bgra32;
    g.redMax = 0x1234;
    EXPECT_EQ(g.wireBytes()[4], 0x12);
    EXPECT_EQ(g.wireBytes()[5], 0x34);
    g.bitsPerPixel = 12;
    EXPECT_EQ(g.bytesPerPixel(), 1);
    g.bitsPerPixel = 4;
    EXPECT_EQ(g.bytesPerPixel(), 0);
}

TEST(RFBEncoding, RawValues) {
    EXPECT_EQ(rfbEncodingFromRaw(7), RFBEncoding::tight);
    EXPECT_EQ(rfbEncodingFromRaw(-239), RFBEncoding::cursor);
    for (int raw : {3, 4, 6, 8, 9, 10, 11, 12, 13, 14, 15}) EXPECT_FALSE(rfbEncodingFromRaw(raw)) << raw;
    EXPECT_EQ(serverMessageFromRaw(3), ServerMessage::serverCutText);
    EXPECT_FALSE(serverMessageFromRaw(4));
}

TEST(RFBError, Descriptions) {
    struct Row {
        RFBError error;
        std::string text;
    };
    const Row rows[] = {
        {RFBError::protocolMismatch("RFB 003.003"), "Unsupported RFB protocol: RFB 003.003"},
        {RFBError::unsupportedSecurity({2, 30}), "No shared RFB security type (server offered: [2, 30])"},
        {RFBError::unsupportedSecurity({}), "No shared RFB security type (server offered: [])"},
        {RFBError::authFailed("x"), "VNC authentication failed: x"},
        {RFBError::badMessage("y"), "Malformed RFB message: y"},
        {RFBError::encodingNotImplemented(-239), "Encoding -239 not implemented"},
        {RFBError::tunnelUnavailable("z"), "Tunnel unavailable: z"},
        {RFBError::transportClosed(), "RFB transport closed"},
        {RFBError::invalidPixelFormat(), "Invalid RFB pixel format"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.error.description(), row.text);
}

TEST(RFBState, Equality) {
    EXPECT_NE(RFBState{RFBState::Disconnected{}}, RFBState{RFBState::Disconnected{std::string{}}});
    EXPECT_NE((RFBState{RFBState::Connected{"a", 1, 2}}), (RFBState{RFBState::Connected{"a", 3, 2}}));
    EXPECT_EQ((RFBState{RFBState::Connected{"a", 1, 2}}), (RFBState{RFBState::Connected{"a", 1, 2}}));
}

}  // namespace
}  // namespace zorv
