#pragma once
// RFBRectangleDecoder: the synchronous half of a connection's rectangle decoding. It knows the
// connection's pixel format (which never changes), keeps the connection's ZRLE inflater, and decodes
// one rectangle at a time from bytes handed to it in exactly the pieces it asks for: begin() a
// rectangle, then while need() is above 0 feed() exactly need() bytes, then take() the update. So
// the same code serves the transport-driven RFBDecoder, the fuzzer and the benchmarks, and every
// field group is read with one exact read.
//
// Owned by the connection's RFBDecoder and used by one thread at a time. Sizes from the server are
// checked before memory is reserved: a rectangle may hold at most maxPixels pixels (the client's
// frame-buffer area), a ZRLE piece at most 64 MiB, and its inflated data at most what its tiles can
// use. Malformed data fails with `badMessage`; nothing is read outside a buffer. After a failure the
// rectangle is abandoned (the connection ends); the next begin() starts afresh.
//
// Decoded pixels are BGRA with alpha 255; cursor pixels outside the mask have alpha 0 and keep their
// colour bytes (not premultiplied).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ZorvShared/Viewers/RFBFrameBuffer.hpp"
#include "ZorvShared/Viewers/RFBTypes.hpp"

namespace zorv {

class RFBRectangleDecoder {
public:
    using BGRA = std::array<std::uint8_t, 4>;  // blue, green, red, alpha

    enum class Kind { raw, rre, hextile, zrle, cursor };
    // How a ZRLE compressed pixel relates to a full one: the whole pixel, or 3 of its 4 bytes.
    enum class CPixelLayout { full, lowBytes, highBytes };

    static constexpr std::size_t maxZRLECompressedLength = 64u << 20;
    // RRE subrectangles are read in batches of at most this many, whatever count the server names.
    static constexpr std::size_t rreBatch = 4096;

    RFBRectangleDecoder(RFBPixelFormat pixelFormat, std::size_t maxPixels);
    RFBRectangleDecoder(const RFBRectangleDecoder&) = delete;
    RFBRectangleDecoder& operator=(const RFBRectangleDecoder&) = delete;

    const RFBPixelFormat& pixelFormat() const { return pixelFormat_; }
    // The frame buffer's area; the client raises it when the desktop is resized.
    void setMaxPixels(std::size_t maxPixels) { maxPixels_ = maxPixels; }
    std::size_t maxPixels() const { return maxPixels_; }

    // One pixel from bytesPerPixel bytes (none read below 8 bits per pixel). A colour-map index shows
    // as a grey level; a channel whose maximum is 0 is 0, and channels above 255 are capped.
    BGRA decodePixel(const std::uint8_t* p) const;
    // Raw pixel data (width × height pixels in the connection's format) as BGRA. Bytes missing from
    // a short input read as zero; nothing is read past its end.
    std::string convertToBGRA(std::string_view data, int width, int height) const;

    CPixelLayout cpixelLayout() const { return cpixelLayout_; }
    int cpixelBytes() const { return cpixelBytes_; }

    // Starts a rectangle (for a cursor, x and y are the hotspot). Fails when it holds more pixels
    // than the bound, or (Raw, Hextile) under a format of fewer than 8 bits per pixel.
    RFBResult<void> begin(Kind kind, int x, int y, int width, int height);
    // The bytes the next step wants; 0 once the rectangle is complete.
    std::size_t need() const { return need_; }
    // Exactly need() bytes.
    RFBResult<void> feed(std::string_view bytes);
    // The same, taking the buffer over where it can: Raw pixels in bgra32 become the update's pixels
    // in place, with only their alpha bytes rewritten.
    RFBResult<void> feed(std::string&& bytes);
    // The finished update (pixels, or a cursor for Kind::cursor), once need() is 0.
    FrameBufferDelta take();

    // Decodes one rectangle from the front of `bytes`; gives the update and the bytes it used, or
    // `transportClosed` when the bytes run out first.
    struct Decoded {
        FrameBufferDelta delta;
        std::size_t consumed = 0;
    };
    RFBResult<Decoded> decode(Kind kind, int x, int y, int width, int height, std::string_view bytes);

private:
    enum class Step {
        idle,
        rawPixels,
        rreHeader,
        rreSubrects,
        hextileMask,
        hextileHeader,
        hextileRaw,
        hextileSubrects,
        cursorPixels,
        cursorMask,
        zrleLength,
        zrlePiece,
        done,
    };
    struct Inflater;
    struct InflaterDeleter {
        void operator()(Inflater* inflater) const;
    };

    BGRA pixelAt(const std::uint8_t* p) const;
    void fillSolid(int rectX, int rectY, int rectW, int rectH, BGRA colour);
    void finish();

    void rreSubrects(const std::uint8_t* p, std::size_t count);
    void nextRRESubrectBatch();

    void startTile();
    void nextTile();
    void hextileMask(std::uint8_t mask);
    void hextileHeader(const std::uint8_t* p);
    void hextileSubrects(const std::uint8_t* p);
    void hextileRaw(const std::uint8_t* p);

    void cursorMask(const std::uint8_t* mask);

    RFBResult<void> zrlePiece(std::string_view piece);
    RFBResult<std::size_t> zlibInflate(std::string_view piece, std::size_t cap);
    RFBResult<void> zrleTiles(const std::uint8_t* d, std::size_t n);
    BGRA cpixelAt(const std::uint8_t* q) const;

    RFBPixelFormat pixelFormat_;
    std::size_t maxPixels_;
    int bpp_;
    bool bgra32_;
    CPixelLayout cpixelLayout_;
    int cpixelBytes_;

    // The rectangle in progress.
    Kind kind_ = Kind::raw;
    Step step_ = Step::idle;
    std::size_t need_ = 0;
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    std::string out_;
    std::uint32_t rreLeft_ = 0;
    std::size_t rreBatchCount_ = 0;
    int tx_ = 0, ty_ = 0, tw_ = 0, th_ = 0;
    std::uint8_t mask_ = 0;
    BGRA background_{0, 0, 0, 255};
    BGRA foreground_{255, 255, 255, 255};
    std::string cursorPixels_;

    // The connection's ZRLE stream and a buffer for inflated data, kept between rectangles.
    std::unique_ptr<Inflater, InflaterDeleter> inflater_;
    bool zlibHeaderStripped_ = false;
    std::string inflated_;
};

}  // namespace zorv
