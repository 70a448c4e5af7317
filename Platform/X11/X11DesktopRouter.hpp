#pragma once
// X11DesktopRouter: the host's input, pointer, cursor and clipboard services over the host's own X
// display and the private X servers that stand in for virtual displays where the host's screen
// cannot grow. Each private server's displays are reached only through that server: while input
// is aimed at a display of a private server, every event, the pointer, the cursor image and the
// clipboard are that server's, and never the host display's (what the client sees is what it
// controls). While input is aimed at a private server that has gone (a display being rebuilt),
// events are dropped rather than sent to another display.
//
// Created by the composition root with the host display's services; attach() and detach() are
// called by the virtual-display backend on the runtime's executor as private servers come and go;
// the services it hands out may be called from any thread (each backend has its own lock).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "Platform/Pasteboard.hpp"
#include "Platform/X11/X11Services.hpp"

namespace zorv::x11 {

class X11DesktopRouter : public std::enable_shared_from_this<X11DesktopRouter> {
public:
    // `clock` paces the scroll clicks of every server's input (the system clock when none).
    static std::shared_ptr<X11DesktopRouter> create(X11Services host,
                                                    std::shared_ptr<Pasteboard> hostPasteboard,
                                                    std::shared_ptr<const Clock> clock = nullptr);

    // A private server, reached as X display `connection`, whose whole screen is display `id`.
    // False when it does not answer.
    bool attach(DisplayId id, const std::string& connection);
    // Before the private server is ended: its connections are cut off, and the calls other threads
    // make through them fail at once; nothing waits for the server, which may stand still.
    void detach(DisplayId id);

    std::shared_ptr<InputEventPoster> input();
    std::shared_ptr<DisplayLayout> displays();
    std::shared_ptr<CursorSource> cursor();
    std::shared_ptr<Pasteboard> pasteboard();

    // The private server's display input is aimed at, if any (for tests and logs).
    std::optional<DisplayId> routedPrivateDisplay() const;

private:
    struct Private {
        X11Services services;
        std::shared_ptr<Pasteboard> pasteboard;
        std::function<void()> pasteboardCutOff;
        ScreenRect bounds;
    };
    class Input;
    class Layout;
    class Cursor;
    class Clipboard;

    X11DesktopRouter(X11Services host, std::shared_ptr<Pasteboard> hostPasteboard,
                     std::shared_ptr<const Clock> clock);
    // The private server input is aimed at; nothing for the host display. `gone` is set when input
    // is aimed at a private server that is no longer there.
    std::shared_ptr<const Private> current(bool& gone) const;
    std::shared_ptr<const Private> find(DisplayId id) const;
    void setTarget(std::optional<DisplayId> id);

    X11Services host_;
    std::shared_ptr<Pasteboard> hostPasteboard_;
    std::shared_ptr<const Clock> clock_;
    mutable std::mutex mutex_;
    std::map<DisplayId, std::shared_ptr<const Private>> private_;
    // Every private display ever attached, so that one that has gone is known as such.
    std::set<DisplayId> privateIds_;
    // The last display input was aimed at; kept while no display is aimed at (between two capture
    // runs), so that keys then go where they went before.
    std::optional<DisplayId> route_;
};

}  // namespace zorv::x11
