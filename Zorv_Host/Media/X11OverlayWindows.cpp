#include "Zorv_Host/Media/X11OverlayWindows.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "Zorv_Host/Media/PrivacyCurtainGeometry.hpp"

// X11 headers last: their macros collide with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zorv {
namespace {

unsigned long pixel(const CurtainColor& c, const CurtainColor& under = PrivacyCurtainGeometry::kBackground) {
    // Translucent colours are blended over the background: X core drawing has no alpha.
    auto channel = [&](double top, double bottom) {
        return static_cast<unsigned long>(std::lround(255 * (top * c.alpha + bottom * (1 - c.alpha))));
    };
    return (channel(c.red, under.red) << 16) | (channel(c.green, under.green) << 8) |
           channel(c.blue, under.blue);
}

void setOpacity(Display* d, Window w, double alpha) {
    const unsigned long opacity = static_cast<unsigned long>(std::clamp(alpha, 0.0, 1.0) * 0xFFFFFFFFu);
    const Atom atom = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
    XChangeProperty(d, w, atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&opacity), 1);
    XFlush(d);
}

}  // namespace

std::optional<std::uint32_t> X11OverlayWindows::create(_XDisplay* d, ScreenRect frame, double alpha,
                                                       bool curtain) {
    if (!d) return std::nullopt;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(d, DefaultScreen(d));
    // The activator only has to exist: an input-only window draws nothing into the captured picture.
    const Window w =
        curtain ? XCreateWindow(d, DefaultRootWindow(d), int(frame.x), int(frame.y),
                                unsigned(std::max(1.0, frame.width)), unsigned(std::max(1.0, frame.height)),
                                0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &attrs)
                : XCreateWindow(d, DefaultRootWindow(d), int(frame.x), int(frame.y), 1, 1, 0, 0, InputOnly,
                                CopyFromParent, CWOverrideRedirect, &attrs);
    // Pointer events go through to what lies beneath (an override-redirect window that selects no
    // input gets no keyboard focus either way).
    windows_[static_cast<std::uint32_t>(w)] = d;
    setOpacity(d, w, alpha);
    XMapRaised(d, w);
    XFlush(d);
    return static_cast<std::uint32_t>(w);
}

_XDisplay* X11OverlayWindows::displayOf(std::uint32_t window) const {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second;
}

void X11OverlayWindows::setFrame(std::uint32_t window, ScreenRect frame) {
    if (Display* d = displayOf(window)) {
        XMoveResizeWindow(d, window, int(frame.x), int(frame.y), unsigned(std::max(1.0, frame.width)),
                          unsigned(std::max(1.0, frame.height)));
        XFlush(d);
    }
}

void X11OverlayWindows::setAlpha(std::uint32_t window, double alpha) {
    if (Display* d = displayOf(window)) setOpacity(d, window, alpha);
}

void X11OverlayWindows::orderFront(std::uint32_t window) {
    if (Display* d = displayOf(window)) {
        XRaiseWindow(d, window);
        XFlush(d);
    }
}

void X11OverlayWindows::close(std::uint32_t window) {
    if (Display* d = displayOf(window)) {
        XDestroyWindow(d, window);
        XFlush(d);
    }
    windows_.erase(window);
}

void X11OverlayWindows::forget(_XDisplay* display) {
    std::erase_if(windows_, [display](const auto& entry) { return entry.second == display; });
}

void X11OverlayWindows::drawCurtain(std::uint32_t window, const PrivacyCurtainGeometry& g,
                                    DisplayId displayID) {
    Display* d = displayOf(window);
    if (!d) return;
    GC gc = XCreateGC(d, window, 0, nullptr);
    auto fill = [&](const CurtainRect& r, const CurtainColor& c) {
        const CurtainRect t = r.flipped(g.height);
        XSetForeground(d, gc, pixel(c));
        XFillRectangle(d, window, gc, int(std::lround(t.x)), int(std::lround(t.y)),
                       unsigned(std::max(0L, std::lround(t.width))),
                       unsigned(std::max(0L, std::lround(t.height))));
    };
    fill({0, 0, g.width, g.height}, PrivacyCurtainGeometry::kBackground);
    fill(g.topBand, PrivacyCurtainGeometry::kTopBand);
    fill(g.bottomBand, PrivacyCurtainGeometry::kBottomBand);
    fill(g.stripe, PrivacyCurtainGeometry::kStripe);
    // The square with rounded corners: two overlapping bars and four corner discs.
    const CurtainRect sq = g.square.flipped(g.height);
    const double r = PrivacyCurtainGeometry::kCornerRadius;
    XSetForeground(d, gc, pixel(PrivacyCurtainGeometry::kSquare));
    XFillRectangle(d, window, gc, int(sq.x + r), int(sq.y), unsigned(sq.width - 2 * r), unsigned(sq.height));
    XFillRectangle(d, window, gc, int(sq.x), int(sq.y + r), unsigned(sq.width), unsigned(sq.height - 2 * r));
    for (double cx : {sq.x, sq.x + sq.width - 2 * r})
        for (double cy : {sq.y, sq.y + sq.height - 2 * r})
            XFillArc(d, window, gc, int(cx), int(cy), unsigned(2 * r), unsigned(2 * r), 0, 360 * 64);
    // Text in the server's default font, centred in its rectangle.
    auto text = [&](const std::string& s, const CurtainRect& rect, unsigned long colour) {
        const CurtainRect t = rect.flipped(g.height);
        XSetForeground(d, gc, colour);
        XFontStruct* font = XQueryFont(d, XGContextFromGC(gc));
        const int width = font ? XTextWidth(font, s.c_str(), int(s.size())) : 0;
        if (font) XFreeFontInfo(nullptr, font, 1);
        XDrawString(d, window, gc, int(t.x + (t.width - width) / 2), int(t.y + t.height / 2), s.c_str(),
                    int(s.size()));
    };
    text(PrivacyCurtainGeometry::kTitle, g.titleRect, 0xFFFFFF);
    text(PrivacyCurtainGeometry::subtitle(displayID), g.subtitleRect, 0xD1D1D1);
    XFreeGC(d, gc);
    XFlush(d);
}

}  // namespace zorv
