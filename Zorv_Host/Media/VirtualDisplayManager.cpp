#include "Zorv_Host/Media/VirtualDisplayManager.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

#include "Platform/DescriptorWait.hpp"
#include "Platform/PlatformWords.hpp"
#include "Zorv_Host/Media/CaptureSizeLimits.hpp"
#include "Zorv_Host/Media/PrivacyCurtainGeometry.hpp"

namespace zorv {

using namespace std::chrono_literals;

namespace {

std::string rectText(const ScreenRect& r) {
    std::ostringstream os;
    os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
    return os.str();
}

bool usable(const ScreenRect& r) { return r.width > 1 && r.height > 1; }

// The host's one capture limit (an X server would take up to 32767 a side).
constexpr int kMaxPixels = CaptureSizeLimits::maxPixels;

}  // namespace

std::string VirtualDisplayError::description() const {
    switch (kind) {
        case Kind::activationTimedOut:
            return "Virtual display " + std::to_string(displayID) + " did not become active (bounds: " + rectText(bounds) + ")";
        case Kind::alreadyExists: return "A virtual display already exists";
        case Kind::spiUnavailable:
            return platformText({"Virtual displays are not available on ", kPlatformWords.thisComputer});
        case Kind::applySettingsFailed:
            return "The virtual display could not take its settings";
        case Kind::mirrorConfigFailed: return "Failed to configure display mirroring";
        case Kind::cancelled: return "Virtual display creation cancelled";
        case Kind::sizeOutOfRange: return "Virtual display size out of range";
    }
    return {};
}

VirtualDisplayManager::VirtualDisplayManager(std::shared_ptr<VirtualDisplayHost> host, std::shared_ptr<Clock> clock, Executor executor)
    : host_(std::move(host)), clock_(std::move(clock)), executor_(std::move(executor)) {}

VirtualDisplayManager::~VirtualDisplayManager() {
    curtainRedraw_.cancel();
    nudgeReset_.cancel();
    if (!isBusy_) destroy();
}

std::vector<VirtualDisplayMode> VirtualDisplayManager::modeAttempts(int width, int height, double scale) {
    const int pw = static_cast<int>(width * scale), ph = static_cast<int>(height * scale);
    return {VirtualDisplayMode{width, height, scale > 1, "hidpi"}, VirtualDisplayMode{pw, ph, false, "pixel"}};
}

VirtualDisplayDescriptor VirtualDisplayManager::descriptor(int pointWidth, int pointHeight, int pixelWidth, int pixelHeight, bool hiDPI,
                                                           WallTime now) {
    VirtualDisplayDescriptor d;
    d.maxPixelsWide = pixelWidth;
    d.maxPixelsHigh = pixelHeight;
    d.widthMillimeters = pointWidth * 0.2;
    d.heightMillimeters = pointHeight * 0.2;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    d.serialNum = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms) & 0xFFFFFFFFu);
    d.hiDPI = hiDPI;
    return d;
}

Task<Result<VirtualDisplayManager::Handle, VirtualDisplayError>> VirtualDisplayManager::create(int width, int height, double scale,
                                                                                               double refreshRate, CancelToken cancel) {
    using E = VirtualDisplayError;
    if (isBusy_ || display_) co_return fail(E{E::Kind::alreadyExists, 0, {}});
    isDestroyed_ = false;
    if (!host_ || !host_->available()) co_return fail(E{E::Kind::spiUnavailable, 0, {}});
    const double pw = std::trunc(width * scale), ph = std::trunc(height * scale);
    if (!(pw >= 1 && ph >= 1 && pw <= kMaxPixels && ph <= kMaxPixels && width >= 1 && height >= 1)) co_return fail(E{E::Kind::sizeOutOfRange, 0, {}});
    isBusy_ = true;
    struct Unbusy {
        bool& flag;
        ~Unbusy() { flag = false; }
    } unbusy{isBusy_};
    const int pixelWidth = static_cast<int>(pw), pixelHeight = static_cast<int>(ph);

    auto created = co_await createAppliedDisplay(width, height, pixelWidth, pixelHeight, refreshRate, modeAttempts(width, height, scale));
    if (!created.ok()) co_return fail(created.error());
    const DisplayId id = created.value();
    display_ = id;
    // A private server takes some tens of milliseconds to start: its activation is checked as soon
    // as it reports, not at the next step of the polling below.
    if (const int started = host_->startupDescriptor(id); started >= 0) {
        const bool reported = co_await waitUntilReadable(started, std::chrono::seconds(1));
        (void)reported;
    }

    auto bounds = co_await waitForDisplayActivation(*host_, *clock_, id, cancel);
    if (!bounds.ok()) {
        log_.error("display activation failed for {}: {}", pub(id), pub(bounds.error().description()));
        host_->removeDisplay(id);
        display_.reset();
        co_return fail(bounds.error());
    }
    const ScreenRect b = bounds.value();
    host_->moveCursor(id, ScreenPoint{b.x + b.width / 2, b.y + b.height / 2});
    if (activatorWindow_) host_->closeWindow(*activatorWindow_);
    activatorWindow_ = host_->createWindow(id, ScreenRect{b.x + 1, b.y + 1, 1, 1}, 0.01, false);
    co_await clock_->sleep(100ms);
    co_return Handle{id, pixelWidth, pixelHeight, scale, host_->connection(id)};
}

Task<Result<DisplayId, VirtualDisplayError>> VirtualDisplayManager::createAppliedDisplay(int pointWidth, int pointHeight, int pixelWidth,
                                                                                         int pixelHeight, double refreshRate,
                                                                                         const std::vector<VirtualDisplayMode>& modes) {
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const auto& mode = modes[i];
        auto desc = descriptor(pointWidth, pointHeight, pixelWidth, pixelHeight, mode.hiDPI, clock_->wall());
        if (auto id = host_->createDisplay(desc, mode, refreshRate)) {
            if (i > 0) log_.info("virtual display settings applied with {} fallback mode", pub(mode.label));
            co_return *id;
        }
        log_.error("virtual display applySettings failed for {} mode {}x{} hidpi={}", pub(mode.label), pub(mode.pixelWidth),
                   pub(mode.pixelHeight), pub(mode.hiDPI));
        co_await clock_->sleep(200ms);
    }
    co_return fail(VirtualDisplayError{VirtualDisplayError::Kind::applySettingsFailed, 0, {}});
}

Task<Result<ScreenRect, VirtualDisplayError>> VirtualDisplayManager::waitForDisplayActivation(VirtualDisplayHost& host, Clock& clock,
                                                                                              DisplayId id, CancelToken cancel) {
    const auto deadline = clock.monotonic() + 5s;
    Duration delay = 50ms;
    ScreenRect last;
    while (clock.monotonic() < deadline) {
        last = host.displayBounds(id);
        if (usable(last) && host.onlineDisplayIDs().count(id)) co_return last;
        if (!co_await clock.sleep(delay, cancel)) co_return fail(VirtualDisplayError{VirtualDisplayError::Kind::cancelled, id, last});
        delay = std::min<Duration>(delay * 2, 500ms);
    }
    co_return fail(VirtualDisplayError{VirtualDisplayError::Kind::activationTimedOut, id, last});
}

Result<void, VirtualDisplayError> VirtualDisplayManager::enableMirrorNow() {
    if (isBusy_ || isDestroyed_ || !display_ || mirrorConfigured_) return {};
    if (!host_->configureMirror(*display_)) return fail(VirtualDisplayError{VirtualDisplayError::Kind::mirrorConfigFailed, 0, {}});
    mirrorConfigured_ = true;
    return {};
}

void VirtualDisplayManager::nudgeFirstFrame() {
    if (isDestroyed_ || !display_) return;
    const ScreenRect b = host_->displayBounds(*display_);
    if (!b.hasUsableBounds()) return;
    host_->moveCursor(*display_, ScreenPoint{b.x + b.width / 2, b.y + b.height / 2});
    if (!activatorWindow_) return;
    const std::uint32_t window = *activatorWindow_;
    host_->setWindowAlpha(window, 0.02);
    nudgeReset_.start(executor_, [this, window](CancelToken token) -> Task<void> {
        if (!co_await clock_->sleep(80ms, token)) co_return;
        if (activatorWindow_ == window) host_->setWindowAlpha(window, 0.01);
    });
}

void VirtualDisplayManager::destroy() {
    if (isBusy_) {
        log_.error("destroy() skipped — create() is in progress");
        return;
    }
    isBusy_ = true;
    // Mirroring is never configured where the window system cannot mirror; nothing to undo then.
    mirrorConfigured_ = false;
    curtainRedraw_.cancel();
    nudgeReset_.cancel();
    if (curtainWindow_) host_->closeWindow(*curtainWindow_);
    curtainWindow_.reset();
    if (activatorWindow_) host_->closeWindow(*activatorWindow_);
    activatorWindow_.reset();
    if (display_) host_->removeDisplay(*display_);
    display_.reset();
    isDestroyed_ = true;
    isBusy_ = false;
}

std::optional<std::uint32_t> VirtualDisplayManager::showPrivacyCurtain(const std::string& reason, bool visible) {
    if (isBusy_ || isDestroyed_ || !display_) return std::nullopt;
    const ScreenRect b = host_->displayBounds(*display_);
    if (!usable(b)) {
        log_.error("privacy curtain not shown; virtual display {} has invalid bounds {}", pub(*display_), pub(rectText(b)));
        return std::nullopt;
    }
    if (curtainWindow_) {
        host_->setWindowFrame(*curtainWindow_, b);
        host_->orderFront(*curtainWindow_);
    } else {
        curtainWindow_ = host_->createWindow(*display_, b, 0.01, true);
        if (!curtainWindow_) return std::nullopt;
        curtainStartedAt_ = clock_->monotonic();
        startCurtainRedraw();
    }
    host_->setWindowAlpha(*curtainWindow_, visible ? 1.0 : 0.01);
    log_.info("privacy curtain active on virtual display {} window={} reason={}", pub(*display_), pub(std::to_string(*curtainWindow_)),
              pub(reason));
    return curtainWindow_;
}

void VirtualDisplayManager::startCurtainRedraw() {
    curtainRedraw_.start(executor_, [this](CancelToken token) -> Task<void> {
        const auto interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(PrivacyCurtainGeometry::kRedrawInterval));
        while (!token.cancelled()) {
            if (curtainWindow_ && display_) {
                const ScreenRect b = host_->displayBounds(*display_);
                const double elapsed = std::chrono::duration<double>(clock_->monotonic() - curtainStartedAt_).count();
                host_->drawCurtain(*curtainWindow_, PrivacyCurtainGeometry::compute(b.width, b.height, elapsed), *display_);
            }
            if (!co_await clock_->sleep(interval, token)) co_return;
        }
    }, "privacy-curtain-redraw");
}

void VirtualDisplayManager::revealPrivacyCurtain(const std::string& reason) {
    if (isDestroyed_ || !curtainWindow_) return;
    host_->setWindowAlpha(*curtainWindow_, 1.0);
    host_->orderFront(*curtainWindow_);
    log_.info("privacy curtain revealed reason={}", pub(reason));
}

void VirtualDisplayManager::hidePrivacyCurtain(const std::string& reason) {
    if (isDestroyed_ || !curtainWindow_) return;
    curtainRedraw_.cancel();
    host_->closeWindow(*curtainWindow_);
    curtainWindow_.reset();
    log_.info("privacy curtain hidden reason={}", pub(reason));
}

}  // namespace zorv
