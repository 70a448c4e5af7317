#pragma once
// SnapshotUploader: keeps a small JPEG of the host's screen on the backend so that the account's
// client apps can show what the host looks like. Every interval (15 s on the host) it turns the
// latest captured frame, or else an image of the main display, into a JPEG 640 pixels wide and
// uploads it.
//
// It also watches for two account failures that only show on such background calls: a 401 gets one
// token refresh and one retry per tick, and when that fails the host session core is told once
// (onUnrecoverableAuthFailure); a 403 "device_not_trusted" gets one trust recovery per uploader
// (onDeviceNotTrusted). Either ends the uploader's timer for good: the core makes a new uploader.
//
// Owned by the host session core (shared, because ticks run as detached tasks that hold it weakly).
// start(), stop() and the timer run on the executor given at creation; ticks run there too and are
// not serialised, so a slow upload may overlap the next tick. setLastPixelBuffer() may be called
// from any thread (the capture sink). The callbacks are awaited on the uploader's executor.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Clock.hpp"
#include "Platform/DesktopCallLane.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv {

class SnapshotUploader : public std::enable_shared_from_this<SnapshotUploader> {
public:
    using PixelBuffer = rtc::PixelBuffer;
    static constexpr int kSnapshotWidth = 640;
    static constexpr int kJpegQuality = 50;

    struct Callbacks {
        // Tries to get a fresh access token; true when it did.
        std::function<Task<bool>()> refreshAccessToken;
        // Told once when the account's authorisation cannot be renewed.
        std::function<Task<void>()> onUnrecoverableAuthFailure;
        // Asked once to re-establish the host's trust; true when it did.
        std::function<Task<bool>()> onDeviceNotTrusted;
        // Told after every upload the backend accepted: the account still authorises and trusts
        // the host.
        std::function<void()> onUploaded;
    };
    // An image of the main display (BGRA), called when no frame has been captured yet (on the lane
    // when there is one, else on the uploader's executor); nothing without one (no permission, no
    // display).
    using DisplayImageProvider = std::function<std::optional<PixelBuffer>()>;

    // lane: where the picture is taken and made a JPEG, so that a display that stops answering
    // holds up the snapshots only; a tick that finds the lane busy uploads nothing. None: on the
    // executor.
    static std::shared_ptr<SnapshotUploader> create(Executor executor, std::shared_ptr<Clock> clock,
                                                    std::shared_ptr<ZorvAPIClient> api, std::string deviceId,
                                                    Duration interval, Callbacks callbacks,
                                                    DisplayImageProvider displayImage,
                                                    std::shared_ptr<DesktopCallLane> lane = nullptr);
    ~SnapshotUploader();

    // (Re)starts the timer and runs one tick at once.
    void start();
    // Ends the timer; a tick already under way finishes.
    void stop();
    bool isRunning() const { return timer_.isRunning(); }

    void setLastPixelBuffer(std::shared_ptr<const PixelBuffer> frame);

    // One tick, awaited (the timer spawns these detached).
    Task<void> tick();

    // A frame scaled to 640 pixels wide (narrower frames are enlarged), as JPEG.
    static std::optional<std::string> jpegOfFrame(const PixelBuffer& frame);
    // A display image scaled down to at most 640 pixels wide (never enlarged), as JPEG.
    static std::optional<std::string> jpegOfImage(const PixelBuffer& image);

private:
    SnapshotUploader(Executor executor, std::shared_ptr<Clock> clock, std::shared_ptr<ZorvAPIClient> api,
                     std::string deviceId, Duration interval, Callbacks callbacks,
                     DisplayImageProvider displayImage, std::shared_ptr<DesktopCallLane> lane);

    static std::optional<std::string> makeJpeg(const std::shared_ptr<const PixelBuffer>& frame,
                                               const DisplayImageProvider& displayImage);
    Task<void> reportUnrecoverableAuthFailure();
    Task<void> recoverTrust();

    Logger log_{"com.zorv.remote.host", "snapshot"};
    Executor executor_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<ZorvAPIClient> api_;
    std::string deviceId_;
    Duration interval_;
    Callbacks callbacks_;
    DisplayImageProvider displayImage_;
    std::shared_ptr<DesktopCallLane> lane_;
    TaskHandle timer_;

    std::mutex lock_;
    std::shared_ptr<const PixelBuffer> lastPixelBuffer_;
    bool didReportUnrecoverableAuthFailure_ = false;
    bool didAttemptTrustRecovery_ = false;
};

}  // namespace zorv
