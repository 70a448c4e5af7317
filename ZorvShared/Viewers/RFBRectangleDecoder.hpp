#pragma once
// RFBRectangleDecoder: the synchronous half of a connection's rectangle decoding. It knows the
// connection's pixel format (which never changes), keeps the connection's ZRLE inflater, and decodes
// one rectangle at a time from bytes handed to it in exactly the pieces it asks for: begin() a
// rectangle, then while need() is above 0 feed() exactly need() bytes, then take() the update. So
// the same code serves the transport-driven RFBDecoder, the fuzzer and the benchmarks, and every
// field group is read with one exact read.
//
// Owned by the connection's RFBDecoder and used by one thread at a time. Work and memory follow
// what the server sends, never what it declares:
//   - pixel rectangles are clipped to the frame buffer (a rectangle larger than the picture, or
//     partly outside it, gives the update of its visible part); their bytes outside it are read,
//     parsed and dropped;
//   - Raw rows and cursor pixels are asked for in reads of at most readChunk bytes and stored as
//     they arrive; only a bgra32 Raw rectangle wholly on the picture (no larger than the picture)
//     is asked for in one read, whose buffer becomes the update's pixels;
//   - a ZRLE piece (at most 64 MiB) is read and inflated in chunks, and its tiles are decoded as
//     the inflated data comes, so only an unfinished tile is held; data after the last tile is
//     inflated (the stream goes on) and dropped;
//   - Hextile tiles are read many at a time: a read asks for what the current tile still lacks plus
//     one byte (the least a tile takes) for each tile after it, at most readChunk, so it never
//     passes the rectangle's end; only an unfinished tile is held between reads;
//   - a cursor may hold at most as many pixels as the frame buffer;
//   - RRE subrectangles come in batches of rreBatch and are held (rreHeld at most) until the
//     rectangle ends; then each visible pixel is painted once, background included, whatever shapes
//     the subrectangles take and however many batches they came in (later ones win, as if painted
//     in order). Beyond rreHeld, the held ones are painted and the next ones held afresh.
// Malformed data fails with `badMessage`; nothing is read outside a buffer. After a failure the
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
#include <vector>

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
    // RRE subrectangles held (20 bytes each) before they are painted; a rectangle with no more than
    // this paints each visible pixel once, its background included.
    static constexpr std::size_t rreHeld = std::size_t{1} << 16;
    // The largest read of Raw rows, cursor pixels or a ZRLE piece (one row may be longer).
    static constexpr std::size_t readChunk = 256u << 10;

    RFBRectangleDecoder(RFBPixelFormat pixelFormat, int frameBufferWidth, int frameBufferHeight);
    RFBRectangleDecoder(const RFBRectangleDecoder&) = delete;
    RFBRectangleDecoder& operator=(const RFBRectangleDecoder&) = delete;

    const RFBPixelFormat& pixelFormat() const { return pixelFormat_; }
    // The picture that rectangles are clipped to; the client changes it when the desktop is resized.
    void setFrameBufferSize(int width, int height);
    int frameBufferWidth() const { return fbWidth_; }
    int frameBufferHeight() const { return fbHeight_; }

    // One pixel from bytesPerPixel bytes (none read below 8 bits per pixel). A colour-map index shows
    // as a grey level; a channel whose maximum is 0 is 0, and channels above 255 are capped.
    BGRA decodePixel(const std::uint8_t* p) const;
    // Raw pixel data (width × height pixels in the connection's format) as BGRA. Bytes missing from
    // a short input read as zero; nothing is read past its end.
    std::string convertToBGRA(std::string_view data, int width, int height) const;

    CPixelLayout cpixelLayout() const { return cpixelLayout_; }
    int cpixelBytes() const { return cpixelBytes_; }

    // Starts a rectangle (for a cursor, x and y are the hotspot). Fails for a cursor with more pixels
    // than the frame buffer, or (Raw, Hextile) under a format of fewer than 8 bits per pixel.
    RFBResult<void> begin(Kind kind, int x, int y, int width, int height);
    // The bytes the next step wants; 0 once the rectangle is complete.
    std::size_t need() const { return need_; }
    // Exactly need() bytes.
    RFBResult<void> feed(std::string_view bytes);
    // The same, taking the buffer over where it can: the first Raw rows in bgra32, when wholly
    // visible, become the update's pixels in place, with only their alpha bytes rewritten.
    RFBResult<void> feed(std::string&& bytes);
    // The finished update, once need() is 0: the visible part of a pixel rectangle (its position and
    // size clipped to the frame buffer, possibly empty), or the cursor for Kind::cursor.
    FrameBufferDelta take();
    // The solid pixels written for the rectangle since begin(), background included: what painting
    // it cost.
    std::uint64_t paintedPixels() const { return painted_; }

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
        rawRows,
        rreHeader,
        rreSubrects,
        hextileTiles,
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
    // Converts `count` pixels of the connection's format to BGRA, the row loops' fast paths.
    void convertPixels(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const;
    // Sets the alpha byte of `count` BGRA pixels to 255.
    static void setOpaque(std::uint8_t* pixels, std::size_t count);
    // Writes the colour to `count` pixels from dst on, at the speed of a block copy.
    static void fillWords(std::uint8_t* dst, std::size_t count, BGRA colour);
    // Writes the colour over the part of the rectangle-relative area that is visible.
    void fillSolid(int rectX, int rectY, int rectW, int rectH, BGRA colour);
    // Writes the colour over an area of out_ (visible-part coordinates, wholly inside it).
    void paint(int x, int y, int width, int height, BGRA colour);
    // The output row of rectangle row ry (which must be visible), at rectangle column vx_.
    std::uint8_t* outRow(int ry) {
        return reinterpret_cast<std::uint8_t*>(out_.data()) + static_cast<std::size_t>(ry - vy_) * vw_ * 4;
    }
    bool rowVisible(int ry) const { return ry >= vy_ && ry < vy_ + vh_; }
    void finish();
    void nextRawRows();
    void rawRows(std::string_view bytes);
    void reserveVisible();
    void nextCursorRows();

    // A subrectangle's visible part in out_'s coordinates: columns x0 to x1, rows y0 to y1 (ends out).
    struct SolidRect {
        int x0, x1, y0, y1;
        BGRA colour;
    };
    void rreSubrects(const std::uint8_t* p, std::size_t count);
    // Paints the held subrectangles (and the background, the first time) and lets them go.
    void paintRRE();
    void paintLastOnTop(const std::vector<SolidRect>& rects);
    void nextRRESubrectBatch();

    void startTile();
    // Moves to the next tile; false after the last one.
    bool nextTile();
    // The length of the current tile starting at p as far as its first n bytes tell: the whole
    // length once they hold its header, else the least it can take (then more than n).
    std::size_t tileLength(const std::uint8_t* p, std::size_t n) const;
    // Decodes the whole tiles in the bytes and holds an unfinished last one.
    void hextileTiles(std::string_view bytes);
    void askForTiles(std::size_t missing);
    // Decodes the current tile, all of whose bytes are at p.
    void hextileTile(const std::uint8_t* p);
    void hextileRaw(const std::uint8_t* p);

    void cursorMask(const std::uint8_t* mask);

    void zrleStart(std::size_t length);
    // Inflates the next bytes of the piece and decodes the tiles that are complete; `last` ends the
    // piece (a tile still unfinished then is malformed).
    RFBResult<void> zrleChunk(std::string_view chunk, bool last);
    // Decodes whole tiles from the inflated data held; with `last`, running out is an error.
    RFBResult<void> zrleTiles(bool last);
    enum class TileOutcome { done, needMore };
    RFBResult<TileOutcome> zrleTile(const std::uint8_t* d, std::size_t n, std::size_t& p, bool last);
    BGRA cpixelAt(const std::uint8_t* q) const;

    RFBPixelFormat pixelFormat_;
    int fbWidth_ = 0, fbHeight_ = 0;
    int bpp_;
    bool bgra32_;
    // Each true-colour channel's value (0 to its maximum) scaled to 0-255 and put in its BGRA byte,
    // made once for the format: per pixel, a shift, a mask and a look-up instead of a division.
    struct Channel {
        unsigned shift = 0;
        std::uint32_t mask = 0;
        std::vector<std::uint32_t> scaled;
    };
    std::array<Channel, 3> channels_{};   // blue, green, red
    std::vector<std::uint32_t> words16_;  // for 16-bit true colour: the BGRA word of every pixel value
    CPixelLayout cpixelLayout_;
    int cpixelBytes_;

    // The rectangle in progress.
    Kind kind_ = Kind::raw;
    Step step_ = Step::idle;
    std::size_t need_ = 0;
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    // The visible part, relative to the rectangle; out_ holds vw_ × vh_ pixels.
    int vx_ = 0, vy_ = 0, vw_ = 0, vh_ = 0;
    int rowsDone_ = 0;  // Raw rows and cursor rows read so far
    std::uint64_t painted_ = 0;
    std::string out_;
    std::uint32_t rreLeft_ = 0;
    std::size_t rreBatchCount_ = 0;
    // Kept between batches to spare their allocations.
    std::vector<SolidRect> rreRects_;
    std::vector<int> rreEdges_;
    std::vector<int> rreNextFree_;
    std::vector<int> rreByTop_;
    std::uint64_t rreHeldArea_ = 0;  // the held subrectangles' visible areas added up
    BGRA rreBackground_{0, 0, 0, 255};
    bool rreBackgroundPainted_ = false;
    int tx_ = 0, ty_ = 0, tw_ = 0, th_ = 0;
    std::uint64_t tilesAfter_ = 0;  // tiles after the current one
    std::string held_;              // the bytes of an unfinished tile
    BGRA background_{0, 0, 0, 255};
    BGRA foreground_{255, 255, 255, 255};
    std::string cursorPixels_;

    // The connection's ZRLE stream, kept between rectangles; the inflated data not yet decoded, and
    // the piece's bytes still to come.
    std::unique_ptr<Inflater, InflaterDeleter> inflater_;
    bool zlibHeaderStripped_ = false;
    std::string inflated_;
    std::size_t zrleLeft_ = 0;
    bool zrleTilesDone_ = false;
};

}  // namespace zorv
