#pragma once
// Measures taken on what a widget draws: colours compared within rounding, a colour laid over
// another, the contrast of two colours, and the gap a button leaves between its symbol and its title.

#include <algorithm>
#include <cmath>
#include <map>

#include <QColor>
#include <QImage>
#include <QWidget>

namespace zorv::uitest {

// Within a few units per channel: antialiasing and the rounding of blended colours.
inline bool nearColor(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `top` at `opacity` laid over the opaque `bottom`.
inline QColor colorOver(const QColor& top, double opacity, const QColor& bottom) {
    const auto mix = [&](int t, int b) {
        return static_cast<int>(std::lround(t * opacity + b * (1 - opacity)));
    };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                  mix(top.blue(), bottom.blue()));
}

// The contrast ratio of two opaque colours (1 to 21), from their relative luminance.
inline double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The blank columns between a button's symbol and its title on the drawn button: the symbol is the
// first inked columns, at most `symbolSize` wide; the title starts at the next inked column. -1 when
// the button draws no symbol and title. The button's fill is the colour most of its inside has: a
// snug button may start its symbol at its very first inner column, so no one pixel stands for it.
inline int symbolTitleGap(QWidget* button, int symbolSize) {
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int top = 4, bottom = image.height() - 5, left = 3, right = image.width() - 4;
    std::map<QRgb, int> counts;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) ++counts[image.pixel(x, y)];
    const QColor fill(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                      })->first);
    const auto inked = [&](int x) {
        for (int y = top; y <= bottom; ++y)
            if (std::abs(image.pixelColor(x, y).lightness() - fill.lightness()) > 70) return true;
        return false;
    };
    int first = -1;
    for (int x = left; x <= right && first < 0; ++x)
        if (inked(x)) first = x;
    if (first < 0) return -1;
    int symbolEnd = first;
    for (int x = first; x < first + symbolSize && x <= right; ++x)
        if (inked(x)) symbolEnd = x;
    for (int x = symbolEnd + 1; x <= right; ++x)
        if (inked(x)) return x - symbolEnd - 1;
    return -1;
}

}  // namespace zorv::uitest
