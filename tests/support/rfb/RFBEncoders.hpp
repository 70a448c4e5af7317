#pragma once
// Server-side encoders for decoder tests and benchmarks: they turn a BGRA picture into the wire
// bytes of Raw (bgra32 and 16-bit 5-6-5), RRE, Hextile and ZRLE rectangles in the bgra32 format, and
// make a screen-like picture (desktop, windows with text, a photo, a task bar). The ZRLE encoder
// keeps one deflate stream over all its rectangles, as a server does, and flushes after each.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZorvShared/Viewers/RFBTypes.hpp"

namespace zorv::testing::rfb {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row by row

    Image(int w, int h, std::uint32_t fill = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    void set(int x, int y, std::uint32_t v) { pixels[static_cast<std::size_t>(y) * width + x] = v; }
    void fill(int x, int y, int w, int h, std::uint32_t v) {
        for (int r = y; r < std::min(y + h, height); ++r)
            for (int c = x; c < std::min(x + w, width); ++c) set(c, r, v);
    }
    // The BGRA bytes a decoder should produce for a part of the picture (alpha 255).
    std::string bgra(int x, int y, int w, int h) const {
        std::string out;
        out.reserve(static_cast<std::size_t>(w) * h * 4);
        for (int r = y; r < y + h; ++r)
            for (int c = x; c < x + w; ++c) {
                const std::uint32_t v = at(c, r);
                out += static_cast<char>(v & 0xFF);
                out += static_cast<char>((v >> 8) & 0xFF);
                out += static_cast<char>((v >> 16) & 0xFF);
                out += static_cast<char>(0xFF);
            }
        return out;
    }
};

inline std::string be16(std::uint16_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
inline std::string be32(std::uint32_t v) {
    return be16(static_cast<std::uint16_t>(v >> 16)) + be16(static_cast<std::uint16_t>(v));
}
// One bgra32 pixel on the wire: B, G, R and an unused byte.
inline std::string pixel32(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), 0};
}
inline std::string cpixel(std::uint32_t v) {
    return pixel32(v).substr(0, 3);
}

inline RFBPixelFormat rgb565() {
    return RFBPixelFormat{16, 16, false, true, 31, 63, 31, 11, 5, 0};
}

inline std::string encodeRaw32(const Image& img, int x, int y, int w, int h) {
    std::string out;
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c) out += pixel32(img.at(c, r));
    return out;
}

inline std::string encodeRaw565(const Image& img, int x, int y, int w, int h) {
    std::string out;
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c) {
            const std::uint32_t v = img.at(c, r);
            const auto p = static_cast<std::uint16_t>((((v >> 16) & 0xFF) >> 3) << 11 |
                                                      (((v >> 8) & 0xFF) >> 2) << 5 | ((v & 0xFF) >> 3));
            out += static_cast<char>(p & 0xFF);
            out += static_cast<char>(p >> 8);
        }
    return out;
}

// The picture as 5-6-5 decodes back: each channel widened as value × 255 ÷ maximum.
inline Image quantised565(const Image& img) {
    Image out = img;
    for (auto& v : out.pixels) {
        const std::uint32_t r = ((v >> 16) & 0xFF) >> 3, g = ((v >> 8) & 0xFF) >> 2, b = (v & 0xFF) >> 3;
        v = (r * 255 / 31) << 16 | (g * 255 / 63) << 8 | (b * 255 / 31);
    }
    return out;
}

inline std::uint32_t mostCommon(const Image& img, int x, int y, int w, int h) {
    std::map<std::uint32_t, int> counts;
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c) ++counts[img.at(c, r)];
    return std::max_element(counts.begin(), counts.end(),
                            [](auto& a, auto& b) { return a.second < b.second; })
        ->first;
}

// RRE: the most common colour as background, one subrectangle per run of another colour in a row.
inline std::string encodeRRE(const Image& img, int x, int y, int w, int h) {
    const std::uint32_t bg = mostCommon(img, x, y, w, h);
    std::string subrects;
    std::uint32_t count = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w;) {
            const std::uint32_t v = img.at(x + c, y + r);
            int end = c + 1;
            while (end < w && img.at(x + end, y + r) == v) ++end;
            if (v != bg) {
                subrects += pixel32(v) + be16(static_cast<std::uint16_t>(c)) +
                            be16(static_cast<std::uint16_t>(r)) + be16(static_cast<std::uint16_t>(end - c)) +
                            be16(1);
                ++count;
            }
            c = end;
        }
    return be32(count) + pixel32(bg) + subrects;
}

// Hextile: solid tiles as a background (sent only when it changes), few-colour tiles as coloured
// subrectangles over the most common colour, the rest raw.
inline std::string encodeHextile(const Image& img, int x, int y, int w, int h) {
    std::string out;
    bool haveBg = false;
    std::uint32_t lastBg = 0;
    for (int ty = 0; ty < h; ty += 16)
        for (int tx = 0; tx < w; tx += 16) {
            const int tw = std::min(16, w - tx), th = std::min(16, h - ty);
            const std::uint32_t bg = mostCommon(img, x + tx, y + ty, tw, th);
            std::string subrects;
            int count = 0;
            for (int r = 0; r < th; ++r)
                for (int c = 0; c < tw;) {
                    const std::uint32_t v = img.at(x + tx + c, y + ty + r);
                    int end = c + 1;
                    while (end < tw && img.at(x + tx + end, y + ty + r) == v) ++end;
                    if (v != bg) {
                        subrects += pixel32(v);
                        subrects += static_cast<char>(c << 4 | r);
                        subrects += static_cast<char>((end - c - 1) << 4);
                        ++count;
                    }
                    c = end;
                }
            const std::size_t rawSize = static_cast<std::size_t>(tw) * th * 4;
            if (count > 255 || subrects.size() + 6 > rawSize) {
                out += '\x01';
                out += encodeRaw32(img, x + tx, y + ty, tw, th);
                haveBg = false;  // a raw tile leaves the background as it was, but keep it simple
                continue;
            }
            std::uint8_t mask = 0;
            std::string body;
            if (!haveBg || bg != lastBg) {
                mask |= 2;
                body += pixel32(bg);
                haveBg = true;
                lastBg = bg;
            }
            if (count > 0) {
                mask |= 8 | 16;
                body += static_cast<char>(count);
                body += subrects;
            }
            out += static_cast<char>(mask);
            out += body;
        }
    return out;
}

class ZRLEEncoder {
public:
    ZRLEEncoder() {
        if (deflateInit(&z_, 6) != Z_OK) throw std::runtime_error("deflateInit");
    }
    ~ZRLEEncoder() { deflateEnd(&z_); }
    ZRLEEncoder(const ZRLEEncoder&) = delete;
    ZRLEEncoder& operator=(const ZRLEEncoder&) = delete;

    // The tiles of one rectangle before compression.
    static std::string tiles(const Image& img, int x, int y, int w, int h) {
        std::string out;
        for (int ty = 0; ty < h; ty += 64)
            for (int tx = 0; tx < w; tx += 64)
                out += tile(img, x + tx, y + ty, std::min(64, w - tx), std::min(64, h - ty));
        return out;
    }

    // A whole ZRLE rectangle: the length and the next piece of the stream.
    std::string encode(const Image& img, int x, int y, int w, int h) {
        return rectangle(tiles(img, x, y, w, h));
    }
    std::string rectangle(const std::string& tileBytes) {
        const std::string piece = compress(tileBytes);
        return be32(static_cast<std::uint32_t>(piece.size())) + piece;
    }
    std::string compress(const std::string& data) {
        std::string out;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = static_cast<uInt>(data.size());
        char buf[65536];
        do {
            z_.next_out = reinterpret_cast<Bytef*>(buf);
            z_.avail_out = sizeof buf;
            deflate(&z_, Z_SYNC_FLUSH);
            out.append(buf, sizeof buf - z_.avail_out);
        } while (z_.avail_out == 0);
        return out;
    }

private:
    static std::string runLength(std::size_t run) {
        std::string out;
        for (run -= 1; run >= 255; run -= 255) out += '\xFF';
        out += static_cast<char>(run);
        return out;
    }

    static std::string tile(const Image& img, int x, int y, int tw, int th) {
        std::vector<std::uint32_t> px;
        for (int r = y; r < y + th; ++r)
            for (int c = x; c < x + tw; ++c) px.push_back(img.at(c, r));
        std::vector<std::uint32_t> palette;
        for (auto v : px) {
            if (std::find(palette.begin(), palette.end(), v) == palette.end()) palette.push_back(v);
            if (palette.size() > 127) break;
        }
        if (palette.size() == 1) return '\x01' + cpixel(palette[0]);
        std::vector<std::pair<std::uint32_t, std::size_t>> runs;
        for (auto v : px) {
            if (!runs.empty() && runs.back().first == v)
                ++runs.back().second;
            else
                runs.push_back({v, 1});
        }
        const std::size_t raw = 1 + px.size() * 3;
        if (palette.size() <= 127) {
            auto index = [&](std::uint32_t v) {
                return std::find(palette.begin(), palette.end(), v) - palette.begin();
            };
            std::string rle(1, static_cast<char>(128 + palette.size()));
            for (auto v : palette) rle += cpixel(v);
            for (auto [v, n] : runs) {
                if (n == 1)
                    rle += static_cast<char>(index(v));
                else
                    rle += static_cast<char>(128 | index(v)) + runLength(n);
            }
            std::string packed;
            if (palette.size() <= 16) {
                const int b = palette.size() == 2 ? 1 : palette.size() <= 4 ? 2 : 4;
                packed += static_cast<char>(palette.size());
                for (auto v : palette) packed += cpixel(v);
                for (int r = 0; r < th; ++r) {
                    std::string row((tw * b + 7) / 8, '\0');
                    for (int c = 0; c < tw; ++c) {
                        const int bit = c * b;
                        row[bit / 8] =
                            static_cast<char>(row[bit / 8] | index(px[r * tw + c]) << (8 - bit % 8 - b));
                    }
                    packed += row;
                }
            }
            const std::string& best = (!packed.empty() && packed.size() <= rle.size()) ? packed : rle;
            if (best.size() < raw) return best;
        } else {
            std::string plain(1, '\x80');
            for (auto [v, n] : runs) plain += cpixel(v) + runLength(n);
            if (plain.size() < raw) return plain;
        }
        std::string out(1, '\0');
        for (auto v : px) out += cpixel(v);
        return out;
    }

    z_stream z_{};
};

// A 1920 × 1080-style desktop: a gradient, three windows with title bars and lines of "text", a
// photo-like area of fine detail and a task bar with icons. Deterministic for a given size.
inline Image makeScreen(int width, int height) {
    Image img(width, height);
    for (int y = 0; y < height; ++y)
        img.fill(0, y, width, 1, 0x203050u + static_cast<std::uint32_t>(y * 64 / height) * 0x010102u);
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    const int windows[3][4] = {{width / 20, height / 12, width / 2, height / 2},
                               {width / 3, height / 4, width / 2, height / 2},
                               {width / 8, height / 2, width / 3, height / 3}};
    for (const auto& w : windows) {
        img.fill(w[0], w[1], w[2], w[3], 0xFFFFFFu);
        img.fill(w[0], w[1], w[2], 24, 0xE0E0E8u);
        img.fill(w[0] + 8, w[1] + 6, 12, 12, 0xFF5F57u);
        for (int line = w[1] + 36; line + 12 < w[1] + w[3]; line += 18) {
            int x = w[0] + 10;
            const int end =
                w[0] + 10 + static_cast<int>(next() % static_cast<std::uint32_t>(std::max(1, w[2] - 20)));
            while (x + 8 < end) {
                const int glyphs = 2 + static_cast<int>(next() % 8);
                for (int g = 0; g < glyphs && x + 8 < end; ++g, x += 8)
                    for (int gy = 0; gy < 10; ++gy)
                        for (int gx = 0; gx < 6; ++gx)
                            if (next() % 3 == 0)
                                img.set(x + gx, line + gy, (gx + gy) % 4 ? 0x202020u : 0x808080u);
                x += 8;
            }
        }
    }
    const int px = width * 2 / 3, py = height / 10, pw = std::min(400, width / 4),
              ph = std::min(300, height / 4);
    for (int y = py; y < py + ph && y < height; ++y)
        for (int x = px; x < px + pw && x < width; ++x)
            img.set(
                x, y,
                ((x * 3 + next() % 8) & 0xFF) << 16 | ((y * 2 + next() % 8) & 0xFF) << 8 | ((x + y) & 0xFF));
    img.fill(0, height - 40, width, 40, 0x303030u);
    for (int i = 0; i < 12; ++i)
        img.fill(20 + i * 48, height - 34, 28, 28, 0x3070C0u + static_cast<std::uint32_t>(i) * 0x081008u);
    return img;
}

}  // namespace zorv::testing::rfb
