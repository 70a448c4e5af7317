#include "Platform/X11/PasteboardX11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Logger.hpp"
#include "Platform/X11/XDisplayConnection.hpp"

namespace zorv::x11 {
namespace {

// How long a read waits for the selection owner's answer.
constexpr auto kConvertTimeout = std::chrono::seconds(1);

class PasteboardX11 final : public Pasteboard {
public:
    PasteboardX11(XDisplayConnection connection, int xfixesEventBase)
        : connection_(std::move(connection)), display_(connection_.get()), xfixesEventBase_(xfixesEventBase) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        utf8_ = atom("UTF8_STRING");
        textPlainUtf8_ = atom("text/plain;charset=utf-8");
        png_ = atom("image/png");
        rtf_ = atom("text/rtf");
        html_ = atom("text/html");
        incr_ = atom("INCR");
        property_ = atom("ZORV_CLIPBOARD");
        XFixesSelectSelectionInput(display_, window_, clipboard_,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        XSync(display_, False);
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }

    ~PasteboardX11() override {
        {
            std::lock_guard l(lock_);
            stopping_ = true;
        }
        const std::uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
        thread_.join();
        close(wakeFd_);
        XDestroyWindow(display_, window_);
    }

    void cutOff() { connection_.cutOff(); }

    std::int64_t changeCount() override {
        std::lock_guard l(lock_);
        // A round trip first: a new owner that another client set before this call has been told to
        // us by the time the answer arrives.
        XSync(display_, False);
        drainLocked();
        return changeCount_;
    }

    std::optional<std::string> data(PasteboardType type) override {
        // One conversion at a time: each waits for its own answer.
        std::lock_guard one(conversion_);
        std::unique_lock l(lock_);
        // Ask the server who owns the selection now: the notice that another client took it over
        // may not have reached us yet.
        if (owned_ && XGetSelectionOwner(display_, clipboard_) != window_) owned_.reset();
        drainLocked();
        if (owned_) {
            if (owned_->first != type) return std::nullopt;
            return owned_->second;
        }
        std::vector<Atom> candidates = targetsFor(type);
        for (Atom target : candidates) {
            if (auto bytes = convertLocked(l, target)) return bytes;
        }
        return std::nullopt;
    }

    void replaceContents(PasteboardType type, std::string bytes) override {
        std::lock_guard l(lock_);
        owned_ = std::make_pair(type, std::move(bytes));
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        if (XGetSelectionOwner(display_, clipboard_) != window_) owned_.reset();
        ++changeCount_;
        drainLocked();
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    std::vector<Atom> targetsFor(PasteboardType type) const {
        switch (type) {
            case PasteboardType::png: return {png_};
            case PasteboardType::rtf: return {rtf_};
            case PasteboardType::html: return {html_};
            case PasteboardType::string: return {utf8_, textPlainUtf8_, XA_STRING};
        }
        return {};
    }

    // Asks the owner for one target and waits for its answer with the lock released.
    std::optional<std::string> convertLocked(std::unique_lock<std::mutex>& l, Atom target) {
        const std::uint64_t request = ++conversionSerial_;
        notice_.reset();
        XDeleteProperty(display_, window_, property_);
        XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
        XFlush(display_);
        drainLocked();
        const bool answered = noticeReady_.wait_for(l, kConvertTimeout, [&] {
            return stopping_ || (notice_ && request == conversionSerial_);
        });
        if (!answered || !notice_ || notice_->property == None) return std::nullopt;
        notice_.reset();
        return readPropertyLocked();
    }

    std::optional<std::string> readPropertyLocked() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        std::string out;
        long offset = 0;
        do {
            raw = nullptr;
            if (XGetWindowProperty(display_, window_, property_, offset, 1 << 20, False, AnyPropertyType, &type,
                                   &format, &count, &after, &raw) != Success)
                return std::nullopt;
            // Incremental transfers of very large content are not taken.
            if (type == incr_ || format != 8) {
                if (raw) XFree(raw);
                XDeleteProperty(display_, window_, property_);
                return std::nullopt;
            }
            if (raw) {
                out.append(reinterpret_cast<const char*>(raw), count);
                XFree(raw);
            }
            offset += static_cast<long>(count / 4);
        } while (after > 0);
        XDeleteProperty(display_, window_, property_);
        // Replies may have brought events along: handle them now, the event thread only wakes on new input.
        drainLocked();
        return out;
    }

    void run() {
        const int xfd = ConnectionNumber(display_);
        for (;;) {
            {
                std::lock_guard l(lock_);
                if (stopping_) return;
                drainLocked();
            }
            // A lost connection's descriptor stays readable (at its end) for good: from then on
            // only the wake-up counts.
            pollfd fds[2] = {{connection_.lost() ? -1 : xfd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            (void)::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                std::uint64_t v;
                (void)!read(wakeFd_, &v, sizeof v);
            }
        }
    }

    void drainLocked() {
        while (XPending(display_) > 0) {
            XEvent ev;
            XNextEvent(display_, &ev);
            handleLocked(ev);
        }
    }

    void handleLocked(XEvent& ev) {
        if (ev.type == xfixesEventBase_ + XFixesSelectionNotify) {
            const auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(ev);
            // Our own writes are counted when they are made.
            if (n.owner != window_) {
                ++changeCount_;
                owned_.reset();
            }
            return;
        }
        switch (ev.type) {
            case SelectionNotify:
                if (ev.xselection.requestor == window_) {
                    notice_ = ev.xselection;
                    noticeReady_.notify_all();
                }
                break;
            case SelectionClear:
                if (ev.xselectionclear.selection == clipboard_) owned_.reset();
                break;
            case SelectionRequest:
                answerLocked(ev.xselectionrequest);
                break;
            default:
                break;
        }
    }

    void answerLocked(const XSelectionRequestEvent& req) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = req.display;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        reply.property = None;
        const Atom property = req.property != None ? req.property : req.target;
        if (owned_ && req.selection == clipboard_) {
            const auto offered = targetsFor(owned_->first);
            if (req.target == targets_) {
                std::vector<Atom> list{targets_};
                list.insert(list.end(), offered.begin(), offered.end());
                XChangeProperty(display_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                reply.property = property;
            } else if (std::find(offered.begin(), offered.end(), req.target) != offered.end() &&
                       owned_->second.size() <= maxPropertyBytes()) {
                XChangeProperty(display_, req.requestor, property, req.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(owned_->second.data()),
                                static_cast<int>(owned_->second.size()));
                reply.property = property;
            }
        }
        XSendEvent(display_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }

    // Content larger than one request would need the incremental protocol, which is not offered.
    std::size_t maxPropertyBytes() const {
        long units = XExtendedMaxRequestSize(display_);
        if (units == 0) units = XMaxRequestSize(display_);
        return static_cast<std::size_t>(units) * 4 - 1024;
    }

    XDisplayConnection connection_;
    Display* display_;
    int xfixesEventBase_;
    Window window_ = 0;
    Atom clipboard_, targets_, utf8_, textPlainUtf8_, png_, rtf_, html_, incr_, property_;
    int wakeFd_ = -1;
    std::thread thread_;

    std::mutex conversion_;
    std::mutex lock_;
    std::condition_variable noticeReady_;
    bool stopping_ = false;
    std::int64_t changeCount_ = 0;
    std::optional<std::pair<PasteboardType, std::string>> owned_;
    std::optional<XSelectionEvent> notice_;
    std::uint64_t conversionSerial_ = 0;
};

}  // namespace

std::optional<X11Pasteboard> connectX11Pasteboard(const std::string& displayName) {
    auto connection = XDisplayConnection::open(displayName);
    if (!connection) return std::nullopt;
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(connection.get(), &eventBase, &errorBase)) return std::nullopt;
    int major = 5, minor = 0;
    XFixesQueryVersion(connection.get(), &major, &minor);
    auto pasteboard = std::make_shared<PasteboardX11>(std::move(connection), eventBase);
    return X11Pasteboard{pasteboard, [pasteboard] { pasteboard->cutOff(); }};
}

std::shared_ptr<Pasteboard> connectPasteboard(const std::string& displayName) {
    auto connected = connectX11Pasteboard(displayName);
    return connected ? connected->pasteboard : nullptr;
}

}  // namespace zorv::x11
