// ZRLE: the connection's one zlib stream, inflated piece by piece (raw DEFLATE after the two-byte
// header of the first piece, which the server never finishes), and the 64 × 64 tiles inside.

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ZorvShared/Viewers/RFBRectangleDecoder.hpp"

namespace zorv {

struct RFBRectangleDecoder::Inflater {
    z_stream stream{};
    bool ready = false;
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
};

void RFBRectangleDecoder::InflaterDeleter::operator()(Inflater* inflater) const {
    delete inflater;
}

namespace {

constexpr int kTile = 64;

RFBError bad(const char* text) {
    return RFBError::badMessage(text);
}

}  // namespace

RFBRectangleDecoder::BGRA RFBRectangleDecoder::cpixelAt(const std::uint8_t* q) const {
    if (cpixelLayout_ == CPixelLayout::full) return pixelAt(q);
    if (bgra32_) return {q[0], q[1], q[2], 255};
    // The three bytes are the pixel's own bytes, in its byte order, with the unused one dropped.
    const bool atFront = (cpixelLayout_ == CPixelLayout::lowBytes) != pixelFormat_.bigEndian;
    std::uint8_t pixel[4] = {};
    std::memcpy(atFront ? pixel : pixel + 1, q, 3);
    return decodePixel(pixel);
}

void RFBRectangleDecoder::zrleStart(std::size_t length) {
    out_.assign(static_cast<std::size_t>(vw_) * static_cast<std::size_t>(vh_) * 4, '\0');
    inflated_.clear();
    tx_ = ty_ = 0;
    // A rectangle 0 pixels wide or high has no tiles; its piece is still inflated.
    zrleTilesDone_ = w_ == 0 || h_ == 0;
    zrleLeft_ = length;
    step_ = Step::zrlePiece;
    need_ = std::min(length, readChunk);
}

RFBResult<void> RFBRectangleDecoder::zrleChunk(std::string_view chunk, bool last) {
    if (!inflater_) {
        std::unique_ptr<Inflater, InflaterDeleter> inflater(new Inflater);
        if (inflateInit2(&inflater->stream, -MAX_WBITS) != Z_OK) return fail(bad("zlib init failed"));
        inflater->ready = true;
        inflater_ = std::move(inflater);
    }
    if (!zlibHeaderStripped_) {
        // The first chunk holds the whole piece when the piece is shorter than a chunk.
        if (chunk.size() < 2) return fail(bad("ZRLE: zlib stream too short for header"));
        chunk.remove_prefix(2);
        zlibHeaderStripped_ = true;
    }
    // Output windows of 64 KiB: the tiles they complete are decoded before the next window, so the
    // data held stays near one tile whatever the piece inflates to.
    constexpr std::size_t window = 64u << 10;
    z_stream& z = inflater_->stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(chunk.size());
    std::string discard;
    for (;;) {
        std::uint8_t* to;
        const std::size_t held = inflated_.size();
        if (zrleTilesDone_) {
            // Data after the last tile keeps the stream going and is dropped.
            if (discard.empty()) discard.resize(window);
            to = reinterpret_cast<std::uint8_t*>(discard.data());
        } else {
            inflated_.resize(held + window);
            to = reinterpret_cast<std::uint8_t*>(inflated_.data()) + held;
        }
        z.next_out = to;
        z.avail_out = static_cast<uInt>(window);
        const int status = inflate(&z, Z_SYNC_FLUSH);
        const std::size_t produced = window - z.avail_out;
        if (!zrleTilesDone_) {
            inflated_.resize(held + produced);
            if (produced > 0)
                if (auto tiles = zrleTiles(false); !tiles) return tiles;
        }
        if (status == Z_STREAM_END) {
            // The server never ends its stream; data after an end would be lost silently.
            if (z.avail_in > 0) return fail(bad("zlib decode error"));
            break;
        }
        if (status == Z_BUF_ERROR) {
            if (z.avail_out == 0) continue;
            break;  // no progress possible: all input taken, all output given
        }
        if (status != Z_OK) return fail(bad("zlib decode error"));
        if (z.avail_in == 0 && z.avail_out > 0) break;
    }
    if (!last) return {};
    if (auto tiles = zrleTiles(true); !tiles) return tiles;
    inflated_.clear();
    finish();
    return {};
}

RFBResult<void> RFBRectangleDecoder::zrleTiles(bool last) {
    const auto* d = reinterpret_cast<const std::uint8_t*>(inflated_.data());
    const std::size_t n = inflated_.size();
    std::size_t p = 0;
    while (!zrleTilesDone_) {
        const std::size_t start = p;
        auto outcome = zrleTile(d, n, p, last);
        if (!outcome) return fail(outcome.error());
        if (*outcome == TileOutcome::needMore) {
            p = start;
            break;
        }
        tx_ += kTile;
        if (tx_ >= w_) {
            tx_ = 0;
            ty_ += kTile;
            if (ty_ >= h_) zrleTilesDone_ = true;
        }
    }
    // Bytes after the last tile are ignored.
    if (zrleTilesDone_)
        inflated_.clear();
    else
        inflated_.erase(0, p);
    return {};
}

RFBResult<RFBRectangleDecoder::TileOutcome> RFBRectangleDecoder::zrleTile(const std::uint8_t* d,
                                                                          std::size_t n, std::size_t& p,
                                                                          bool last) {
    const auto c = static_cast<std::size_t>(cpixelBytes_);
    const int tx = tx_, ty = ty_;
    const int tw = std::min(kTile, w_ - tx);
    const int th = std::min(kTile, h_ - ty);
    const std::size_t pixels = static_cast<std::size_t>(tw) * static_cast<std::size_t>(th);
    // Data that ends inside the tile: wait for more, or, at the end of the piece, fail.
    auto shortOf = [last](const char* text) -> RFBResult<TileOutcome> {
        if (!last) return TileOutcome::needMore;
        return fail(bad(text));
    };
    auto word = [](BGRA colour) {
        std::uint32_t v;
        std::memcpy(&v, colour.data(), 4);
        return v;
    };
    // The tile's visible columns, relative to the tile.
    const int c0 = std::max(tx, vx_) - tx, c1 = std::min(tx + tw, vx_ + vw_) - tx;
    // A run covers pixels k onwards, cut to the tile; k moves past it. A tile wholly on the picture
    // is written pixel by pixel; one partly off it row piece by row piece through the clipping fill.
    const bool wholeTileVisible = c0 == 0 && c1 == tw && rowVisible(ty) && rowVisible(ty + th - 1);
    auto putRun = [&](std::size_t& k, std::size_t run, std::uint32_t v) {
        const auto tileW = static_cast<std::size_t>(tw);
        std::size_t left = std::min(run, pixels - k);
        if (wholeTileVisible) {
            // The common case: pixel by pixel straight into the picture's rows.
            std::size_t col = k % tileW;
            std::uint8_t* at = outRow(ty + static_cast<int>(k / tileW)) +
                               static_cast<std::size_t>(tx - vx_ + static_cast<int>(col)) * 4;
            for (; left > 0; --left, ++k) {
                std::memcpy(at, &v, 4);
                at += 4;
                if (++col == tileW && left > 1) {
                    col = 0;
                    at = outRow(ty + static_cast<int>((k + 1) / tileW)) +
                         static_cast<std::size_t>(tx - vx_) * 4;
                }
            }
            return;
        }
        BGRA colour;
        std::memcpy(colour.data(), &v, 4);
        while (left > 0) {
            const std::size_t row = k / tileW, col = k % tileW;
            const std::size_t span = std::min(left, tileW - col);
            fillSolid(tx + static_cast<int>(col), ty + static_cast<int>(row), static_cast<int>(span), 1,
                      colour);
            k += span;
            left -= span;
        }
    };
    // Adds a run's length bytes (each 255 is followed by another); false when they run out.
    auto readRunLength = [&](std::size_t& run) {
        for (;;) {
            if (p >= n) return false;
            const std::uint8_t more = d[p++];
            run += more;
            if (more != 255) return true;
        }
    };
    std::uint32_t palette[128];
    auto readPalette = [&](std::size_t size) {
        for (std::size_t i = 0; i < size; ++i, p += c) palette[i] = word(cpixelAt(d + p));
    };
    if (p >= n) return shortOf("ZRLE: premature end of stream");
    const std::uint8_t s = d[p++];
    const std::size_t left = n - p;
    if (s == 0) {
        if (left < pixels * c) return shortOf("ZRLE: truncated raw tile");
        for (int r = 0; r < th; ++r) {
            const std::uint8_t* in = d + p + static_cast<std::size_t>(r) * tw * c;
            if (!rowVisible(ty + r) || c1 <= c0) continue;
            std::uint8_t* row = outRow(ty + r) + static_cast<std::size_t>(tx + c0 - vx_) * 4;
            for (int col = c0; col < c1; ++col, row += 4) {
                const BGRA colour = cpixelAt(in + static_cast<std::size_t>(col) * c);
                std::memcpy(row, colour.data(), 4);
            }
        }
        p += pixels * c;
    } else if (s == 1) {
        if (left < c) return shortOf("ZRLE: truncated solid tile");
        fillSolid(tx, ty, tw, th, cpixelAt(d + p));
        p += c;
    } else if (s <= 16) {
        if (left < s * c) return shortOf("ZRLE: truncated palette");
        readPalette(s);
        const int b = s == 2 ? 1 : s <= 4 ? 2 : 4;
        const std::size_t rowBytes = (static_cast<std::size_t>(tw) * b + 7) / 8;
        if (n - p < static_cast<std::size_t>(th) * rowBytes) return shortOf("ZRLE: truncated packed indices");
        const unsigned indexMask = (1u << b) - 1;
        for (int r = 0; r < th; ++r, p += rowBytes) {
            if (!rowVisible(ty + r) || c1 <= c0) continue;
            std::uint8_t* row = outRow(ty + r) + static_cast<std::size_t>(tx + c0 - vx_) * 4;
            for (int col = c0; col < c1; ++col, row += 4) {
                const int bit = col * b;
                const unsigned index = (d[p + bit / 8] >> (8 - bit % 8 - b)) & indexMask;
                std::memcpy(row, &palette[std::min<unsigned>(index, s - 1)], 4);
            }
        }
    } else if (s == 128) {
        // Plain run-length: each run is a CPIXEL and its length.
        for (std::size_t k = 0; k < pixels;) {
            if (n - p < c) return shortOf("ZRLE: truncated RLE run");
            const std::uint32_t v = word(cpixelAt(d + p));
            p += c;
            std::size_t run = 1;
            if (!readRunLength(run)) return shortOf("ZRLE: truncated RLE len");
            putRun(k, run, v);
        }
    } else if (s >= 130) {
        const std::size_t size = s - 128u;
        if (left < size * c) return shortOf("ZRLE: truncated palette (RLE)");
        readPalette(size);
        for (std::size_t k = 0; k < pixels;) {
            if (p >= n) return shortOf("ZRLE: truncated palette RLE idx");
            const std::uint8_t q = d[p++];
            const std::uint32_t v = palette[std::min<std::size_t>(q & 127u, size - 1)];
            std::size_t run = 1;
            if (q >= 128 && !readRunLength(run)) return shortOf("ZRLE: truncated palette RLE len");
            putRun(k, run, v);
        }
    } else {
        // 17 to 127 name no tile kind, and 129 none in the published encoding either.
        char text[48];
        std::snprintf(text, sizeof text, "ZRLE: unsupported subencoding 0x%x", s);
        return fail(RFBError::badMessage(text));
    }
    return TileOutcome::done;
}

}  // namespace zorv
