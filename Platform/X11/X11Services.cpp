#include "Platform/X11/X11Services.hpp"

#include <cmath>
#include <list>
#include <mutex>
#include <set>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include "Platform/DesktopCallLane.hpp"
#include "Platform/Png.hpp"
#include "Platform/ScrollWheelClicks.hpp"
#include "Platform/X11/MacKeyMap.hpp"
#include "Platform/X11/XDisplayConnection.hpp"

namespace zorv::x11 {

namespace {

using DisplayPtr = XDisplayConnection;

DisplayPtr openDisplay(const std::string& name) {
    return XDisplayConnection::open(name);
}

class XTestPoster final : public InputEventPoster {
public:
    XTestPoster(DisplayPtr d, std::shared_ptr<const Clock> clock)
        : d_(std::move(d)), wheel_(std::move(clock)) {}
    ~XTestPoster() override {
        // Closing the connection then waits for the server to take these (a moment at most).
        for (auto& [code, sym] : borrowed_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(d_.get(), code, 2, none, 1);
        }
    }
    void cutOff() { d_.cutOff(); }

    void postMouse(MouseEventType type, ScreenPoint at, std::optional<TabletPointFields>) override {
        std::lock_guard lock(mutex_);
        // XTest has no pen fields: a pen event is injected as the pointer event it stands for.
        XTestFakeMotionEvent(d_.get(), -1, static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)),
                             CurrentTime);
        switch (type) {
            case MouseEventType::moved: break;
            case MouseEventType::leftDown: XTestFakeButtonEvent(d_.get(), 1, True, CurrentTime); break;
            case MouseEventType::leftUp: XTestFakeButtonEvent(d_.get(), 1, False, CurrentTime); break;
            case MouseEventType::rightDown: XTestFakeButtonEvent(d_.get(), 3, True, CurrentTime); break;
            case MouseEventType::rightUp: XTestFakeButtonEvent(d_.get(), 3, False, CurrentTime); break;
            case MouseEventType::otherDown: XTestFakeButtonEvent(d_.get(), 2, True, CurrentTime); break;
            case MouseEventType::otherUp: XTestFakeButtonEvent(d_.get(), 2, False, CurrentTime); break;
        }
        XFlush(d_.get());
    }

    void postScroll(std::int32_t vertical, std::int32_t horizontal) override {
        std::lock_guard lock(mutex_);
        const auto clicks = wheel_.take(vertical, horizontal);
        click(clicks.vertical, 4, 5);
        click(clicks.horizontal, 6, 7);
        XFlush(d_.get());
    }

    void postKey(std::uint16_t macKeyCode, bool down, std::uint64_t flags) override {
        auto keysym = keysymForMacKeyCode(macKeyCode);
        if (!keysym) return;
        std::lock_guard lock(mutex_);
        const KeyCode code = XKeysymToKeycode(d_.get(), *keysym);
        if (code == 0) return;
        // The flag word is the state the key press carries: hold the modifiers it names around the
        // press, unless that modifier key is already held (or is the key itself). A release needs none.
        std::vector<KeyCode> added;
        if (down) {
            for (std::uint32_t mod : modifierKeysymsForFlags(flags)) {
                const KeyCode m = XKeysymToKeycode(d_.get(), mod);
                if (m == 0 || m == code || held_.count(m)) continue;
                XTestFakeKeyEvent(d_.get(), m, True, CurrentTime);
                added.push_back(m);
            }
        }
        XTestFakeKeyEvent(d_.get(), code, down ? True : False, CurrentTime);
        if (down) held_.insert(code);
        else held_.erase(code);
        for (auto it = added.rbegin(); it != added.rend(); ++it) XTestFakeKeyEvent(d_.get(), *it, False, CurrentTime);
        XFlush(d_.get());
    }

    void postText(const std::u16string& text, bool down) override {
        if (!down) return;  // the whole text is typed with the key-down
        std::lock_guard lock(mutex_);
        for (char32_t cp : codePointsFromUtf16(text)) typeCodePoint(cp);
        XFlush(d_.get());
    }

private:
    void click(int n, unsigned positiveButton, unsigned negativeButton) {
        const unsigned button = n > 0 ? positiveButton : negativeButton;
        for (int i = 0; i < std::abs(n); ++i) {
            XTestFakeButtonEvent(d_.get(), button, True, CurrentTime);
            XTestFakeButtonEvent(d_.get(), button, False, CurrentTime);
        }
    }

    // Types one character: through the key that already produces it, or through a spare keycode bound
    // to the character. Bindings stay in place (a few, reused least recently used first): an
    // application reads the keysym when it handles the event, which may be after we are done.
    void typeCodePoint(char32_t cp) {
        const KeySym sym = keysymForCodePoint(cp);
        KeyCode code = XKeysymToKeycode(d_.get(), sym);
        bool shifted = false;
        if (code != 0) {
            const KeySym plain = keysymAt(code, 0);
            shifted = plain != sym && keysymAt(code, 1) == sym;
            if (!shifted && plain != sym) code = 0;
        }
        if (code == 0) {
            code = borrowKeycode(sym);
            if (code == 0) return;
        }
        const KeyCode shift = XKeysymToKeycode(d_.get(), XK_Shift_L);
        if (shifted && shift) XTestFakeKeyEvent(d_.get(), shift, True, CurrentTime);
        XTestFakeKeyEvent(d_.get(), code, True, CurrentTime);
        XTestFakeKeyEvent(d_.get(), code, False, CurrentTime);
        if (shifted && shift) XTestFakeKeyEvent(d_.get(), shift, False, CurrentTime);
    }

    KeyCode borrowKeycode(KeySym sym) {
        for (auto it = borrowed_.begin(); it != borrowed_.end(); ++it) {
            if (it->second == sym) {
                borrowed_.splice(borrowed_.end(), borrowed_, it);  // most recently used last
                return borrowed_.back().first;
            }
        }
        KeyCode code = 0;
        if (borrowed_.size() < kMaxBorrowed) code = spareKeycode();
        if (code == 0) {
            if (borrowed_.empty()) return 0;
            code = borrowed_.front().first;
            borrowed_.pop_front();
        }
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(d_.get(), code, 2, syms, 1);
        XSync(d_.get(), False);
        borrowed_.emplace_back(code, sym);
        return code;
    }

    KeySym keysymAt(KeyCode code, int index) {
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(d_.get(), code, 1, &perCode);
        KeySym s = (syms && index < perCode) ? syms[index] : NoSymbol;
        if (syms) XFree(syms);
        return s;
    }

    KeyCode spareKeycode() {
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(d_.get(), &minCode, &maxCode);
        KeySym* syms = XGetKeyboardMapping(d_.get(), static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        if (!syms) return 0;
        KeyCode found = 0;
        for (int c = maxCode; c >= minCode && !found; --c) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i) empty = empty && syms[(c - minCode) * perCode + i] == NoSymbol;
            if (empty) found = static_cast<KeyCode>(c);
        }
        XFree(syms);
        return found;
    }

    static constexpr std::size_t kMaxBorrowed = 8;
    std::mutex mutex_;
    DisplayPtr d_;
    std::set<KeyCode> held_;
    std::list<std::pair<KeyCode, KeySym>> borrowed_;
    ScrollWheelClicks wheel_;
};

// The display list and the pointer of one X server, which may stand still (stopped, hung) at any
// time: the runtime asks, the layout's connection waits, on a lane of its own. A question waits for
// the answer a moment at most, and not at all while an earlier one still waits on the server; it is
// then answered as for a server without displays (no displays, no bounds, no pointer). Whoever
// needs the real answer asks to be told when the question still waiting has its answer.
class RandrLayout final : public DisplayLayout {
public:
    explicit RandrLayout(DisplayPtr d) : connection_(std::make_shared<Connection>(std::move(d))) {}
    void cutOff() { connection_->d.cutOff(); }

    std::vector<DisplayInfo> displays() override {
        return answeredDisplays().value_or(std::vector<DisplayInfo>{});
    }

    std::optional<std::vector<DisplayInfo>> answeredDisplays() override {
        return ask<std::vector<DisplayInfo>>([](Connection& c) { return c.readDisplays(); });
    }

    void whenAnswering(std::function<void()> answered) override {
        {
            std::lock_guard lock(connection_->mutex);
            if (connection_->asking) {
                connection_->toldWhenAnswered.push_back(std::move(answered));
                return;
            }
        }
        answered();
    }

    std::optional<ScreenRect> bounds(DisplayId id) override {
        return ask<std::optional<ScreenRect>>([id](Connection& c) -> std::optional<ScreenRect> {
                   for (const auto& info : c.readDisplays())
                       if (info.id == id) return info.bounds;
                   return std::nullopt;
               })
            .value_or(std::nullopt);
    }

    std::optional<ScreenPoint> pointerLocation() override {
        return ask<std::optional<ScreenPoint>>([](Connection& c) -> std::optional<ScreenPoint> {
                   Display* d = c.d.get();
                   Window root = DefaultRootWindow(d), rootReturn = 0, child = 0;
                   int rx = 0, ry = 0, wx = 0, wy = 0;
                   unsigned mask = 0;
                   if (!XQueryPointer(d, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask))
                       return std::nullopt;
                   return ScreenPoint{static_cast<double>(rx), static_cast<double>(ry)};
               })
            .value_or(std::nullopt);
    }

private:
    // Used on the lane only (cutOff() and the fields under `mutex` aside, which any thread may use).
    struct Connection {
        explicit Connection(DisplayPtr connection) : d(std::move(connection)) {}
        // Asks the server, and then tells whoever waited for an answer.
        template <class T>
        T answer(const std::function<T(Connection&)>& question) {
            {
                std::lock_guard lock(mutex);
                asking = true;
            }
            T value = question(*this);
            std::vector<std::function<void()>> told;
            {
                std::lock_guard lock(mutex);
                asking = false;
                told.swap(toldWhenAnswered);
            }
            for (auto& tell : told) tell();
            return value;
        }
        // Monitors are the user-visible screens; a monitor's display id is its first RandR output, or the
        // monitor's name atom for a monitor set up without an output. Monitors set up by the user split a
        // screen the way the user wants to see it, so an output's own monitor that they cover is left out
        // (the X server keeps listing it).
        std::vector<DisplayInfo> readDisplays() {
            struct Monitor {
                DisplayInfo info;
                bool userDefined;
            };
            std::vector<Monitor> all;
            int count = 0;
            XRRMonitorInfo* monitors = XRRGetMonitors(d.get(), DefaultRootWindow(d.get()), True, &count);
            if (monitors) {
                for (int i = 0; i < count; ++i) {
                    const XRRMonitorInfo& m = monitors[i];
                    DisplayInfo info;
                    info.id =
                        m.noutput > 0 ? static_cast<DisplayId>(m.outputs[0]) : static_cast<DisplayId>(m.name);
                    char* name = XGetAtomName(d.get(), m.name);
                    info.name = name ? name : "";
                    if (name) XFree(name);
                    info.bounds = ScreenRect{double(m.x), double(m.y), double(m.width), double(m.height)};
                    info.isPrimary = m.primary != 0;
                    info.isVirtual = info.name.rfind(kVirtualMonitorPrefix, 0) == 0;
                    all.push_back({std::move(info), m.noutput == 0});
                }
                XRRFreeMonitors(monitors);
            }
            std::vector<DisplayInfo> out;
            for (const auto& m : all) {
                if (!m.userDefined) {
                    double covered = 0;
                    for (const auto& u : all) {
                        if (!u.userDefined) continue;
                        const double w = std::min(m.info.bounds.x + m.info.bounds.width,
                                                  u.info.bounds.x + u.info.bounds.width) -
                                         std::max(m.info.bounds.x, u.info.bounds.x);
                        const double h = std::min(m.info.bounds.y + m.info.bounds.height,
                                                  u.info.bounds.y + u.info.bounds.height) -
                                         std::max(m.info.bounds.y, u.info.bounds.y);
                        if (w > 0 && h > 0) covered += w * h;
                    }
                    if (covered >= m.info.bounds.width * m.info.bounds.height) continue;
                }
                out.push_back(m.info);
            }
            if (out.empty()) {
                // No RandR monitors: the whole screen is one display.
                Screen* s = DefaultScreenOfDisplay(d.get());
                out.push_back(DisplayInfo{1, "Screen", ScreenRect{0, 0, double(s->width), double(s->height)},
                                          1.0, true});
            }
            bool anyPrimary = false;
            for (const auto& shown : out) anyPrimary = anyPrimary || shown.isPrimary;
            if (!anyPrimary) out.front().isPrimary = true;  // X may name none; the first then is the main one
            return out;
        }
        DisplayPtr d;
        std::mutex mutex;
        // A question is with the server now (one that stands still keeps it there).
        bool asking = false;
        std::vector<std::function<void()>> toldWhenAnswered;
    };

    // Far more than wait while a server stands still: the runtime asks again only after an answer or
    // a refusal.
    static constexpr std::size_t kMaxWaiting = 8;

    // The runtime reads the list as it sets a capture up, shows the curtain or switches displays,
    // again and again while a display it looks for has not come: each read holds it up this long at
    // most, once, while a live server answers within a millisecond or two.
    static constexpr std::chrono::milliseconds kReadWait{500};

    template <class T>
    std::optional<T> ask(std::function<T(Connection&)> question) {
        return callWithinUnlessStuck<T>(lane_, kReadWait, kReadWait,
                                        [connection = connection_, question = std::move(question)] {
                                            return connection->answer(question);
                                        });
    }

    std::shared_ptr<Connection> connection_;
    // Last: dropped first; a question still waiting on the server ends on its own.
    DesktopCallLane lane_{"X display list", kMaxWaiting};
};

class XFixesCursor final : public CursorSource {
public:
    explicit XFixesCursor(DisplayPtr d) : d_(std::move(d)) {}
    void cutOff() { d_.cutOff(); }

    std::optional<CursorImage> currentCursor() override {
        std::lock_guard lock(mutex_);
        XFixesCursorImage* img = XFixesGetCursorImage(d_.get());
        if (!img) return std::nullopt;
        std::optional<CursorImage> out;
        if (img->width > 0 && img->height > 0) {
            std::string rgba(static_cast<std::size_t>(img->width) * img->height * 4, '\0');
            for (std::size_t i = 0; i < static_cast<std::size_t>(img->width) * img->height; ++i) {
                // XFixes gives premultiplied ARGB in the low 32 bits of each long.
                const auto p = static_cast<std::uint32_t>(img->pixels[i]);
                const unsigned a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                auto un = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
                rgba[i * 4] = static_cast<char>(un(r));
                rgba[i * 4 + 1] = static_cast<char>(un(g));
                rgba[i * 4 + 2] = static_cast<char>(un(b));
                rgba[i * 4 + 3] = static_cast<char>(a);
            }
            std::string png = encodePngRGBA(rgba, img->width, img->height);
            if (!png.empty())
                out = CursorImage{std::move(png), double(img->width), double(img->height), double(img->xhot),
                                  double(img->yhot)};
        }
        XFree(img);
        return out;
    }

private:
    std::mutex mutex_;
    DisplayPtr d_;
};

}  // namespace

std::optional<X11Services> connectX11Services(const std::string& displayName,
                                              std::shared_ptr<const Clock> clock) {
    DisplayPtr input = openDisplay(displayName);
    if (!input) return std::nullopt;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(input.get(), &eventBase, &errorBase, &major, &minor)) return std::nullopt;
    DisplayPtr layout = openDisplay(displayName);
    DisplayPtr cursor = openDisplay(displayName);
    if (!layout || !cursor) return std::nullopt;
    if (!XFixesQueryExtension(cursor.get(), &eventBase, &errorBase)) return std::nullopt;
    XFixesQueryVersion(cursor.get(), &major, &minor);
    auto poster = std::make_shared<XTestPoster>(std::move(input),
                                                clock ? std::move(clock) : std::make_shared<SystemClock>());
    auto randr = std::make_shared<RandrLayout>(std::move(layout));
    auto xfixes = std::make_shared<XFixesCursor>(std::move(cursor));
    X11Services s;
    s.input = poster;
    s.displays = randr;
    s.cursor = xfixes;
    s.cutOff = [poster, randr, xfixes] {
        poster->cutOff();
        randr->cutOff();
        xfixes->cutOff();
    };
    return s;
}

}  // namespace zorv::x11
