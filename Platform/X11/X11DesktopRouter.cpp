#include "Platform/X11/X11DesktopRouter.hpp"

#include <algorithm>

#include "Platform/X11/PasteboardX11.hpp"

namespace zorv::x11 {

// Each service asks the router which connection serves the display input is aimed at, then calls
// that connection's backend outside the router's lock.

class X11DesktopRouter::Input final : public InputEventPoster {
public:
    explicit Input(std::shared_ptr<X11DesktopRouter> router) : router_(std::move(router)) {}
    void postMouse(MouseEventType type, ScreenPoint at, std::optional<TabletPointFields> tablet) override {
        if (auto poster = target()) poster->postMouse(type, at, tablet);
    }
    void postScroll(std::int32_t vertical, std::int32_t horizontal) override {
        if (auto poster = target()) poster->postScroll(vertical, horizontal);
    }
    void postKey(std::uint16_t macKeyCode, bool down, std::uint64_t flags) override {
        if (auto poster = target()) poster->postKey(macKeyCode, down, flags);
    }
    void postText(const std::u16string& text, bool down) override {
        if (auto poster = target()) poster->postText(text, down);
    }
    void setTargetDisplay(std::optional<DisplayId> id) override { router_->setTarget(id); }

private:
    std::shared_ptr<InputEventPoster> target() {
        bool gone = false;
        auto p = router_->current(gone);
        if (gone) return nullptr;
        return p ? p->services.input : router_->host_.input;
    }
    std::shared_ptr<X11DesktopRouter> router_;
};

class X11DesktopRouter::Layout final : public DisplayLayout {
public:
    explicit Layout(std::shared_ptr<X11DesktopRouter> router) : router_(std::move(router)) {}
    // The private servers' displays are not the host's: the list shows the host display's monitors.
    std::vector<DisplayInfo> displays() override { return router_->host_.displays->displays(); }
    std::optional<std::vector<DisplayInfo>> answeredDisplays() override {
        return router_->host_.displays->answeredDisplays();
    }
    void whenAnswering(std::function<void()> answered) override {
        router_->host_.displays->whenAnswering(std::move(answered));
    }
    std::optional<ScreenRect> bounds(DisplayId id) override {
        if (auto p = router_->find(id)) return p->bounds;
        return router_->host_.displays->bounds(id);
    }
    std::optional<ScreenPoint> pointerLocation() override {
        bool gone = false;
        auto p = router_->current(gone);
        if (gone) return std::nullopt;
        return (p ? p->services.displays : router_->host_.displays)->pointerLocation();
    }
    std::optional<ScreenPoint> pointerLocationOn(DisplayId id) override {
        if (auto p = router_->find(id)) return p->services.displays->pointerLocation();
        return router_->host_.displays->pointerLocation();
    }

private:
    std::shared_ptr<X11DesktopRouter> router_;
};

class X11DesktopRouter::Cursor final : public CursorSource {
public:
    explicit Cursor(std::shared_ptr<X11DesktopRouter> router) : router_(std::move(router)) {}
    std::optional<CursorImage> currentCursor() override {
        bool gone = false;
        auto p = router_->current(gone);
        if (gone) return std::nullopt;
        return (p ? p->services.cursor : router_->host_.cursor)->currentCursor();
    }

private:
    std::shared_ptr<X11DesktopRouter> router_;
};

class X11DesktopRouter::Clipboard final : public Pasteboard {
public:
    explicit Clipboard(std::shared_ptr<X11DesktopRouter> router) : router_(std::move(router)) {}
    std::int64_t changeCount() override {
        auto board = target();
        return board ? board->changeCount() : 0;
    }
    std::optional<std::string> data(PasteboardType type) override {
        auto board = target();
        return board ? board->data(type) : std::nullopt;
    }
    void replaceContents(PasteboardType type, std::string bytes) override {
        if (auto board = target()) board->replaceContents(type, std::move(bytes));
    }

private:
    std::shared_ptr<Pasteboard> target() {
        bool gone = false;
        auto p = router_->current(gone);
        if (gone) return nullptr;
        return p ? p->pasteboard : router_->hostPasteboard_;
    }
    std::shared_ptr<X11DesktopRouter> router_;
};

std::shared_ptr<X11DesktopRouter> X11DesktopRouter::create(X11Services host,
                                                           std::shared_ptr<Pasteboard> hostPasteboard,
                                                           std::shared_ptr<const Clock> clock) {
    return std::shared_ptr<X11DesktopRouter>(
        new X11DesktopRouter(std::move(host), std::move(hostPasteboard), std::move(clock)));
}

X11DesktopRouter::X11DesktopRouter(X11Services host, std::shared_ptr<Pasteboard> hostPasteboard,
                                   std::shared_ptr<const Clock> clock)
    : host_(std::move(host)), hostPasteboard_(std::move(hostPasteboard)), clock_(std::move(clock)) {}

bool X11DesktopRouter::attach(DisplayId id, const std::string& connection) {
    auto services = connectX11Services(connection, clock_);
    if (!services) return false;
    auto entry = std::make_shared<Private>();
    entry->services = std::move(*services);
    if (auto pasteboard = connectX11Pasteboard(connection)) {
        entry->pasteboard = std::move(pasteboard->pasteboard);
        entry->pasteboardCutOff = std::move(pasteboard->cutOff);
    }
    // A private server's screen is the one display it shows, at its origin.
    const auto shown = entry->services.displays->displays();
    double width = 0, height = 0;
    for (const auto& d : shown) {
        width = std::max(width, d.bounds.x + d.bounds.width);
        height = std::max(height, d.bounds.y + d.bounds.height);
    }
    entry->bounds = ScreenRect{0, 0, width, height};
    std::lock_guard lock(mutex_);
    private_[id] = std::move(entry);
    privateIds_.insert(id);
    return true;
}

void X11DesktopRouter::detach(DisplayId id) {
    std::shared_ptr<const Private> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = private_.find(id);
        if (it == private_.end()) return;
        gone = std::move(it->second);
        private_.erase(it);
    }
    // The server is ended next, and may stand still (stopped) meanwhile: a read another thread makes
    // through these connections (the cursor's, the clipboard's, on lanes of their own) would wait on
    // it for as long. Cut off, every call on them fails at once and nothing waits for the server;
    // each connection closes with the last holder to let go of it, and no loss is reported.
    if (gone->services.cutOff) gone->services.cutOff();
    if (gone->pasteboardCutOff) gone->pasteboardCutOff();
}

std::shared_ptr<InputEventPoster> X11DesktopRouter::input() {
    return std::make_shared<Input>(shared_from_this());
}
std::shared_ptr<DisplayLayout> X11DesktopRouter::displays() {
    return std::make_shared<Layout>(shared_from_this());
}
std::shared_ptr<CursorSource> X11DesktopRouter::cursor() {
    return std::make_shared<Cursor>(shared_from_this());
}
std::shared_ptr<Pasteboard> X11DesktopRouter::pasteboard() {
    return std::make_shared<Clipboard>(shared_from_this());
}

std::optional<DisplayId> X11DesktopRouter::routedPrivateDisplay() const {
    std::lock_guard lock(mutex_);
    if (route_ && private_.contains(*route_)) return route_;
    return std::nullopt;
}

std::shared_ptr<const X11DesktopRouter::Private> X11DesktopRouter::current(bool& gone) const {
    std::lock_guard lock(mutex_);
    gone = false;
    if (!route_) return nullptr;
    auto it = private_.find(*route_);
    if (it != private_.end()) return it->second;
    // Aimed at a private server that has gone: never fall through to the host display.
    gone = privateIds_.contains(*route_);
    return nullptr;
}

std::shared_ptr<const X11DesktopRouter::Private> X11DesktopRouter::find(DisplayId id) const {
    std::lock_guard lock(mutex_);
    auto it = private_.find(id);
    return it == private_.end() ? nullptr : it->second;
}

void X11DesktopRouter::setTarget(std::optional<DisplayId> id) {
    if (!id) return;
    std::lock_guard lock(mutex_);
    route_ = id;
}

}  // namespace zorv::x11
