#include "ZorvShared/Viewers/RFBRectangleDecoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <iterator>
#include <tuple>
#include <utility>

namespace zorv {

namespace {

// Stands in for the pixel bytes of a format below 8 bits per pixel, which carry none.
constexpr std::uint8_t kZeroPixel[32] = {};

static_assert(std::endian::native == std::endian::little, "BGRA words are built in little-endian order");

int topBit(std::uint8_t shift, std::uint16_t max) {
    int bit = 0;
    for (std::uint16_t m = max; m > 1; m >>= 1) ++bit;
    return shift + bit;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

int be16(const std::uint8_t* p) {
    return (p[0] << 8) | p[1];
}

const std::uint8_t* bytesOf(std::string_view s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// The part [from, from + length) of [0, size) as (start, length), empty when they do not meet.
std::pair<int, int> visibleSpan(int from, int length, int size) {
    const long long start = std::clamp<long long>(-static_cast<long long>(from), 0, length);
    const long long end = std::clamp<long long>(static_cast<long long>(size) - from, 0, length);
    return {static_cast<int>(start), static_cast<int>(std::max(end - start, 0LL))};
}

}  // namespace

RFBRectangleDecoder::RFBRectangleDecoder(RFBPixelFormat pixelFormat, int frameBufferWidth,
                                         int frameBufferHeight)
    : pixelFormat_(pixelFormat),
      fbWidth_(std::max(frameBufferWidth, 0)),
      fbHeight_(std::max(frameBufferHeight, 0)),
      bpp_(pixelFormat.bytesPerPixel()) {
    const auto& f = pixelFormat_;
    bgra32_ = f.bitsPerPixel == 32 && f.trueColor && f.redMax == 255 && f.greenMax == 255 &&
              f.blueMax == 255 && f.redShift == 16 && f.greenShift == 8 && f.blueShift == 0 && !f.bigEndian;
    cpixelLayout_ = CPixelLayout::full;
    if (f.bitsPerPixel == 32 && f.trueColor && f.depth <= 24) {
        const int top = std::max(
            {topBit(f.redShift, f.redMax), topBit(f.greenShift, f.greenMax), topBit(f.blueShift, f.blueMax)});
        if (top < 24)
            cpixelLayout_ = CPixelLayout::lowBytes;
        else if (std::min({f.redShift, f.greenShift, f.blueShift}) >= 8)
            cpixelLayout_ = CPixelLayout::highBytes;
    }
    cpixelBytes_ = cpixelLayout_ == CPixelLayout::full ? bpp_ : 3;

    // A channel's value c (0 to max) is c × 255 / max; a maximum of 0 gives 0, and a shift that
    // leaves the 32-bit value gives the value 0.
    const std::array<std::pair<std::uint8_t, std::uint16_t>, 3> layout{
        {{f.blueShift, f.blueMax}, {f.greenShift, f.greenMax}, {f.redShift, f.redMax}}};
    for (std::size_t k = 0; k < channels_.size(); ++k) {
        const auto [shift, max] = layout[k];
        Channel& c = channels_[k];
        c.shift = shift >= 32 ? 0 : shift;
        c.mask = shift >= 32 ? 0 : max;
        c.scaled.resize(static_cast<std::size_t>(c.mask) + 1);
        for (std::uint32_t value = 0; value <= c.mask; ++value)
            c.scaled[value] = (max == 0 ? 0 : max == 255 ? value : value * 255 / max) << (8 * k);
    }
    // A 16-bit pixel has few enough values to look each one up whole.
    if (f.trueColor && bpp_ == 2) {
        words16_.resize(65536);
        for (std::uint32_t v = 0; v < words16_.size(); ++v) {
            words16_[v] = channels_[0].scaled[(v >> channels_[0].shift) & channels_[0].mask] |
                          channels_[1].scaled[(v >> channels_[1].shift) & channels_[1].mask] |
                          channels_[2].scaled[(v >> channels_[2].shift) & channels_[2].mask] | 0xFF000000U;
        }
    }
}

void RFBRectangleDecoder::setFrameBufferSize(int width, int height) {
    fbWidth_ = std::max(width, 0);
    fbHeight_ = std::max(height, 0);
}

RFBRectangleDecoder::BGRA RFBRectangleDecoder::decodePixel(const std::uint8_t* p) const {
    std::uint32_t word;
    convertPixels(p, reinterpret_cast<std::uint8_t*>(&word), 1);
    BGRA c;
    std::memcpy(c.data(), &word, 4);
    return c;
}

RFBRectangleDecoder::BGRA RFBRectangleDecoder::pixelAt(const std::uint8_t* p) const {
    if (bgra32_) return {p[0], p[1], p[2], 255};
    return decodePixel(p);
}

void RFBRectangleDecoder::setOpaque(std::uint8_t* pixels, std::size_t count) {
    // Whole words, which the compiler turns into vector code; a byte at a time it does not.
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, pixels + 4 * i, 4);
        word |= 0xFF000000U;
        std::memcpy(pixels + 4 * i, &word, 4);
    }
}

void RFBRectangleDecoder::convertPixels(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const {
    const auto& f = pixelFormat_;
    if (bgra32_) {
        std::memcpy(out, in, count * 4);
        return setOpaque(out, count);
    }
    // Below 8 bits per pixel a pixel carries no bytes: every one reads as zero.
    const std::size_t step = bpp_ == 0 ? 0 : static_cast<std::size_t>(bpp_);
    if (bpp_ == 0) in = kZeroPixel;
    if (!f.trueColor) {
        // A colour-map index shows as a grey level.
        for (std::size_t i = 0; i < count; ++i, in += step, out += 4) {
            const std::uint8_t grey = in[0];
            const std::uint8_t bgra[4] = {grey, grey, grey, 255};
            std::memcpy(out, bgra, 4);
        }
        return;
    }
    if (!words16_.empty()) {
        // 16-bit pixels: one look-up of the whole BGRA word.
        const std::uint32_t* words = words16_.data();
        const bool big = f.bigEndian;
        for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) {
            const std::uint32_t v = big ? (std::uint32_t{in[0]} << 8) | in[1]
                                        : std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8);
            std::memcpy(out, &words[v], 4);
        }
        return;
    }
    auto convert = [&](auto load) {
        // Held in locals: stores through `out` may alias anything, which would reload them per pixel.
        const std::uint32_t* tables[3] = {channels_[0].scaled.data(), channels_[1].scaled.data(),
                                          channels_[2].scaled.data()};
        const unsigned shifts[3] = {channels_[0].shift, channels_[1].shift, channels_[2].shift};
        const std::uint32_t masks[3] = {channels_[0].mask, channels_[1].mask, channels_[2].mask};
        for (std::size_t i = 0; i < count; ++i, in += step, out += 4) {
            const std::uint32_t v = load(in);
            const std::uint32_t word = tables[0][(v >> shifts[0]) & masks[0]] |
                                       tables[1][(v >> shifts[1]) & masks[1]] |
                                       tables[2][(v >> shifts[2]) & masks[2]] | 0xFF000000U;
            std::memcpy(out, &word, 4);
        }
    };
    // Pixels wider than 4 bytes keep their first 4 (little-endian) or their last 4 (big-endian).
    const int bytes = bpp_;
    if (f.bigEndian)
        return convert([bytes](const std::uint8_t* p) {
            std::uint32_t v = 0;
            for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
            return v;
        });
    convert([bytes](const std::uint8_t* p) {
        std::uint32_t v = 0;
        for (int i = 0; i < std::min(bytes, 4); ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
        return v;
    });
}

std::string RFBRectangleDecoder::convertToBGRA(std::string_view data, int width, int height) const {
    if (width <= 0 || height <= 0) return {};
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::string out(count * 4, '\0');
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    const auto bpp = static_cast<std::size_t>(bpp_);
    // The pixels wholly present convert in one run; a last partial pixel reads its missing bytes as zero.
    const std::size_t whole = bpp == 0 ? count : std::min(count, data.size() / bpp);
    convertPixels(bytesOf(data), o, whole);
    std::uint8_t pixel[sizeof kZeroPixel] = {};
    for (std::size_t i = whole; i < count; ++i) {
        const std::size_t at = i * bpp;
        std::memset(pixel, 0, sizeof pixel);
        if (at < data.size()) std::memcpy(pixel, bytesOf(data) + at, data.size() - at);
        convertPixels(pixel, o + 4 * i, 1);
    }
    return out;
}

void RFBRectangleDecoder::fillWords(std::uint8_t* dst, std::size_t count, BGRA colour) {
    std::uint32_t word;
    std::memcpy(&word, colour.data(), 4);
    // Short runs (tile subrectangles, ZRLE runs) word by word; long ones by doubling block copies.
    if (count <= 32) {
        for (std::size_t i = 0; i < count; ++i) std::memcpy(dst + 4 * i, &word, 4);
        return;
    }
    std::memcpy(dst, &word, 4);
    std::size_t done = 1;
    while (done < count) {
        const std::size_t n = std::min(done, count - done);
        std::memcpy(dst + done * 4, dst, n * 4);
        done += n;
    }
}

void RFBRectangleDecoder::fillSolid(int rectX, int rectY, int rectW, int rectH, BGRA colour) {
    const int x0 = std::max(rectX, vx_), x1 = std::min(rectX + rectW, vx_ + vw_);
    const int y0 = std::max(rectY, vy_), y1 = std::min(rectY + rectH, vy_ + vh_);
    if (x1 <= x0 || y1 <= y0) return;
    paint(x0 - vx_, y0 - vy_, x1 - x0, y1 - y0, colour);
}

void RFBRectangleDecoder::paint(int x, int y, int width, int height, BGRA colour) {
    painted_ += static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    std::uint8_t* first = outRow(vy_ + y) + static_cast<std::size_t>(x) * 4;
    fillWords(first, static_cast<std::size_t>(width), colour);
    for (int r = y + 1; r < y + height; ++r)
        std::memcpy(outRow(vy_ + r) + static_cast<std::size_t>(x) * 4, first, rowBytes);
}

RFBResult<void> RFBRectangleDecoder::begin(Kind kind, int x, int y, int width, int height) {
    kind_ = kind;
    step_ = Step::idle;
    need_ = 0;
    x_ = x;
    y_ = y;
    w_ = std::max(width, 0);
    h_ = std::max(height, 0);
    rowsDone_ = 0;
    painted_ = 0;
    out_.clear();
    cursorPixels_.clear();
    const std::size_t area = static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_);
    const bool empty = area == 0;
    if (kind == Kind::cursor) {
        // The shape is not part of the picture: whole, but never larger than the picture.
        if (area > static_cast<std::size_t>(fbWidth_) * static_cast<std::size_t>(fbHeight_))
            return fail(RFBError::badMessage("rectangle larger than the frame buffer"));
        vx_ = vy_ = 0;
        vw_ = w_;
        vh_ = h_;
    } else {
        std::tie(vx_, vw_) = visibleSpan(x_, w_, fbWidth_);
        std::tie(vy_, vh_) = visibleSpan(y_, h_, fbHeight_);
        if (vw_ == 0 || vh_ == 0) vw_ = vh_ = 0;
    }
    const std::size_t visibleBytes = static_cast<std::size_t>(vw_) * static_cast<std::size_t>(vh_) * 4;
    switch (kind) {
        case Kind::raw:
            if (pixelFormat_.bitsPerPixel < 8) return fail(RFBError::invalidPixelFormat());
            step_ = Step::rawRows;
            nextRawRows();
            break;
        case Kind::rre:
            step_ = Step::rreHeader;
            need_ = 4 + static_cast<std::size_t>(bpp_);
            break;
        case Kind::hextile:
            if (pixelFormat_.bitsPerPixel < 8) return fail(RFBError::invalidPixelFormat());
            if (empty) break;
            out_.reserve(visibleBytes);
            background_ = {0, 0, 0, 255};
            foreground_ = {255, 255, 255, 255};
            tx_ = ty_ = 0;
            startTile();
            tilesAfter_ =
                static_cast<std::uint64_t>((w_ + 15) / 16) * static_cast<std::uint64_t>((h_ + 15) / 16) - 1;
            held_.clear();
            step_ = Step::hextileTiles;
            askForTiles(1);
            break;
        case Kind::cursor:
            if (empty) {
                w_ = h_ = vw_ = vh_ = 0;
                break;
            }
            step_ = Step::cursorPixels;
            nextCursorRows();
            break;
        case Kind::zrle:
            step_ = Step::zrleLength;
            need_ = 4;
            break;
    }
    if (need_ == 0 && step_ != Step::zrleLength) finish();
    return {};
}

void RFBRectangleDecoder::nextRawRows() {
    const std::size_t rowBytes = static_cast<std::size_t>(w_) * static_cast<std::size_t>(bpp_);
    if (rowsDone_ >= h_ || rowBytes == 0) return finish();
    // The usual rectangle, wholly on the picture in bgra32, is read in one piece that becomes the
    // update's pixels: it is no larger than the picture, and the transport fills it as bytes arrive.
    if (bgra32_ && rowsDone_ == 0 && vx_ == 0 && vy_ == 0 && vw_ == w_ && vh_ == h_) {
        need_ = rowBytes * static_cast<std::size_t>(h_);
        return;
    }
    const std::size_t rows = std::min<std::size_t>(std::max<std::size_t>(readChunk / rowBytes, 1),
                                                   static_cast<std::size_t>(h_ - rowsDone_));
    need_ = rows * rowBytes;
}

void RFBRectangleDecoder::nextCursorRows() {
    const std::size_t rowBytes = static_cast<std::size_t>(w_) * static_cast<std::size_t>(bpp_);
    if (rowsDone_ >= h_ || rowBytes == 0) {
        step_ = Step::cursorMask;
        need_ = static_cast<std::size_t>((w_ + 7) / 8) * static_cast<std::size_t>(h_);
        return;
    }
    const std::size_t rows = std::min<std::size_t>(std::max<std::size_t>(readChunk / rowBytes, 1),
                                                   static_cast<std::size_t>(h_ - rowsDone_));
    need_ = rows * rowBytes;
}

// Once rows arrive, room for the whole visible part: the later rows are appended without moving
// what came before. Reserved pages take memory only as rows are written into them.
void RFBRectangleDecoder::reserveVisible() {
    const std::size_t visible = static_cast<std::size_t>(vw_) * static_cast<std::size_t>(vh_) * 4;
    if (out_.capacity() < visible) out_.reserve(visible);
}

void RFBRectangleDecoder::rawRows(std::string_view bytes) {
    const std::size_t rowBytes = static_cast<std::size_t>(w_) * static_cast<std::size_t>(bpp_);
    const std::size_t rows = bytes.size() / rowBytes;
    const auto* p = bytesOf(bytes);
    const auto bpp = static_cast<std::size_t>(bpp_);
    const std::size_t outBytes = static_cast<std::size_t>(vw_) * 4;
    reserveVisible();
    for (std::size_t i = 0; i < rows; ++i) {
        const int ry = rowsDone_ + static_cast<int>(i);
        if (!rowVisible(ry) || vw_ == 0) continue;
        const std::uint8_t* in = p + i * rowBytes + static_cast<std::size_t>(vx_) * bpp;
        const std::size_t at = out_.size();
        out_.resize(at + outBytes);
        convertPixels(in, reinterpret_cast<std::uint8_t*>(out_.data()) + at, static_cast<std::size_t>(vw_));
    }
    rowsDone_ += static_cast<int>(rows);
}

void RFBRectangleDecoder::finish() {
    step_ = Step::done;
    need_ = 0;
}

RFBResult<void> RFBRectangleDecoder::feed(std::string_view bytes) {
    if (bytes.size() != need_ || need_ == 0) return fail(RFBError::badMessage("decoder fed out of step"));
    const auto* p = bytesOf(bytes);
    switch (step_) {
        case Step::rawRows:
            rawRows(bytes);
            nextRawRows();
            break;
        case Step::rreHeader: {
            rreLeft_ = be32(p);
            out_.assign(static_cast<std::size_t>(vw_) * static_cast<std::size_t>(vh_) * 4, '\0');
            // The background is painted with the subrectangles, into what none of them covers.
            rreRects_.clear();
            rreHeldArea_ = 0;
            rreBackground_ = pixelAt(bpp_ ? p + 4 : kZeroPixel);
            rreBackgroundPainted_ = false;
            nextRRESubrectBatch();
            break;
        }
        case Step::rreSubrects:
            rreSubrects(p, rreBatchCount_);
            nextRRESubrectBatch();
            break;
        case Step::hextileTiles:
            hextileTiles(bytes);
            break;
        case Step::cursorPixels:
            cursorPixels_.append(bytes);
            rowsDone_ += static_cast<int>(bytes.size() / (static_cast<std::size_t>(w_) * bpp_));
            nextCursorRows();
            break;
        case Step::cursorMask:
            cursorMask(p);
            finish();
            break;
        case Step::zrleLength: {
            const std::size_t length = be32(p);
            if (length > maxZRLECompressedLength)
                return fail(RFBError::badMessage("ZRLE: compressed data too long"));
            zrleStart(length);
            if (length == 0) return zrleChunk({}, true);
            break;
        }
        case Step::zrlePiece: {
            zrleLeft_ -= bytes.size();
            const bool last = zrleLeft_ == 0;
            if (auto done = zrleChunk(bytes, last); !done) return done;
            if (!last) need_ = std::min(zrleLeft_, readChunk);
            break;
        }
        case Step::idle:
        case Step::done:
            return fail(RFBError::badMessage("decoder fed out of step"));
    }
    return {};
}

RFBResult<void> RFBRectangleDecoder::feed(std::string&& bytes) {
    // The common case, a visible Raw rectangle in bgra32, keeps its first rows' buffer.
    if (step_ != Step::rawRows || !bgra32_ || bytes.size() != need_ || !out_.empty() || vx_ != 0 ||
        vw_ != w_ || vy_ != rowsDone_ ||
        vh_ - vy_ < static_cast<int>(bytes.size() / (static_cast<std::size_t>(w_) * 4)))
        return feed(std::string_view(bytes));
    rowsDone_ += static_cast<int>(bytes.size() / (static_cast<std::size_t>(w_) * 4));
    out_ = std::move(bytes);
    setOpaque(reinterpret_cast<std::uint8_t*>(out_.data()), out_.size() / 4);
    reserveVisible();
    nextRawRows();
    return {};
}

FrameBufferDelta RFBRectangleDecoder::take() {
    step_ = Step::idle;
    if (kind_ == Kind::cursor) return {FrameBufferDelta::Cursor{x_, y_, w_, h_, std::move(out_)}};
    if (w_ == 0 || h_ == 0) return {FrameBufferDelta::Pixels{x_, y_, w_, h_, {}}};
    if (vw_ == 0 || vh_ == 0) out_.clear();
    return {FrameBufferDelta::Pixels{x_ + vx_, y_ + vy_, vw_, vh_, std::move(out_)}};
}

RFBResult<RFBRectangleDecoder::Decoded> RFBRectangleDecoder::decode(Kind kind, int x, int y, int width,
                                                                    int height, std::string_view bytes) {
    if (auto started = begin(kind, x, y, width, height); !started) return fail(started.error());
    std::size_t at = 0;
    while (need_ > 0) {
        if (bytes.size() - at < need_) return fail(RFBError::transportClosed());
        const std::size_t n = need_;
        if (auto fed = feed(bytes.substr(at, n)); !fed) return fail(fed.error());
        at += n;
    }
    return Decoded{take(), at};
}

// --- RRE

void RFBRectangleDecoder::nextRRESubrectBatch() {
    if (rreLeft_ == 0) {
        paintRRE();
        return finish();
    }
    rreBatchCount_ = std::min<std::size_t>(rreLeft_, rreBatch);
    rreLeft_ -= static_cast<std::uint32_t>(rreBatchCount_);
    step_ = Step::rreSubrects;
    need_ = rreBatchCount_ * static_cast<std::size_t>(bpp_ + 8);
}

void RFBRectangleDecoder::rreSubrects(const std::uint8_t* p, std::size_t count) {
    // The visible part of each subrectangle (clipped to the rectangle first), in out_'s coordinates,
    // kept until the rectangle ends (or rreHeld are held) and painted then, each pixel once.
    for (std::size_t i = 0; i < count; ++i, p += bpp_ + 8) {
        const std::uint8_t* g = p + bpp_;
        const int x0 = std::min(be16(g), w_), y0 = std::min(be16(g + 2), h_);
        const int x1 = x0 + std::min(be16(g + 4), w_ - x0), y1 = y0 + std::min(be16(g + 6), h_ - y0);
        SolidRect r{std::max(x0, vx_) - vx_, std::min(x1, vx_ + vw_) - vx_, std::max(y0, vy_) - vy_,
                    std::min(y1, vy_ + vh_) - vy_, pixelAt(bpp_ ? p : kZeroPixel)};
        if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
        rreHeldArea_ += static_cast<std::uint64_t>(r.x1 - r.x0) * static_cast<std::uint64_t>(r.y1 - r.y0);
        rreRects_.push_back(r);
    }
    if (rreRects_.size() >= rreHeld) paintRRE();
}

// Painted in order, the held subrectangles cost their areas added up; when that is more than the
// visible area, each pixel is painted once instead, with the colour of the last subrectangle over
// it (the background, below them all, where none is).
void RFBRectangleDecoder::paintRRE() {
    const std::uint64_t area = static_cast<std::uint64_t>(vw_) * static_cast<std::uint64_t>(vh_);
    if (area == 0) {
        rreRects_.clear();
        return;
    }
    if (!rreBackgroundPainted_ && rreHeldArea_ > area)
        rreRects_.insert(rreRects_.begin(), SolidRect{0, vw_, 0, vh_, rreBackground_});
    else if (!rreBackgroundPainted_)
        paint(0, 0, vw_, vh_, rreBackground_);
    rreBackgroundPainted_ = true;
    if (rreHeldArea_ <= area) {
        for (const auto& r : rreRects_) paint(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, r.colour);
    } else {
        paintLastOnTop(rreRects_);
    }
    rreRects_.clear();
    rreHeldArea_ = 0;
}

// The rows where a subrectangle starts or ends cut the picture into bands, each crossed whole by the
// same subrectangles. Going down the bands, the subrectangles crossing the current one are kept
// in a list, last first; each keeps only the columns that no later one took: a "next free column"
// table with path halving finds them in time proportional to what is taken, and only the columns
// taken are reset for the next band. The band's runs are then written to each of its rows. So the
// subrectangles cost each visible pixel once, plus, per band, a pass over those that cross it.
void RFBRectangleDecoder::paintLastOnTop(const std::vector<SolidRect>& rects) {
    auto& edges = rreEdges_;
    edges.clear();
    for (const auto& r : rects) {
        edges.push_back(r.y0);
        edges.push_back(r.y1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    // Subrectangle numbers by first row; those with the same first row stay in order.
    auto& byTop = rreByTop_;
    byTop.resize(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) byTop[i] = static_cast<int>(i);
    std::stable_sort(byTop.begin(), byTop.end(),
                     [&rects](int a, int b) { return rects[a].y0 < rects[b].y0; });
    auto& next = rreNextFree_;
    next.resize(static_cast<std::size_t>(vw_) + 1);
    for (int x = 0; x <= vw_; ++x) next[x] = x;
    auto find = [&next](int x) {
        while (next[x] != x) {
            next[x] = next[next[x]];
            x = next[x];
        }
        return x;
    };
    struct Run {
        int x0, x1;
        BGRA colour;
    };
    std::vector<Run> runs;
    std::vector<int> crossing, starting, merged;  // subrectangle numbers, last first
    std::size_t nextTop = 0;
    for (std::size_t band = 0; band + 1 < edges.size(); ++band) {
        const int top = edges[band], bottom = edges[band + 1];
        // Those that ended above this band leave; those that start at its top come in.
        std::erase_if(crossing, [&rects, top](int i) { return rects[i].y1 <= top; });
        starting.clear();
        for (; nextTop < byTop.size() && rects[byTop[nextTop]].y0 <= top; ++nextTop)
            starting.push_back(byTop[nextTop]);
        if (!starting.empty()) {
            std::reverse(starting.begin(), starting.end());
            merged.clear();
            std::merge(crossing.begin(), crossing.end(), starting.begin(), starting.end(),
                       std::back_inserter(merged), std::greater<int>());
            crossing.swap(merged);
        }
        runs.clear();
        int left = vw_;
        for (auto it = crossing.begin(); it != crossing.end() && left > 0; ++it) {
            const auto& r = rects[*it];
            for (int x = find(r.x0); x < r.x1; x = find(x)) {
                const int start = x;
                while (x < r.x1 && next[x] == x) {
                    next[x] = x + 1;
                    ++x;
                }
                runs.push_back({start, x, r.colour});
                left -= x - start;
            }
        }
        for (const auto& run : runs) {
            paint(run.x0, top, run.x1 - run.x0, bottom - top, run.colour);
            for (int x = run.x0; x < run.x1; ++x) next[x] = x;
        }
    }
}

// --- Hextile

void RFBRectangleDecoder::startTile() {
    tw_ = std::min(16, w_ - tx_);
    th_ = std::min(16, h_ - ty_);
    // The pixels grow a row of tiles at a time: the new rows are still in the cache when the tiles
    // are painted over them, and a rectangle whose bytes stop coming holds only the rows it reached.
    if (tx_ == 0)
        out_.resize(static_cast<std::size_t>(std::clamp(ty_ + th_ - vy_, 0, vh_)) *
                    static_cast<std::size_t>(vw_) * 4);
}

bool RFBRectangleDecoder::nextTile() {
    tx_ += 16;
    if (tx_ >= w_) {
        tx_ = 0;
        ty_ += 16;
        if (ty_ >= h_) return false;
    }
    --tilesAfter_;
    startTile();
    return true;
}

namespace {
enum HextileBits : std::uint8_t {
    hextileRawBit = 1,
    backgroundSpecified = 2,
    foregroundSpecified = 4,
    anySubrects = 8,
    subrectsColoured = 16,
};
}  // namespace

std::size_t RFBRectangleDecoder::tileLength(const std::uint8_t* p, std::size_t n) const {
    if (n == 0) return 1;
    const std::uint8_t mask = p[0];
    const auto bpp = static_cast<std::size_t>(bpp_);
    if (mask & hextileRawBit) return 1 + static_cast<std::size_t>(tw_) * static_cast<std::size_t>(th_) * bpp;
    const std::size_t header = 1 + ((mask & backgroundSpecified) ? bpp : 0) +
                               ((mask & foregroundSpecified) ? bpp : 0) + ((mask & anySubrects) ? 1 : 0);
    if (!(mask & anySubrects) || n < header) return header;
    return header + std::size_t{p[header - 1]} * (((mask & subrectsColoured) ? bpp : 0) + 2);
}

void RFBRectangleDecoder::hextileTiles(std::string_view bytes) {
    const auto* p = bytesOf(bytes);
    const std::size_t n = bytes.size();
    std::size_t at = 0;
    // The tile left unfinished by the last read takes what it still lacks first; only its bytes are
    // copied.
    while (!held_.empty()) {
        const auto* h = bytesOf(held_);
        const std::size_t length = tileLength(h, held_.size());
        if (length <= held_.size()) {
            hextileTile(h);
            held_.clear();
            if (!nextTile()) return finish();
            break;
        }
        if (at == n) return askForTiles(length - held_.size());
        const std::size_t take = std::min(length - held_.size(), n - at);
        held_.append(bytes.substr(at, take));
        at += take;
    }
    for (;;) {
        const std::size_t length = tileLength(p + at, n - at);
        if (length > n - at) {
            held_.assign(bytes.substr(at));
            return askForTiles(length - (n - at));
        }
        hextileTile(p + at);
        at += length;
        if (!nextTile()) return finish();
    }
}

// Every tile after the current one takes at least its mask byte: asking for that much more than the
// current tile lacks never reads past the rectangle.
void RFBRectangleDecoder::askForTiles(std::size_t missing) {
    need_ = std::max<std::uint64_t>(missing, std::min<std::uint64_t>(missing + tilesAfter_, readChunk));
}

void RFBRectangleDecoder::hextileTile(const std::uint8_t* p) {
    const std::uint8_t mask = *p++;
    if (mask & hextileRawBit) return hextileRaw(p);
    if (mask & backgroundSpecified) {
        background_ = pixelAt(p);
        p += bpp_;
    }
    if (mask & foregroundSpecified) {
        foreground_ = pixelAt(p);
        p += bpp_;
    }
    const std::size_t count = (mask & anySubrects) ? *p++ : 0;
    const bool coloured = (mask & subrectsColoured) != 0;
    const std::size_t each = (coloured ? static_cast<std::size_t>(bpp_) : 0) + 2;
    // The usual tile, wholly on the picture, has its background and subrectangles of a few pixels
    // written straight into its rows, without the clipping and row copies of a general fill.
    const bool visible = tx_ >= vx_ && tx_ + tw_ <= vx_ + vw_ && rowVisible(ty_) && rowVisible(ty_ + th_ - 1);
    const std::size_t stride = static_cast<std::size_t>(vw_) * 4;
    std::uint8_t* tile = visible ? outRow(ty_) + static_cast<std::size_t>(tx_ - vx_) * 4 : nullptr;
    auto fill = [&](int x, int y, int w, int h, BGRA colour) {
        if (!visible) return fillSolid(tx_ + x, ty_ + y, w, h, colour);
        std::uint32_t word;
        std::memcpy(&word, colour.data(), 4);
        painted_ += static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);  // both at least 0
        std::uint8_t* row = tile + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
        for (int r = 0; r < h; ++r, row += stride)
            for (int c = 0; c < w; ++c) std::memcpy(row + 4 * c, &word, 4);
    };
    fill(0, 0, tw_, th_, background_);
    for (std::size_t i = 0; i < count; ++i, p += each) {
        const std::uint8_t* g = coloured ? p + bpp_ : p;
        const int x0 = std::min(g[0] >> 4, tw_), y0 = std::min(g[0] & 0xF, th_);
        fill(x0, y0, std::min((g[1] >> 4) + 1, tw_ - x0), std::min((g[1] & 0xF) + 1, th_ - y0),
             coloured ? pixelAt(p) : foreground_);
    }
}

void RFBRectangleDecoder::hextileRaw(const std::uint8_t* p) {
    const std::size_t rowBytes = static_cast<std::size_t>(tw_) * static_cast<std::size_t>(bpp_);
    const int c0 = std::max(tx_, vx_) - tx_, c1 = std::min(tx_ + tw_, vx_ + vw_) - tx_;
    for (int r = 0; r < th_; ++r, p += rowBytes) {
        if (!rowVisible(ty_ + r) || c1 <= c0) continue;
        convertPixels(p + static_cast<std::size_t>(c0) * bpp_,
                      outRow(ty_ + r) + static_cast<std::size_t>(tx_ + c0 - vx_) * 4,
                      static_cast<std::size_t>(c1 - c0));
    }
}

// --- Cursor

void RFBRectangleDecoder::cursorMask(const std::uint8_t* mask) {
    const std::size_t maskRow = static_cast<std::size_t>((w_ + 7) / 8);
    out_.assign(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_) * 4, '\0');
    auto* o = reinterpret_cast<std::uint8_t*>(out_.data());
    const auto* pixels = bytesOf(cursorPixels_);
    for (int r = 0; r < h_; ++r) {
        for (int c = 0; c < w_; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * w_ + c;
            BGRA colour = pixelAt(bpp_ ? pixels + i * bpp_ : kZeroPixel);
            const bool shown = (mask[r * maskRow + c / 8] >> (7 - c % 8)) & 1;
            colour[3] = shown ? 255 : 0;
            std::memcpy(o + 4 * i, colour.data(), 4);
        }
    }
    cursorPixels_.clear();
}

}  // namespace zorv
