#include "ZorvShared/DesignSystem/AnnotationStroke.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/Crypto.hpp"

namespace zorv {

namespace {

int channelByte(double v) {
    if (!(v >= 0)) v = 0;  // NaN included
    if (v > 1) v = 1;
    return static_cast<int>(v * 255.0);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Horizontal white space: tabs and the Unicode space separators (UTF-8 encoded), not line breaks.
std::size_t horizontalSpaceAt(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (s[i] == ' ' || s[i] == '\t') return 1;
    if (i + 1 < s.size() && b(i) == 0xC2 && b(i + 1) == 0xA0) return 2;                     // U+00A0
    if (i + 2 < s.size() && b(i) == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
    if (i + 2 < s.size() && b(i) == 0xE2 && b(i + 1) == 0x80 &&
        ((b(i + 2) >= 0x80 && b(i + 2) <= 0x8A) || b(i + 2) == 0xAF))
        return 3;  // U+2000...U+200A, U+202F
    if (i + 2 < s.size() && b(i) == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
    if (i + 2 < s.size() && b(i) == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string_view trimHorizontalSpace(std::string_view s) {
    while (!s.empty()) {
        const std::size_t n = horizontalSpaceAt(s, 0);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    for (bool trimmed = true; trimmed && !s.empty();) {
        trimmed = false;
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
            if (horizontalSpaceAt(s, s.size() - n) == n) {
                s.remove_suffix(n);
                trimmed = true;
                break;
            }
        }
    }
    return s;
}

}  // namespace

std::string annotationColorText(const AnnotationRGBA& c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", channelByte(c.red), channelByte(c.green),
                  channelByte(c.blue), channelByte(c.alpha));
    return buf;
}

std::optional<AnnotationRGBA> annotationColorFromText(std::string_view text) {
    text = trimHorizontalSpace(text);
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : text) {
        const int d = hexValue(c);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return AnnotationRGBA{static_cast<double>((v >> 24) & 0xFF) / 255.0, static_cast<double>((v >> 16) & 0xFF) / 255.0,
                          static_cast<double>((v >> 8) & 0xFF) / 255.0, static_cast<double>(v & 0xFF) / 255.0};
}

control::Annotation toAnnotationMessage(const AnnotationStroke& s) {
    return control::Annotation{s.id, s.points, s.color, s.widthPx, s.finished};
}

AnnotationStrokeMachine::AnnotationStrokeMachine(EmitFn emit, ClearFn clearFn, IdFn makeId)
    : onEmit(std::move(emit)), onClear(std::move(clearFn)), makeId_(std::move(makeId)) {
    if (!makeId_) makeId_ = [] { return makeUuidString(); };
}

void AnnotationStrokeMachine::change(double x, double y, const std::string& colorText, double width) {
    const AnnotationPoint p{x, y, 1.0};
    if (current_) {
        if (!current_->points.empty() && current_->points.back() == p) return;
        current_->points.push_back(p);
        const AnnotationStroke emitted{current_->id, {p}, colorText, width, false};
        if (onEmit) onEmit(emitted);
        return;
    }
    current_ = AnnotationStroke{makeId_(), {p}, colorText, width, false};
    const AnnotationStroke emitted = *current_;
    if (onEmit) onEmit(emitted);
}

void AnnotationStrokeMachine::end() {
    if (!current_) return;
    AnnotationStroke done = std::move(*current_);
    current_.reset();
    done.finished = true;
    const AnnotationStroke emitted{done.id, {}, done.color, done.widthPx, true};
    strokes_.push_back(std::move(done));
    if (onEmit) onEmit(emitted);
}

void AnnotationStrokeMachine::clear() {
    strokes_.clear();
    current_.reset();
    if (onClear) onClear();
}

}  // namespace zorv
