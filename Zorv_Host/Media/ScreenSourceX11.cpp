// The X11 screen source: XRandR monitors are the displays, XShm grabs a monitor's pixels in one
// request, XDamage tells whether anything changed since the last grab so a still screen costs a
// single round trip per frame. Each stream has its own connection, used only by its grabbing thread.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "Platform/X11/X11Services.hpp"
#include "Platform/X11/XDisplayConnection.hpp"
#include "Zorv_Host/Media/FramePool.hpp"
#include "Zorv_Host/Media/ImageFit.hpp"
#include "Zorv_Host/Media/ScreenSource.hpp"

// X11 headers last: their macros (None, Status, Bool) collide with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace zorv {
namespace {

using DisplayPtr = x11::XDisplayConnection;

DisplayPtr openDisplay(const std::string& name) {
    return x11::XDisplayConnection::open(name);
}

// An XShm image of one rectangle, attached to one connection; detached and freed with it.
class ShmImage {
public:
    ShmImage(::Display* d, int width, int height) : d_(d) {
        const int screen = DefaultScreen(d);
        image_ = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, nullptr,
                                 &info_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image_) return;
        info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        if (info_.shmid < 0) return;
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        // Marked for removal at once: the segment goes away with its last attachment, even on a crash.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
            info_.shmaddr = image_->data = nullptr;
            return;
        }
        info_.readOnly = False;
        attached_ = XShmAttach(d, &info_) != 0;
        XSync(d, False);
    }
    ~ShmImage() {
        if (attached_) XShmDetach(d_, &info_);
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        if (info_.shmaddr) shmdt(info_.shmaddr);
    }
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    bool ok() const { return attached_ && image_ && image_->bits_per_pixel == 32; }
    XImage* image() const { return image_; }

private:
    ::Display* d_;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
};

class X11Stream final : public ScreenStream {
public:
    static Result<std::unique_ptr<ScreenStream>, std::string> open(const std::string& connection, ScreenRect area,
                                                                 const StreamConfig& config) {
        auto d = openDisplay(connection);
        if (!d) return fail(std::string("cannot open X display"));
        int major = 0, minor = 0, damageEvent = 0, damageError = 0;
        Bool pixmaps = False;
        if (!XShmQueryVersion(d.get(), &major, &minor, &pixmaps)) return fail(std::string("X server lacks MIT-SHM"));
        if (!XDamageQueryExtension(d.get(), &damageEvent, &damageError)) return fail(std::string("X server lacks DAMAGE"));
        auto stream = std::unique_ptr<X11Stream>(new X11Stream(std::move(d), area, config));
        if (!stream->shm_->ok()) return fail(std::string("XShm image could not be set up"));
        return std::unique_ptr<ScreenStream>(std::move(stream));
    }

    ~X11Stream() override {
        if (damage_) XDamageDestroy(d_.get(), damage_);
        if (parts_) XFixesDestroyRegion(d_.get(), parts_);
        shm_.reset();
    }

    ScreenSample grab() override {
        ScreenSample sample;
        sample.presentationSeconds = hostClockSeconds();
        // The X server went away (a private Xvfb that ended, or the host's own display): this
        // stream has nothing more to show.
        const auto stopped = [&] {
            sample.status = static_cast<int>(ScreenFrameStatus::stopped);
            return sample;
        };
        if (d_.lost()) return stopped();
        if (!first_ && !takeDamage()) {
            if (d_.lost()) return stopped();
            sample.status = static_cast<int>(ScreenFrameStatus::idle);
            return sample;
        }
        if (first_) takeDamage();  // start counting damage from this picture on
        first_ = false;
        const Window root = DefaultRootWindow(d_.get());
        if (!XShmGetImage(d_.get(), root, shm_->image(), x_, y_, AllPlanes)) {
            if (d_.lost()) return stopped();
            sample.status = static_cast<int>(ScreenFrameStatus::blank);
            return sample;
        }
        // The one copy of the frame: shared memory into a pooled buffer (scaled when sizes differ).
        auto buffer = pool_.take(config_.pixelWidth, config_.pixelHeight);
        const XImage* image = shm_->image();
        drawFitted(reinterpret_cast<const std::uint8_t*>(image->data), image->width, image->height, image->bytes_per_line, *buffer,
                   config_.preservesAspectRatio);
        sample.status = static_cast<int>(ScreenFrameStatus::complete);
        sample.image = std::move(buffer);
        return sample;
    }

    // X has no way to leave a window out of a screen grab.
    bool setExcludedWindows(const std::vector<std::uint32_t>& ids) override { return ids.empty(); }

    void interrupt() override { d_.cutOff(); }

private:
    X11Stream(DisplayPtr d, ScreenRect area, const StreamConfig& config) : d_(std::move(d)), config_(config) {
        x_ = static_cast<int>(area.x);
        y_ = static_cast<int>(area.y);
        w_ = static_cast<int>(area.width);
        h_ = static_cast<int>(area.height);
        shm_ = std::make_unique<ShmImage>(d_.get(), w_, h_);
        damage_ = XDamageCreate(d_.get(), DefaultRootWindow(d_.get()), XDamageReportNonEmpty);
        parts_ = XFixesCreateRegion(d_.get(), nullptr, 0);
    }

    // Whether the monitor's rectangle was damaged since the last call; resets the damage.
    bool takeDamage() {
        while (XPending(d_.get())) {
            XEvent e;
            XNextEvent(d_.get(), &e);  // damage notifications; the region below is what counts
        }
        XDamageSubtract(d_.get(), damage_, 0, parts_);
        int count = 0;
        XRectangle bounds{};
        XRectangle* rects = XFixesFetchRegionAndBounds(d_.get(), parts_, &count, &bounds);
        bool hit = false;
        for (int i = 0; i < count && !hit; ++i) {
            const auto& r = rects[i];
            hit = r.x < x_ + w_ && r.x + r.width > x_ && r.y < y_ + h_ && r.y + r.height > y_;
        }
        if (rects) XFree(rects);
        return hit;
    }

    DisplayPtr d_;
    StreamConfig config_;
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    std::unique_ptr<ShmImage> shm_;
    Damage damage_ = 0;
    XserverRegion parts_ = 0;
    FramePool pool_;
    bool first_ = true;
};

class X11Source final : public ScreenSource {
public:
    X11Source(std::string name, std::shared_ptr<DisplayLayout> layout) : name_(std::move(name)), layout_(std::move(layout)) {}

    Result<std::vector<DisplayId>, std::string> shareableDisplays(ContentQuery) override {
        std::vector<DisplayId> out;
        for (auto& info : layout_->displays()) out.push_back(info.id);
        std::lock_guard lock(mutex_);
        for (auto& [id, connection] : attached_) out.push_back(id);
        return out;
    }
    std::vector<std::uint32_t> excludableWindows(ContentQuery) override { return {}; }
    std::vector<DisplayId> onlineDisplayIDs() override { return shareableDisplays(ContentQuery::current).valueOr(std::vector<DisplayId>{}); }

    std::optional<ScreenRect> pixelBounds(DisplayId id) override {
        std::string connection;
        if (attachedConnection(id, connection)) return wholeScreen(connection);
        for (auto& info : layout_->displays())
            if (info.id == id) return info.bounds;
        return std::nullopt;
    }

    Result<std::unique_ptr<ScreenStream>, std::string> openStream(const StreamConfig& config) override {
        if (config.pixelWidth <= 0 || config.pixelHeight <= 0) return fail(std::string("invalid stream size"));
        std::string connection = name_;
        std::optional<ScreenRect> area;
        if (attachedConnection(config.displayID, connection)) area = wholeScreen(connection);
        else area = pixelBounds(config.displayID);
        if (!area || !area->hasUsableBounds()) return fail(std::string("display not found"));
        return X11Stream::open(connection, *area, config);
    }

    std::shared_ptr<const rtc::PixelBuffer> displayImage(DisplayId id) override {
        std::string connection = name_;
        std::optional<ScreenRect> area;
        if (attachedConnection(id, connection)) area = wholeScreen(connection);
        else area = pixelBounds(id);
        if (!area || !area->hasUsableBounds()) return nullptr;
        auto d = openDisplay(connection);
        if (!d) return nullptr;
        XImage* image = XGetImage(d.get(), DefaultRootWindow(d.get()), int(area->x), int(area->y), unsigned(area->width),
                                  unsigned(area->height), AllPlanes, ZPixmap);
        if (!image) return nullptr;
        std::shared_ptr<rtc::PixelBuffer> out;
        if (image->bits_per_pixel == 32) {
            out = std::make_shared<rtc::PixelBuffer>();
            out->width = image->width;
            out->height = image->height;
            out->stride0 = image->width * 4;
            out->bytes.resize(static_cast<std::size_t>(out->stride0) * out->height);
            drawFitted(reinterpret_cast<const std::uint8_t*>(image->data), image->width, image->height, image->bytes_per_line, *out,
                       false);
        }
        XDestroyImage(image);
        return out;
    }

    void attachDisplay(DisplayId id, const std::string& connection) override {
        std::lock_guard lock(mutex_);
        attached_[id] = connection;
    }
    void detachDisplay(DisplayId id) override {
        std::lock_guard lock(mutex_);
        attached_.erase(id);
    }

private:
    bool attachedConnection(DisplayId id, std::string& connection) {
        std::lock_guard lock(mutex_);
        auto it = attached_.find(id);
        if (it == attached_.end()) return false;
        connection = it->second;
        return true;
    }
    static std::optional<ScreenRect> wholeScreen(const std::string& connection) {
        auto d = openDisplay(connection);
        if (!d) return std::nullopt;
        const int s = DefaultScreen(d.get());
        return ScreenRect{0, 0, double(DisplayWidth(d.get(), s)), double(DisplayHeight(d.get(), s))};
    }

    std::string name_;
    std::shared_ptr<DisplayLayout> layout_;
    std::mutex mutex_;
    std::map<DisplayId, std::string> attached_;
};

}  // namespace

std::shared_ptr<ScreenSource> makeX11ScreenSource(const std::string& displayName) {
    auto d = openDisplay(displayName);
    if (!d) return nullptr;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(d.get(), &major, &minor, &pixmaps)) return nullptr;
    auto services = x11::connectX11Services(displayName);
    if (!services) return nullptr;
    return std::make_shared<X11Source>(displayName, services->displays);
}

}  // namespace zorv
