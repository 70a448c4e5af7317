// The privacy curtain's X11 backend: CRTC gamma ramps through XRandR, override-redirect black
// windows, and a file that remembers the ramps it replaced so that they come back even when the
// program did not get to put them back itself. While a ramp is dark, the requests that give it back
// also wait, ready-made, on a connection of their own for the crash handler to write (Xlib itself
// cannot be called from a signal handler); a kill that no handler sees leaves it to the next start.
// A server that stands still (stopped, hung) as the curtain goes holds it up a moment at most: it is
// handed those same requests, and drops the curtain's windows with their connection, as it runs again.
// One that stands still as the curtain is to be shown holds it up a moment at most too (the first
// time; a shorter moment while that first connection still waits for it): the show is told that the
// server did not answer, and the curtain is shown when it is asked for again once the server answers.
// A program that ends while the server still stands still leaves the file behind; the restore form
// (DesktopRestore) puts the tables back from it as soon as the server answers.

// Our headers first: Xlib's macros (None, Status, Bool) would rename their words.
#include "Zorv_Host/Session/HostPrivacyCurtain.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "Platform/DesktopCallLane.hpp"
#include "Platform/FatalSignalCleanup.hpp"
#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"
#include "Platform/X11/XDisplayConnection.hpp"
#include "Zorv_Host/Media/DesktopRestore.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

namespace zorv {

namespace {

// A gamma table larger than this is not a real CRTC's (they have 256 to 4096 entries).
constexpr int kMaxGammaSize = 16384;
constexpr std::size_t kMaxGammaFileBytes = 4 * 1024 * 1024;

using CurtainDisplayPtr = x11::XDisplayConnection;

struct ScreenResourcesFree {
    void operator()(XRRScreenResources* r) const {
        if (r) XRRFreeScreenResources(r);
    }
};
struct OutputInfoFree {
    void operator()(XRROutputInfo* o) const {
        if (o) XRRFreeOutputInfo(o);
    }
};
struct CrtcInfoFree {
    void operator()(XRRCrtcInfo* c) const {
        if (c) XRRFreeCrtcInfo(c);
    }
};
struct CrtcGammaFree {
    void operator()(XRRCrtcGamma* g) const {
        if (g) XRRFreeGamma(g);
    }
};

struct SavedRamp {
    std::vector<unsigned short> red, green, blue;
};

// The file: "zorv-curtain-gamma 1", then per CRTC a line "crtc <id> <size>" and three lines of
// <size> numbers (red, green, blue).
std::string encodeRamps(const std::map<RRCrtc, SavedRamp>& ramps) {
    std::ostringstream out;
    out << "zorv-curtain-gamma 1\n";
    for (const auto& [crtc, ramp] : ramps) {
        out << "crtc " << crtc << " " << ramp.red.size() << "\n";
        for (const auto* channel : {&ramp.red, &ramp.green, &ramp.blue}) {
            for (std::size_t i = 0; i < channel->size(); ++i) out << (i ? " " : "") << (*channel)[i];
            out << "\n";
        }
    }
    return out.str();
}

std::optional<std::map<RRCrtc, SavedRamp>> decodeRamps(const std::string& text) {
    std::istringstream in(text);
    std::string magic;
    int version = 0;
    if (!(in >> magic >> version) || magic != "zorv-curtain-gamma" || version != 1) return std::nullopt;
    std::map<RRCrtc, SavedRamp> out;
    std::string word;
    while (in >> word) {
        unsigned long crtc = 0;
        long size = 0;
        if (word != "crtc" || !(in >> crtc >> size) || size <= 0 || size > kMaxGammaSize) return std::nullopt;
        SavedRamp ramp;
        for (auto* channel : {&ramp.red, &ramp.green, &ramp.blue}) {
            channel->resize(static_cast<std::size_t>(size));
            for (auto& value : *channel) {
                unsigned long v = 0;
                if (!(in >> v) || v > 0xFFFF) return std::nullopt;
                value = static_cast<unsigned short>(v);
            }
        }
        out[static_cast<RRCrtc>(crtc)] = std::move(ramp);
    }
    return out;
}

// The core protocol's GetInputFocus request (X_GetInputFocus) and the first byte of a reply.
constexpr unsigned char kGetInputFocusOpcode = 43;
constexpr unsigned char kReplyType = 1;

void put16(std::string& out, std::uint16_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
void put32(std::string& out, std::uint32_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The wire requests that set each CRTC's saved ramp (RRSetCrtcGamma), then GetInputFocus, whose
// reply tells that the server has carried out the others. In the client's byte order, which is the
// one Xlib announced when it opened the connection.
std::string restoreRequests(int randrOpcode, const std::map<RRCrtc, SavedRamp>& ramps) {
    std::string out;
    for (const auto& [crtc, ramp] : ramps) {
        const std::size_t size = ramp.red.size();
        const std::size_t length = 12 + 6 * size;
        const std::size_t padded = (length + 3) & ~std::size_t{3};
        out.push_back(static_cast<char>(randrOpcode));
        out.push_back(static_cast<char>(X_RRSetCrtcGamma));
        put16(out, static_cast<std::uint16_t>(padded / 4));
        put32(out, static_cast<std::uint32_t>(crtc));
        put16(out, static_cast<std::uint16_t>(size));
        put16(out, 0);
        for (const auto* channel : {&ramp.red, &ramp.green, &ramp.blue})
            for (unsigned short v : *channel) put16(out, v);
        out.append(padded - length, '\0');
    }
    out.push_back(static_cast<char>(kGetInputFocusOpcode));
    out.push_back(0);
    put16(out, 1);
    return out;
}

// CRTCs that no longer exist or changed their table size are skipped.
void applyRamps(x11::XDisplayConnection& connection, const std::map<RRCrtc, SavedRamp>& ramps) {
    Display* d = connection.get();
    std::unique_ptr<XRRScreenResources, ScreenResourcesFree> resources(
        XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
    if (!resources) return;
    for (const auto& [crtc, ramp] : ramps) {
        bool exists = false;
        for (int i = 0; i < resources->ncrtc; ++i) exists = exists || resources->crtcs[i] == crtc;
        const int size = exists ? XRRGetCrtcGammaSize(d, crtc) : 0;
        if (size <= 0 || static_cast<std::size_t>(size) != ramp.red.size()) continue;
        std::unique_ptr<XRRCrtcGamma, CrtcGammaFree> table(XRRAllocGamma(size));
        if (!table) continue;
        std::copy(ramp.red.begin(), ramp.red.end(), table->red);
        std::copy(ramp.green.begin(), ramp.green.end(), table->green);
        std::copy(ramp.blue.begin(), ramp.blue.end(), table->blue);
        XRRSetCrtcGamma(d, crtc, table.get());
    }
    (void)connection.syncWithin(x11::XDisplayConnection::kCloseWait);
}

// Whether `file` still holds `recorded`, what was read from it or written to it: one written since
// is another run's record of its own tables (a host started meanwhile), and stays.
bool stillHolds(const std::filesystem::path& file, const std::string& recorded) {
    auto now = readWholeFile(file, kMaxGammaFileBytes);
    return now.ok() && now.value() == recorded;
}

// Every way the colour tables go back (the hide, the next start, the restore form): `ramps` put back
// on the server, and their record `file` removed when it still holds `recorded`.
void putBackRamps(x11::XDisplayConnection& connection, const std::map<RRCrtc, SavedRamp>& ramps,
                  const std::filesystem::path& file, const std::string& recorded) {
    applyRamps(connection, ramps);
    std::error_code ec;
    if (stillHolds(file, recorded)) std::filesystem::remove(file, ec);
}

// The colour tables an ended run recorded in `file` and did not put back, put back on the server of
// `connection`, which has answered: the file is read only now, so that a server that stood still
// until then gets the record as it is once it runs (a run started meanwhile may have put the tables
// back and written its own).
void putBackRecordedRamps(x11::XDisplayConnection& connection, const std::filesystem::path& file) {
    auto text = readWholeFile(file, kMaxGammaFileBytes);
    if (!text.ok()) return;  // nothing recorded, or put back already
    const Logger log{"com.zorv.remote.host", "host-privacy-curtain"};
    if (auto ramps = decodeRamps(text.value())) {
        putBackRamps(connection, *ramps, file, text.value());
        log.info("put back {} display colour tables the privacy curtain had darkened", pub(ramps->size()));
    } else {
        log.error("ignoring an unreadable colour-table file");
        std::error_code ec;
        if (stillHolds(file, text.value())) std::filesystem::remove(file, ec);
    }
}

class X11CurtainWindow final : public DisplayCurtainSystem::Window {
public:
    X11CurtainWindow(std::shared_ptr<std::mutex> mutex, std::shared_ptr<x11::XDisplayConnection> connection,
                     ::Window window)
        : mutex_(std::move(mutex)), connection_(std::move(connection)), window_(window) {}
    ~X11CurtainWindow() override { close(); }
    void close() override {
        std::lock_guard lock(*mutex_);
        if (!window_) return;
        XUnmapWindow(connection_->get(), window_);
        XDestroyWindow(connection_->get(), window_);
        // Wait for the server: once the curtain is reported hidden, the displays must show again,
        // also to a screenshot taken through another connection. A moment at most: a server that
        // stands still (stopped, hung) is cut off, and as it runs again it takes these requests and
        // drops the connection with every window it made.
        (void)connection_->syncWithin(x11::XDisplayConnection::kCloseWait);
        window_ = 0;
    }

private:
    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<x11::XDisplayConnection> connection_;
    ::Window window_;
};

class X11DisplayCurtainSystem final : public DisplayCurtainSystem {
public:
    X11DisplayCurtainSystem(std::string displayName, std::shared_ptr<DisplayLayout> layout,
                            std::filesystem::path stateFile)
        : displayName_(std::move(displayName)), layout_(std::move(layout)), stateFile_(std::move(stateFile)) {
        restoreLeftoverRamps();
    }
    ~X11DisplayCurtainSystem() override {
        // The X server keeps a replaced table after its client is gone: put it back now.
        restoreGamma();
        std::lock_guard lock(*mutex_);
        crashRestore_.disarm();
        crashDisplay_.reset();
        if (handedOver_ && closeHandedOver() && saved_.empty()) {
            std::error_code ec;
            std::filesystem::remove(stateFile_, ec);
        }
        // Windows still open (a curtain that outlives this backend) keep the connection until they close.
    }

    std::optional<std::vector<DisplayId>> onlineDisplayIDs() override {
        std::vector<DisplayId> out;
        if (!layout_) return out;
        // The layout waits for the server's answer on a connection of its own.
        const auto displays = serverAnswers() ? layout_->answeredDisplays() : std::nullopt;
        if (!displays) return std::nullopt;
        for (const auto& info : *displays) out.push_back(info.id);
        return out;
    }

    int setBlackGamma(DisplayId display, std::optional<DisplayId> keepVisible) override {
        if (!serverAnswers()) return kNotAnswered;
        std::optional<ScreenRect> keep;
        if (keepVisible && layout_) keep = layout_->bounds(*keepVisible);
        std::lock_guard lock(*mutex_);
        Display* d = connection();
        if (!d) return kNotAnswered;
        std::unique_ptr<XRRScreenResources, ScreenResourcesFree> resources(
            XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
        if (!resources) return 2;
        // A display id is its monitor's first output; monitors set up without an output (parts of
        // one screen) have no table of their own.
        bool isOutput = false;
        for (int i = 0; i < resources->noutput; ++i) isOutput = isOutput || resources->outputs[i] == display;
        if (!isOutput) return 3;
        std::unique_ptr<XRROutputInfo, OutputInfoFree> output(XRRGetOutputInfo(d, resources.get(), display));
        if (!output || output->crtc == 0) return 4;
        const RRCrtc crtc = output->crtc;
        std::unique_ptr<XRRCrtcInfo, CrtcInfoFree> info(XRRGetCrtcInfo(d, resources.get(), crtc));
        if (!info) return 5;
        if (keep) {
            // The table darkens everything this CRTC scans out: never the captured display.
            const double cx = info->x, cy = info->y, cw = info->width, ch = info->height;
            const double w = std::min(cx + cw, keep->x + keep->width) - std::max(cx, keep->x);
            const double h = std::min(cy + ch, keep->y + keep->height) - std::max(cy, keep->y);
            if (w > 0 && h > 0) return 6;
        }
        const int size = XRRGetCrtcGammaSize(d, crtc);
        if (size <= 0 || size > kMaxGammaSize) return 7;
        if (!saved_.contains(crtc)) {
            std::unique_ptr<XRRCrtcGamma, CrtcGammaFree> current(XRRGetCrtcGamma(d, crtc));
            if (!current || current->size != size) return 8;
            SavedRamp ramp;
            ramp.red.assign(current->red, current->red + size);
            ramp.green.assign(current->green, current->green + size);
            ramp.blue.assign(current->blue, current->blue + size);
            saved_[crtc] = std::move(ramp);
            // On disk before the screen goes dark, so that a crash right after still restores it.
            if (!writeFileAtomically(stateFile_, encodeRamps(saved_)).ok()) {
                saved_.erase(crtc);
                log_.error("could not record the display's colour table; leaving it alone");
                return 9;
            }
            armCrashRestore();
        }
        std::unique_ptr<XRRCrtcGamma, CrtcGammaFree> black(XRRAllocGamma(size));
        if (!black) return 10;
        for (int i = 0; i < size; ++i) black->red[i] = black->green[i] = black->blue[i] = 0;
        XRRSetCrtcGamma(d, crtc, black.get());
        // Shown once the server has taken it. One that stopped answering just now takes it as it runs
        // again (the table is saved for the hide, which hands it over).
        (void)display_->syncWithin(kAnswerWait);
        return 0;
    }

    void restoreGamma() override {
        std::lock_guard lock(*mutex_);
        if (saved_.empty()) return;
        // Checked against the CRTCs the server has now when it answers. One that stands still (stopped,
        // hung) gets them ready-made, to put back as it runs again, and holds nobody up meanwhile.
        if (display_ && display_->syncWithin(x11::XDisplayConnection::kCloseWait)) {
            putBackRamps(*display_, saved_, stateFile_, encodeRamps(saved_));
        } else if (handRestoreToTheServer()) {
            // The file stays until the server has done it: should this program end first, the server
            // drops the requests and the next start puts the tables back.
            log_.info("the X server stands still: it puts the display colour tables back as it runs again");
            saved_.clear();
            return;
        } else {
            // Kept, here and on disk: a later hide puts them back once the server answers again (a
            // curtain shown by then opens a new connection), else the next start does.
            log_.error("the X server stands still: the display colour tables are put back later");
            return;
        }
        saved_.clear();
        crashRestore_.disarm();
    }

    bool restoreGamma(DisplayId display) override {
        std::lock_guard lock(*mutex_);
        if (saved_.empty()) return true;
        Display* d = connection();
        if (!d) return false;
        std::unique_ptr<XRRScreenResources, ScreenResourcesFree> resources(
            XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
        if (!resources) return true;
        bool isOutput = false;
        for (int i = 0; i < resources->noutput; ++i) isOutput = isOutput || resources->outputs[i] == display;
        if (!isOutput) return true;
        std::unique_ptr<XRROutputInfo, OutputInfoFree> output(XRRGetOutputInfo(d, resources.get(), display));
        const auto ramp = output ? saved_.find(output->crtc) : saved_.end();
        if (ramp == saved_.end()) return true;
        if (saved_.size() == 1) {
            putBackRamps(*display_, saved_, stateFile_, encodeRamps(saved_));
            saved_.clear();
            crashRestore_.disarm();
            return true;
        }
        applyRamps(*display_, {{ramp->first, ramp->second}});
        saved_.erase(ramp);
        if (!writeFileAtomically(stateFile_, encodeRamps(saved_)).ok())
            log_.error("could not record the display colour tables still dark");
        armCrashRestore();
        return true;
    }

    Result<std::uint32_t, int> acquireFadeReservation(double) override { return fail(kNotImplemented); }
    int fade(std::uint32_t, double, double, double) override { return kNotImplemented; }
    int releaseFadeReservation(std::uint32_t) override { return kNotImplemented; }

    std::optional<std::vector<Screen>> screens() override {
        std::vector<Screen> out;
        if (!layout_) return out;
        const auto displays = serverAnswers() ? layout_->answeredDisplays() : std::nullopt;
        if (!displays) return std::nullopt;
        for (const auto& info : *displays) out.push_back(Screen{info.id, info.bounds});
        return out;
    }

    std::optional<std::unique_ptr<Window>> showBlackWindow(const Screen& screen) override {
        if (!screen.frame.hasUsableBounds()) return std::unique_ptr<Window>();
        std::lock_guard lock(*mutex_);
        // Each window on a connection of its own: a server that stops answering while one is made or
        // closed cuts off that connection alone, and drops no other window with it as it runs again.
        auto opened = openWithinAMoment();
        if (!opened) return std::nullopt;
        auto connection = std::make_shared<x11::XDisplayConnection>(std::move(opened));
        Display* d = connection->get();
        XSetWindowAttributes attributes{};
        // Override-redirect: no window manager frames, moves or stacks it; it stays above the
        // managed windows like a screen saver.
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
        attributes.border_pixel = BlackPixel(d, DefaultScreen(d));
        const ::Window window =
            XCreateWindow(d, DefaultRootWindow(d), static_cast<int>(screen.frame.x),
                          static_cast<int>(screen.frame.y), static_cast<unsigned>(screen.frame.width),
                          static_cast<unsigned>(screen.frame.height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel, &attributes);
        if (!window) return std::unique_ptr<Window>();
        XStoreName(d, window, "Zorv Privacy Curtain");
        // An empty input shape: the pointer goes through to whatever lies beneath.
        int shapeEvent = 0, shapeError = 0;
        if (XShapeQueryExtension(d, &shapeEvent, &shapeError))
            XShapeCombineRectangles(d, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XMapRaised(d, window);
        // Not shown when the server does not answer: it drops the window with its connection, cut off
        // by now, as it runs again.
        if (!connection->syncWithin(kAnswerWait)) return std::nullopt;
        return std::unique_ptr<Window>(std::make_unique<X11CurtainWindow>(mutex_, connection, window));
    }

private:
    static constexpr std::chrono::milliseconds kAnswerWait = x11::XDisplayConnection::kAnswerWait;

    // A connection opened after its caller stopped waiting, kept for the next one.
    struct LateConnection {
        x11::XDisplayConnection take() {
            std::lock_guard lock(mutex);
            return std::move(connection);
        }
        void keep(x11::XDisplayConnection opened) {
            std::lock_guard lock(mutex);
            if (opened && !connection) connection = std::move(opened);
        }
        std::mutex mutex;
        x11::XDisplayConnection connection;
    };

    bool serverAnswers() {
        std::lock_guard lock(*mutex_);
        return connection() != nullptr;
    }

    // Under mutex_. The connection, once its server has answered: the calls that wait for a reply
    // then wait no longer than a live server takes. Nothing when it has not answered within
    // kAnswerWait (the connection is cut off; its windows keep theirs until they close), and after a
    // shorter wait while an earlier open still waits for the server.
    Display* connection() {
        if (display_ && (display_->wasCutOff() || display_->lost())) display_.reset();
        if (!display_) {
            auto opened = openWithinAMoment();
            if (!opened) return nullptr;
            display_ = std::make_shared<x11::XDisplayConnection>(std::move(opened));
        }
        if (display_->syncWithin(kAnswerWait)) return display_->get();
        display_.reset();
        // From now on the next calls wait for this open, a shorter moment.
        (void)openLane_.submit(
            [name = displayName_, late = late_] { late->keep(x11::XDisplayConnection::open(name)); });
        log_.error("the X server did not answer within {} ms: its displays are left as they are",
                   pub(kAnswerWait.count()));
        return nullptr;
    }

    // Under mutex_. XOpenDisplay waits for the server's answer for good: on the lane, waited for
    // kAnswerWait, or kCloseWait behind an earlier open that still waits for the server (it had no
    // answer within that time, and said so: a curtain that is asked for again and again while the
    // server stands still says nothing more). One that comes too late is kept for the next call.
    x11::XDisplayConnection openWithinAMoment() {
        if (auto kept = late_->take()) return kept;
        const bool openWaiting =
            openLane_.busyFor() > std::chrono::steady_clock::duration::zero() || openLane_.waiting() > 0;
        const auto limit = openWaiting ? x11::XDisplayConnection::kCloseWait : kAnswerWait;
        auto opened = callWithin<x11::XDisplayConnection>(
            openLane_, limit,
            [name = displayName_, late = late_] {
                if (auto kept = late->take()) return kept;
                return x11::XDisplayConnection::open(name);
            },
            [late = late_](x11::XDisplayConnection tooLate) { late->keep(std::move(tooLate)); });
        if (opened) return std::move(*opened);
        if (!openWaiting)
            log_.error(
                "the X server did not answer a new connection within {} ms: its displays are left as they "
                "are",
                pub(limit.count()));
        return {};
    }

    // Under mutex_. The server does not answer: the requests that give every saved table back go to
    // it as they are, on the crash handler's connection (as the handler would write them), to be
    // carried out as it runs again. That connection is Xlib's no more: it is kept open until this
    // backend ends (a server drops the requests of a client that closed before it read them), and a
    // later curtain opens another. False when there is none (no crash slot was free) or its socket
    // did not take them whole.
    bool handRestoreToTheServer() {
        if (!crashDisplay_) return false;
        crashRestore_.disarm();
        const std::string bytes = restoreRequests(randrOpcode_, saved_);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(crashDisplay_.fd(), bytes.data() + sent, bytes.size() - sent,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // An earlier hand-over is covered by this one: the tables saved are the same first ones.
        closeHandedOver();
        handedOver_ = std::move(crashDisplay_);
        return sent == bytes.size();
    }

    // Under mutex_. Whether the server has carried out the requests handed to it: its answer to the
    // last of them has come. Reads without waiting.
    bool handOverDone() {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::recv(handedOver_.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            handedOverAnswer_.append(buffer, static_cast<std::size_t>(n));
        }
        // Every answer to these requests (a reply, an error) is one packet of 32 bytes.
        for (std::size_t at = 0; at + 32 <= handedOverAnswer_.size(); at += 32)
            if (static_cast<unsigned char>(handedOverAnswer_[at]) == kReplyType) return true;
        return false;
    }

    // Under mutex_. Closes the connection of a hand-over (cut off first: Xlib knows nothing of what
    // went over it); true when the server had carried it out.
    bool closeHandedOver() {
        if (!handedOver_) return false;
        const bool done = handOverDone();
        handedOver_.cutOff();
        handedOver_.reset();
        handedOverAnswer_.clear();
        return done;
    }

    // Under mutex_. Prepares the crash handler's restore of every saved ramp, on a connection that
    // nothing else writes to (the handler writes raw requests into its socket).
    void armCrashRestore() {
        if (!crashRestore_.valid()) return;
        if (!crashDisplay_) {
            crashDisplay_ = openWithinAMoment();
            int event = 0, error = 0;
            if (!crashDisplay_ ||
                !XQueryExtension(crashDisplay_.get(), "RANDR", &randrOpcode_, &event, &error)) {
                crashDisplay_.reset();
                log_.error("no connection for restoring colour tables after a crash");
                return;
            }
            XSync(crashDisplay_.get(), False);  // nothing of Xlib's own left unsent
        }
        FatalSignalCleanup::Payload payload;
        payload.fd = ConnectionNumber(crashDisplay_.get());
        payload.bytes = restoreRequests(randrOpcode_, saved_);
        payload.replyType = kReplyType;
        crashRestore_.arm(std::move(payload));
    }

    // Tables an earlier run left dark (it crashed or was killed, or ended while its X server stood
    // still), as its restore form would put them back.
    void restoreLeftoverRamps() {
        std::error_code ec;
        if (!std::filesystem::exists(stateFile_, ec)) return;
        std::lock_guard lock(*mutex_);
        if (!connection()) return;  // no X server now: keep the file for a run that has one
        putBackRecordedRamps(*display_, stateFile_);
    }

    const Logger log_{"com.zorv.remote.host", "host-privacy-curtain"};
    std::string displayName_;
    std::shared_ptr<DisplayLayout> layout_;
    std::filesystem::path stateFile_;
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<x11::XDisplayConnection> display_;
    std::map<RRCrtc, SavedRamp> saved_;
    // Written to only by the crash handler; disarmed before it closes.
    CurtainDisplayPtr crashDisplay_;
    // The crash connection once its requests were handed to a server that stood still, and what the
    // server has answered on it so far.
    CurtainDisplayPtr handedOver_;
    std::string handedOverAnswer_;
    int randrOpcode_ = 0;
    FatalSignalCleanup::Slot crashRestore_;
    std::shared_ptr<LateConnection> late_ = std::make_shared<LateConnection>();
    // Last: dropped first; an open still waiting for the server ends on its own.
    DesktopCallLane openLane_{"X privacy curtain", 4};
};

}  // namespace

std::shared_ptr<DisplayCurtainSystem> makeX11DisplayCurtainSystem(std::string displayName,
                                                                  std::shared_ptr<DisplayLayout> layout,
                                                                  std::filesystem::path gammaStateFile) {
    return std::make_shared<X11DisplayCurtainSystem>(std::move(displayName), std::move(layout),
                                                     std::move(gammaStateFile));
}

bool putBackCurtainColourTables(const std::string& display, const std::filesystem::path& stateFile) {
    std::error_code ec;
    if (!std::filesystem::exists(stateFile, ec)) return true;  // nothing recorded, or put back already
    // Waits for the server however long it stands still: the restore form is bounded as a whole.
    auto connection = x11::XDisplayConnection::open(display);
    if (!connection) return false;
    putBackRecordedRamps(connection, stateFile);
    return true;
}

std::filesystem::path defaultCurtainGammaStateFile(const std::string& displayName) {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::filesystem::path base =
        state && *state == '/' ? std::filesystem::path(state) : paths::home() / ".local" / "state";
    std::string name =
        displayName.empty() ? (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") : displayName;
    std::string safe;
    for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return base / "Zorv" / ("privacy-curtain-gamma" + safe);
}

}  // namespace zorv
