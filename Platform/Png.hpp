#pragma once
// A small PNG writer (8-bit RGBA, zlib), for cursor images and other small pictures the host sends.

#include <cstdint>
#include <string>
#include <string_view>

namespace zorv {

// rgba: width × height pixels, 4 bytes each, rows top to bottom, straight (not premultiplied) alpha.
// Returns the PNG file bytes, or an empty string when the sizes do not match or are zero.
std::string encodePngRGBA(std::string_view rgba, std::uint32_t width, std::uint32_t height);

}  // namespace zorv
