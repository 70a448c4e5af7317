#include "Platform/Png.hpp"

#include <zlib.h>

namespace zorv {

namespace {
void putU32(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void chunk(std::string& out, const char* type, std::string_view data) {
    putU32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body.append(data);
    out += body;
    putU32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}
}  // namespace

std::string encodePngRGBA(std::string_view rgba, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return {};
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    if (rgba.size() != stride * height) return {};
    std::string raw;
    raw.reserve((stride + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw += '\0';  // filter: none
        raw.append(rgba.substr(y * stride, stride));
    }
    uLongf bound = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(bound, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &bound, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 6) != Z_OK)
        return {};
    compressed.resize(bound);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    putU32(ihdr, width);
    putU32(ihdr, height);
    ihdr += '\x08';  // bit depth
    ihdr += '\x06';  // colour type: RGBA
    ihdr += '\0';    // compression
    ihdr += '\0';    // filter
    ihdr += '\0';    // interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", compressed);
    chunk(out, "IEND", {});
    return out;
}

}  // namespace zorv
