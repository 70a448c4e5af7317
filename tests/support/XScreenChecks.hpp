#pragma once
// What tests read of an X server's screen, each through a connection of its own opened and closed
// for the one look (never while the server stands still: a look waits for its answer): the screen's
// size, the host's virtual-display monitors on it, whether a pixel is black, whether a CRTC's colour
// table is black; and the screen's one
// output given a narrower monitor, so that the rest of the screen is room beside the monitors (as
// `xrandr --setmonitor` does), and given its own monitor back. Free of GoogleTest.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace zorv::testing {

// The name of the monitor narrowOutputMonitor() sets.
inline constexpr const char* kNarrowedMonitorName = "host";

// The screen's size now (0x0 when the display does not open).
inline std::pair<int, int> screenSizeOf(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {0, 0};
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &width, &height, &border, &depth);
    XCloseDisplay(d);
    return {int(width), int(height)};
}

// The host's virtual-display monitors (named ZORV-VIRTUAL-…), as (x, y, width, height).
inline std::vector<std::array<int, 4>> virtualMonitorsOf(const std::string& display) {
    std::vector<std::array<int, 4>> out;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return out;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), False, &count);
    for (int i = 0; i < count; ++i) {
        char* name = XGetAtomName(d, monitors[i].name);
        if (name && std::string(name).rfind("ZORV-VIRTUAL-", 0) == 0)
            out.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
        if (name) XFree(name);
    }
    if (monitors) XRRFreeMonitors(monitors);
    XCloseDisplay(d);
    return out;
}

// Whether the screen's pixel at (x, y) is black.
inline bool screenBlackAt(const std::string& display, int x, int y) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    const bool black = image && (XGetPixel(image, 0, 0) & 0xFFFFFF) == 0;
    if (image) XDestroyImage(image);
    XCloseDisplay(d);
    return black;
}

// Whether any CRTC of the screen has a black colour table (every entry 0): what a privacy curtain
// that darkens the outputs leaves behind when nobody put the table back. A screenshot does not show it.
inline bool colourTableBlack(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    bool black = false;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    for (int i = 0; resources && i < resources->ncrtc; ++i) {
        XRRCrtcGamma* gamma = XRRGetCrtcGamma(d, resources->crtcs[i]);
        if (!gamma) continue;
        bool allZero = gamma->size > 0;
        for (int j = 0; j < gamma->size && allZero; ++j)
            allZero = gamma->red[j] == 0 && gamma->green[j] == 0 && gamma->blue[j] == 0;
        black = black || allZero;
        XRRFreeGamma(gamma);
    }
    if (resources) XRRFreeScreenResources(resources);
    XCloseDisplay(d);
    return black;
}

// Gives every CRTC a linear colour table (Xvfb starts with an all-zero one, which would hide a
// curtain's black one); false when the screen has no CRTC with a table.
inline bool setLinearColourTables(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    bool set = false;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    for (int i = 0; resources && i < resources->ncrtc; ++i) {
        const int size = XRRGetCrtcGammaSize(d, resources->crtcs[i]);
        if (size <= 1) continue;
        XRRCrtcGamma* linear = XRRAllocGamma(size);
        for (int j = 0; j < size; ++j)
            linear->red[j] = linear->green[j] = linear->blue[j] = static_cast<unsigned short>(j * 65535 / (size - 1));
        XRRSetCrtcGamma(d, resources->crtcs[i], linear);
        XRRFreeGamma(linear);
        set = true;
    }
    if (resources) XRRFreeScreenResources(resources);
    XSync(d, False);
    XCloseDisplay(d);
    return set;
}

// Gives the screen's first output a monitor of width x height at the top left, in place of the
// one the server made for it; the rest of the screen to its right is left free.
inline bool narrowOutputMonitor(const std::string& display, int width, int height) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* resources = XRRGetScreenResources(d, root);
    const bool ok = resources && resources->noutput > 0;
    if (ok) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(d, 1);
        monitor->name = XInternAtom(d, kNarrowedMonitorName, False);
        monitor->primary = True;
        monitor->width = width;
        monitor->height = height;
        monitor->mwidth = width / 4;
        monitor->mheight = height / 4;
        monitor->outputs[0] = resources->outputs[0];
        XRRSetMonitor(d, root, monitor);
        XRRFreeMonitors(monitor);
    }
    if (resources) XRRFreeScreenResources(resources);
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}

// Takes the narrowed monitor away: the server makes the output's own monitor again.
inline void widenOutputMonitor(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    XRRDeleteMonitor(d, DefaultRootWindow(d), XInternAtom(d, kNarrowedMonitorName, False));
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace zorv::testing
