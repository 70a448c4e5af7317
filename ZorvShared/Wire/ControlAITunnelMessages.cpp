#include "ZorvShared/Wire/ControlAITunnelMessages.hpp"

#include <array>
#include <utility>

namespace zorv::control {

std::optional<std::string_view> zorvAIMediaMimeType(std::string_view extension) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> table{{
        {"png", "image/png"},     {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
        {"webp", "image/webp"},   {"heic", "image/heic"}, {"m4a", "audio/mp4"},       {"aac", "audio/mp4"},
        {"mp3", "audio/mpeg"},    {"wav", "audio/wav"},   {"caf", "audio/x-caf"},     {"aiff", "audio/aiff"},
        {"aif", "audio/aiff"},    {"flac", "audio/flac"}, {"mp4", "video/mp4"},       {"m4v", "video/mp4"},
        {"mov", "video/quicktime"},
    }};
    if (extension.size() > 4) return std::nullopt;
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [ext, mime] : table)
        if (ext == lower) return mime;
    return std::nullopt;
}

}  // namespace zorv::control
