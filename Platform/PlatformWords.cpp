#include "Platform/PlatformWords.hpp"

namespace zorv {

std::string platformText(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (auto piece : pieces) text += piece;
    return text;
}

std::string titleCased(std::string_view words) {
    std::string text(words);
    bool wordStart = true;
    for (char& c : text) {
        if (wordStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        wordStart = c == ' ';
    }
    return text;
}

}  // namespace zorv
