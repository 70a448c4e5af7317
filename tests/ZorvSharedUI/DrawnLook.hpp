#pragma once
// Measures taken on what a widget draws: colours compared within rounding, a colour laid over
// another, the contrast of two colours, and the gap a button leaves between its symbol and its title.

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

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

// The inside of a drawn button, clear of its rounded edge, and its fill: the colour most of that
// inside has. A snug button may start its symbol at its very first inner column, so no one pixel
// stands for it.
struct DrawnButtonInside {
    QImage image;
    int top, bottom, left, right;
    QColor fill;
};

inline DrawnButtonInside drawnButtonInside(QWidget* button) {
    DrawnButtonInside in;
    in.image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    in.top = 4;
    in.bottom = in.image.height() - 5;
    in.left = 3;
    in.right = in.image.width() - 4;
    std::map<QRgb, int> counts;
    for (int y = in.top; y <= in.bottom; ++y)
        for (int x = in.left; x <= in.right; ++x) ++counts[in.image.pixel(x, y)];
    in.fill = QColor(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                         return a.second < b.second;
                     })->first);
    return in;
}

// The runs of columns (first, last) in which a button draws anything off its fill by more than
// `tolerance` in a channel: its title and whatever stands beside it, left to right.
inline std::vector<std::pair<int, int>> inkedColumnRuns(QWidget* button, int tolerance) {
    const DrawnButtonInside in = drawnButtonInside(button);
    std::vector<std::pair<int, int>> runs;
    for (int x = in.left; x <= in.right; ++x) {
        bool inked = false;
        for (int y = in.top; y <= in.bottom && !inked; ++y)
            inked = !nearColor(in.image.pixelColor(x, y), in.fill, tolerance);
        if (!inked) continue;
        if (!runs.empty() && runs.back().second == x - 1)
            runs.back().second = x;
        else
            runs.emplace_back(x, x);
    }
    return runs;
}

// The blank columns between a button's symbol and its title on the drawn button: the symbol is the
// first inked columns, at most `symbolSize` wide; the title starts at the next inked column. -1 when
// the button draws no symbol and title.
inline int symbolTitleGap(QWidget* button, int symbolSize) {
    const DrawnButtonInside in = drawnButtonInside(button);
    const QImage& image = in.image;
    const int top = in.top, bottom = in.bottom, left = in.left, right = in.right;
    const QColor fill = in.fill;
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
