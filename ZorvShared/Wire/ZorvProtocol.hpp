#pragma once
// The protocol's shared constants and the video codec names.

#include <array>
#include <string_view>

#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

namespace ZorvProtocol {
// The protocol version; the signaling hello announces it.
inline constexpr int version = 1;
// Capability token for binary file transfer.
inline constexpr std::string_view capBinaryFileTransfer = "binaryFileTransfer";
// The capabilities this build advertises (copied into the pair acknowledgement).
inline constexpr std::array<std::string_view, 1> localCapabilities = {capBinaryFileTransfer};
}  // namespace ZorvProtocol

// Video codecs, coded as their names.
enum class Codec { h264, hevc, av1 };
ZORV_ENUM(Codec, h264, hevc, av1)

}  // namespace zorv

template <>
struct std::hash<zorv::Codec> {
    std::size_t operator()(zorv::Codec c) const noexcept { return static_cast<std::size_t>(c); }
};
