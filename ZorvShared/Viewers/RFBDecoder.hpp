#pragma once
// RFBDecoder: turns the pixel data of a connection's rectangles into BGRA frame-buffer updates. One
// per connection, made after ServerInit with the connection's pixel format (which never changes) and
// the frame buffer's size, which rectangles are clipped to; used only by the client's message
// reader, one rectangle at a time, on the client's executor. Each decode reads exactly the
// rectangle's bytes from the transport in exact reads (long pixel data in bounded pieces, see
// RFBRectangleDecoder) and passes the transport's failures up unchanged; malformed data fails with `badMessage`. The ZRLE stream lives
// as long as the decoder: a new connection takes a new decoder. The transport must outlive a decode.

#include <cstddef>
#include <string>
#include <vector>

#include "ZorvShared/Viewers/RFBFrameBuffer.hpp"
#include "ZorvShared/Viewers/RFBRectangleDecoder.hpp"
#include "ZorvShared/Viewers/RFBTransport.hpp"

namespace zorv {

class RFBDecoder {
public:
    using BGRA = RFBRectangleDecoder::BGRA;

    RFBDecoder(RFBPixelFormat pixelFormat, int frameBufferWidth, int frameBufferHeight)
        : core_(pixelFormat, frameBufferWidth, frameBufferHeight) {}

    const RFBPixelFormat& pixelFormat() const { return core_.pixelFormat(); }
    // The client follows a DesktopSize rectangle's new size.
    void setFrameBufferSize(int width, int height) { core_.setFrameBufferSize(width, height); }
    // The solid pixels the last rectangle painted (RFBRectangleDecoder::paintedPixels).
    std::uint64_t paintedPixels() const { return core_.paintedPixels(); }

    BGRA decodePixel(const std::uint8_t* p) const { return core_.decodePixel(p); }
    std::string convertToBGRA(const std::string& data, int width, int height) const {
        return core_.convertToBGRA(data, width, height);
    }

    RFBTask<FrameBufferDelta> decodeRaw(int x, int y, int w, int h, RFBTransport& transport);
    RFBTask<FrameBufferDelta> decodeRRE(int x, int y, int w, int h, RFBTransport& transport);
    RFBTask<FrameBufferDelta> decodeHextile(int x, int y, int w, int h, RFBTransport& transport);
    RFBTask<FrameBufferDelta> decodeZRLE(int x, int y, int w, int h, RFBTransport& transport);
    // Exactly one cursor update; the hotspot is the rectangle's position.
    RFBTask<std::vector<FrameBufferDelta>> decodeCursorPseudo(int hx, int hy, int w, int h,
                                                              RFBTransport& transport);

private:
    RFBTask<FrameBufferDelta> run(RFBRectangleDecoder::Kind kind, int x, int y, int w, int h,
                                  RFBTransport& transport);

    RFBRectangleDecoder core_;
};

}  // namespace zorv
