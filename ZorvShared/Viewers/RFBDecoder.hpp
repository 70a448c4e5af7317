#pragma once
// RFBDecoder: turns the pixel data of a connection's rectangles into BGRA pixels. One per connection,
// made after ServerInit with the connection's pixel format (which never changes), used only by the
// client's message reader, one rectangle at a time. Decoded pixels carry alpha 255.

#include <array>
#include <cstdint>
#include <string>

#include "ZorvShared/Viewers/RFBTypes.hpp"

namespace zorv {

class RFBDecoder {
public:
    using BGRA = std::array<std::uint8_t, 4>;  // blue, green, red, alpha

    explicit RFBDecoder(RFBPixelFormat pixelFormat) : pixelFormat_(pixelFormat) {}

    const RFBPixelFormat& pixelFormat() const { return pixelFormat_; }

    // One pixel from at least bytesPerPixel bytes. A colour-map index shows as a grey level; a
    // channel whose maximum is 0 is 0, and channels above 255 are capped.
    BGRA decodePixel(const std::uint8_t* p) const;

    // Raw pixel data (width × height pixels in the connection's format) as BGRA. Bytes missing
    // from a short input read as zero; nothing is read past its end.
    std::string convertToBGRA(const std::string& data, int width, int height) const;

private:
    bool isBgra32() const;

    RFBPixelFormat pixelFormat_;
};

}  // namespace zorv
