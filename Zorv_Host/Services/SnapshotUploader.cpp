#include "Zorv_Host/Services/SnapshotUploader.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace zorv {

using rtc::PixelBuffer;
using rtc::PixelFormat;

namespace {

// Reads one pixel of a frame as B, G, R.
struct BgraView {
    const PixelBuffer& p;
    void at(int x, int y, std::uint8_t out[3]) const {
        if (p.format == PixelFormat::nv12) {
            // BT.709, video range: what the capture pipeline produces.
            const double Y = p.bytes[static_cast<std::size_t>(y) * p.stride0 + x];
            const std::size_t c = p.offset1 + static_cast<std::size_t>(y / 2) * p.stride1 + (x / 2) * 2;
            const double Cb = p.bytes[c] - 128.0, Cr = p.bytes[c + 1] - 128.0;
            const double yy = 1.164 * (Y - 16);
            const double r = yy + 1.793 * Cr, g = yy - 0.213 * Cb - 0.533 * Cr, b = yy + 2.112 * Cb;
            out[0] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
            out[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
            out[2] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
            return;
        }
        const std::uint8_t* px = &p.bytes[static_cast<std::size_t>(y) * p.stride0 + static_cast<std::size_t>(x) * 4];
        if (p.format == PixelFormat::argb) {
            out[0] = px[3], out[1] = px[2], out[2] = px[1];
        } else {
            out[0] = px[0], out[1] = px[1], out[2] = px[2];
        }
    }
};

bool plausible(const PixelBuffer& p) {
    if (p.width <= 0 || p.height <= 0) return false;
    if (p.format == PixelFormat::bgra || p.format == PixelFormat::argb)
        return p.stride0 >= p.width * 4 && p.bytes.size() >= static_cast<std::size_t>(p.stride0) * p.height;
    if (p.format == PixelFormat::nv12)
        return p.stride0 >= p.width && p.stride1 >= p.width + (p.width & 1) &&
               p.bytes.size() >= p.offset1 + static_cast<std::size_t>(p.stride1) * ((p.height + 1) / 2) &&
               p.offset1 >= static_cast<std::size_t>(p.stride0) * p.height;
    return false;
}

// Scales to W × H (bilinear) into packed BGR, then encodes.
std::optional<std::string> scaleAndEncode(const PixelBuffer& src, int W, int H) {
    if (!plausible(src) || W <= 0 || H <= 0) return std::nullopt;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(W) * H * 3);
    const BgraView view{src};
    const double sx = static_cast<double>(src.width) / W, sy = static_cast<double>(src.height) / H;
    for (int y = 0; y < H; ++y) {
        const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, src.height - 1.0);
        const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, src.height - 1);
        const double wy = fy - y0;
        for (int x = 0; x < W; ++x) {
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, src.width - 1.0);
            const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, src.width - 1);
            const double wx = fx - x0;
            std::uint8_t a[3], b[3], c[3], d[3];
            view.at(x0, y0, a), view.at(x1, y0, b), view.at(x0, y1, c), view.at(x1, y1, d);
            std::uint8_t* out = &bgr[(static_cast<std::size_t>(y) * W + x) * 3];
            for (int k = 0; k < 3; ++k) {
                const double top = a[k] + (b[k] - a[k]) * wx, bottom = c[k] + (d[k] - c[k]) * wx;
                out[k] = static_cast<std::uint8_t>(std::lround(top + (bottom - top) * wy));
            }
        }
    }
    tjhandle tj = tjInitCompress();
    if (!tj) return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, bgr.data(), W, W * 3, H, TJPF_BGR, &jpeg, &size, TJSAMP_420,
                               SnapshotUploader::kJpegQuality, TJFLAG_FASTDCT);
    std::optional<std::string> out;
    if (rc == 0 && jpeg) out.emplace(reinterpret_cast<const char*>(jpeg), size);
    if (jpeg) tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

std::string describe(const ZorvAPIError& e) {
    std::ostringstream os;
    os << e;
    return os.str();
}

}  // namespace

std::optional<std::string> SnapshotUploader::jpegOfFrame(const PixelBuffer& frame) {
    if (frame.width <= 0) return std::nullopt;
    const double scale = static_cast<double>(kSnapshotWidth) / frame.width;
    const long height = std::lround(frame.height * scale);
    if (height <= 0 || height > 16 * kSnapshotWidth) return std::nullopt;
    return scaleAndEncode(frame, kSnapshotWidth, static_cast<int>(height));
}

std::optional<std::string> SnapshotUploader::jpegOfImage(const PixelBuffer& image) {
    if (image.width <= 0 || image.height <= 0) return std::nullopt;
    const double s = std::min(static_cast<double>(kSnapshotWidth) / image.width, 1.0);
    const int W = static_cast<int>(image.width * s), H = static_cast<int>(image.height * s);
    return scaleAndEncode(image, W, H);
}

std::shared_ptr<SnapshotUploader> SnapshotUploader::create(Executor executor, std::shared_ptr<Clock> clock,
                                                           std::shared_ptr<ZorvAPIClient> api,
                                                           std::string deviceId, Duration interval,
                                                           Callbacks callbacks,
                                                           DisplayImageProvider displayImage,
                                                           std::shared_ptr<DesktopCallLane> lane) {
    return std::shared_ptr<SnapshotUploader>(
        new SnapshotUploader(std::move(executor), std::move(clock), std::move(api), std::move(deviceId),
                             interval, std::move(callbacks), std::move(displayImage), std::move(lane)));
}

SnapshotUploader::SnapshotUploader(Executor executor, std::shared_ptr<Clock> clock,
                                   std::shared_ptr<ZorvAPIClient> api, std::string deviceId,
                                   Duration interval, Callbacks callbacks, DisplayImageProvider displayImage,
                                   std::shared_ptr<DesktopCallLane> lane)
    : executor_(std::move(executor)),
      clock_(std::move(clock)),
      api_(std::move(api)),
      deviceId_(std::move(deviceId)),
      interval_(interval),
      callbacks_(std::move(callbacks)),
      displayImage_(std::move(displayImage)),
      lane_(std::move(lane)) {}

SnapshotUploader::~SnapshotUploader() { timer_.cancel(); }

void SnapshotUploader::start() {
    std::weak_ptr<SnapshotUploader> weak = weak_from_this();
    timer_.start(
        executor_,
        [weak](CancelToken token) -> Task<void> {
            auto spawnTick = [&weak] {
                auto self = weak.lock();
                if (!self) return false;
                // Ticks hold the uploader only while they run: a dropped uploader ends them.
                spawnDetached(self->executor_,
                              [](std::weak_ptr<SnapshotUploader> w) -> Task<void> {
                                  if (auto s = w.lock()) co_await s->tick();
                              }(weak),
                              "snapshot tick");
                return true;
            };
            if (!spawnTick()) co_return;
            for (;;) {
                auto self = weak.lock();
                if (!self) co_return;
                auto clock = self->clock_;
                const Duration interval = self->interval_;
                self.reset();
                if (!co_await clock->sleep(interval, token)) co_return;
                if (!spawnTick()) co_return;
            }
        },
        "snapshot timer");
}

void SnapshotUploader::stop() { timer_.cancel(); }

void SnapshotUploader::setLastPixelBuffer(std::shared_ptr<const PixelBuffer> frame) {
    std::lock_guard l(lock_);
    lastPixelBuffer_ = std::move(frame);
}

std::optional<std::string> SnapshotUploader::makeJpeg(const std::shared_ptr<const PixelBuffer>& frame,
                                                      const DisplayImageProvider& displayImage) {
    if (frame) return jpegOfFrame(*frame);
    if (!displayImage) return std::nullopt;
    auto image = displayImage();
    if (!image) return std::nullopt;
    return jpegOfImage(*image);
}

Task<void> SnapshotUploader::tick() {
    auto self = shared_from_this();
    std::shared_ptr<const PixelBuffer> frame;
    {
        std::lock_guard l(lock_);
        frame = lastPixelBuffer_;
    }
    std::optional<std::string> jpeg;
    if (lane_) {
        auto make = [frame, displayImage = displayImage_] { return makeJpeg(frame, displayImage); };
        auto made = co_await runOnLane(*lane_, make);
        if (made) jpeg = std::move(*made);
    } else {
        jpeg = makeJpeg(frame, displayImage_);
    }
    if (!jpeg) co_return;
    auto result = co_await api_->uploadSnapshot(deviceId_, *jpeg);
    if (result) {
        log_.info("snapshot uploaded ({} B)", pub(jpeg->size()));
        if (callbacks_.onUploaded) callbacks_.onUploaded();
        co_return;
    }
    const ZorvAPIError& error = result.error();
    if (error.kind == ZorvAPIError::Kind::unauthorised) {
        const bool refreshed = callbacks_.refreshAccessToken ? co_await callbacks_.refreshAccessToken() : false;
        if (!refreshed) {
            log_.error("snapshot upload failed: unauthorised (session not refreshable)");
            co_await reportUnrecoverableAuthFailure();
            co_return;
        }
        auto retry = co_await api_->uploadSnapshot(deviceId_, *jpeg);
        if (retry) {
            log_.info("snapshot uploaded after token refresh ({} B)", pub(jpeg->size()));
            if (callbacks_.onUploaded) callbacks_.onUploaded();
        } else if (retry.error().kind == ZorvAPIError::Kind::unauthorised) {
            log_.error("snapshot upload retry failed: unauthorised after refresh");
            co_await reportUnrecoverableAuthFailure();
        } else {
            log_.error("snapshot upload retry failed: {}", pub(describe(retry.error())));
        }
        co_return;
    }
    if (error.isBadStatus(403) && error.bodyContains("device_not_trusted")) {
        co_await recoverTrust();
        co_return;
    }
    log_.error("snapshot upload failed: {}", pub(describe(error)));
}

Task<void> SnapshotUploader::reportUnrecoverableAuthFailure() {
    {
        std::lock_guard l(lock_);
        if (didReportUnrecoverableAuthFailure_) co_return;
        didReportUnrecoverableAuthFailure_ = true;
    }
    timer_.cancel();
    if (callbacks_.onUnrecoverableAuthFailure) co_await callbacks_.onUnrecoverableAuthFailure();
}

Task<void> SnapshotUploader::recoverTrust() {
    {
        std::lock_guard l(lock_);
        if (didAttemptTrustRecovery_) {
            timer_.cancel();
            co_return;
        }
        didAttemptTrustRecovery_ = true;
    }
    log_.error("snapshot upload failed: device_not_trusted — re-establishing host trust");
    if (!callbacks_.onDeviceNotTrusted) {
        log_.error("host trust re-establishment failed after device_not_trusted — stopping uploader to avoid 403 loop");
    } else if (co_await callbacks_.onDeviceNotTrusted()) {
        log_.info("host trust re-established after device_not_trusted; retiring stale uploader");
    } else {
        log_.error("host trust re-establishment failed after device_not_trusted — stopping uploader to avoid 403 loop");
    }
    timer_.cancel();
}

}  // namespace zorv
