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

RFBResult<std::size_t> RFBRectangleDecoder::zlibInflate(std::string_view piece, std::size_t cap) {
    if (!inflater_) {
        std::unique_ptr<Inflater, InflaterDeleter> inflater(new Inflater);
        if (inflateInit2(&inflater->stream, -MAX_WBITS) != Z_OK) return fail(bad("zlib init failed"));
        inflater->ready = true;
        inflater_ = std::move(inflater);
    }
    if (!zlibHeaderStripped_) {
        if (piece.size() < 2) return fail(bad("ZRLE: zlib stream too short for header"));
        piece.remove_prefix(2);
        zlibHeaderStripped_ = true;
    }
    if (piece.empty()) return std::size_t{0};
    const std::size_t chunk = std::max<std::size_t>(65536, piece.size() * 8);
    z_stream& z = inflater_->stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    std::size_t total = 0;
    for (;;) {
        // One byte beyond the cap is room enough to tell that the data is too long.
        const std::size_t window = std::min({chunk, cap + 1 - total, std::size_t{1} << 30});
        if (inflated_.size() < total + window) inflated_.resize(total + window);
        z.next_out = reinterpret_cast<Bytef*>(inflated_.data() + total);
        z.avail_out = static_cast<uInt>(window);
        const int status = inflate(&z, Z_SYNC_FLUSH);
        total += window - z.avail_out;
        if (total > cap) return fail(bad("ZRLE: inflated data larger than the rectangle"));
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
    return total;
}

RFBResult<void> RFBRectangleDecoder::zrlePiece(std::string_view piece) {
    const auto c = static_cast<std::size_t>(cpixelBytes_);
    const auto tiles = static_cast<std::size_t>((w_ + kTile - 1) / kTile) *
                       static_cast<std::size_t>((h_ + kTile - 1) / kTile);
    const std::size_t area = static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_);
    // The most any tile kind can use: a full palette, then two bytes per pixel (palette runs of
    // one pixel with a length byte) or a CPIXEL and a length byte per pixel (plain runs).
    const std::size_t cap = tiles * (1 + 127 * c) + area * (c + 2);
    auto inflated = zlibInflate(piece, cap);
    if (!inflated) return fail(inflated.error());
    out_.assign(area * 4, '\0');
    if (auto tilesDone = zrleTiles(reinterpret_cast<const std::uint8_t*>(inflated_.data()), *inflated);
        !tilesDone)
        return tilesDone;
    finish();
    return {};
}

RFBResult<void> RFBRectangleDecoder::zrleTiles(const std::uint8_t* d, std::size_t n) {
    const auto c = static_cast<std::size_t>(cpixelBytes_);
    auto* base = reinterpret_cast<std::uint8_t*>(out_.data());
    std::uint32_t palette[128];
    std::size_t p = 0;
    auto word = [](BGRA colour) {
        std::uint32_t v;
        std::memcpy(&v, colour.data(), 4);
        return v;
    };
    for (int ty = 0; ty < h_; ty += kTile) {
        for (int tx = 0; tx < w_; tx += kTile) {
            const int tw = std::min(kTile, w_ - tx);
            const int th = std::min(kTile, h_ - ty);
            const std::size_t pixels = static_cast<std::size_t>(tw) * static_cast<std::size_t>(th);
            // A run covers pixels k onwards, cut to the tile; k moves past it.
            auto putRun = [&](std::size_t& k, std::size_t run, std::uint32_t v) {
                const std::size_t end = k + std::min(run, pixels - k);
                const auto tileW = static_cast<std::size_t>(tw);
                std::size_t col = k % tileW;
                auto rowStart = [&](std::size_t row) {
                    return base + ((ty + row) * static_cast<std::size_t>(w_) + tx) * 4;
                };
                std::uint8_t* at = rowStart(k / tileW) + col * 4;
                for (; k < end; ++k) {
                    std::memcpy(at, &v, 4);
                    at += 4;
                    if (++col == tileW && k + 1 < end) {
                        col = 0;
                        at = rowStart((k + 1) / tileW);
                    }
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
            auto readPalette = [&](std::size_t size) {
                for (std::size_t i = 0; i < size; ++i, p += c) palette[i] = word(cpixelAt(d + p));
            };
            if (p >= n) return fail(bad("ZRLE: premature end of stream"));
            const std::uint8_t s = d[p++];
            const std::size_t left = n - p;
            if (s == 0) {
                if (left < pixels * c) return fail(bad("ZRLE: truncated raw tile"));
                for (int r = 0; r < th; ++r) {
                    std::uint8_t* row = base + (static_cast<std::size_t>(ty + r) * w_ + tx) * 4;
                    for (int col = 0; col < tw; ++col, p += c) {
                        const BGRA colour = cpixelAt(d + p);
                        std::memcpy(row + 4 * col, colour.data(), 4);
                    }
                }
            } else if (s == 1) {
                if (left < c) return fail(bad("ZRLE: truncated solid tile"));
                fillSolid(tx, ty, tw, th, cpixelAt(d + p));
                p += c;
            } else if (s <= 16) {
                if (left < s * c) return fail(bad("ZRLE: truncated palette"));
                readPalette(s);
                const int b = s == 2 ? 1 : s <= 4 ? 2 : 4;
                const std::size_t rowBytes = (static_cast<std::size_t>(tw) * b + 7) / 8;
                if (n - p < static_cast<std::size_t>(th) * rowBytes)
                    return fail(bad("ZRLE: truncated packed indices"));
                const unsigned indexMask = (1u << b) - 1;
                for (int r = 0; r < th; ++r, p += rowBytes) {
                    std::uint8_t* row = base + (static_cast<std::size_t>(ty + r) * w_ + tx) * 4;
                    for (int col = 0; col < tw; ++col) {
                        const int bit = col * b;
                        const unsigned index = (d[p + bit / 8] >> (8 - bit % 8 - b)) & indexMask;
                        std::memcpy(row + 4 * col, &palette[std::min<unsigned>(index, s - 1)], 4);
                    }
                }
            } else if (s == 128) {
                // Plain run-length: each run is a CPIXEL and its length.
                for (std::size_t k = 0; k < pixels;) {
                    if (n - p < c) return fail(bad("ZRLE: truncated RLE run"));
                    const std::uint32_t v = word(cpixelAt(d + p));
                    p += c;
                    std::size_t run = 1;
                    if (!readRunLength(run)) return fail(bad("ZRLE: truncated RLE len"));
                    putRun(k, run, v);
                }
            } else if (s >= 130) {
                const std::size_t size = s - 128u;
                if (left < size * c) return fail(bad("ZRLE: truncated palette (RLE)"));
                readPalette(size);
                for (std::size_t k = 0; k < pixels;) {
                    if (p >= n) return fail(bad("ZRLE: truncated palette RLE idx"));
                    const std::uint8_t q = d[p++];
                    const std::uint32_t v = palette[std::min<std::size_t>(q & 127u, size - 1)];
                    std::size_t run = 1;
                    if (q >= 128 && !readRunLength(run)) return fail(bad("ZRLE: truncated palette RLE len"));
                    putRun(k, run, v);
                }
            } else {
                // 17 to 127 name no tile kind, and 129 none in the published encoding either.
                char text[48];
                std::snprintf(text, sizeof text, "ZRLE: unsupported subencoding 0x%x", s);
                return fail(RFBError::badMessage(text));
            }
        }
    }
    return {};
}

}  // namespace zorv
