#pragma once
// DisplayImageCaptureSession: the fallback capture of an existing display by still images. At a low
// fixed rate (at most 15 per second) it takes a full-size image of the display, fits it into a frame
// of the requested size (aspect kept, centred, black borders) and hands it on like the stream
// capture does. An image that comes back (almost) all black is replaced by a synthetic frame with a
// moving bar, so the client keeps seeing frames change.
//
// Owned by one StreamingPipeline. start() and stop() run on the owner's executor; start() delivers
// the first frame before it returns, later frames come from the session's own thread. After stop()
// returns no frame is delivered.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Logger.hpp"
#include "Zorv_Host/Media/FramePool.hpp"
#include "Zorv_Host/Media/ScreenSource.hpp"

namespace zorv {

class DisplayImageCaptureSession {
public:
    struct Config {
        DisplayId displayID = 0;
        int pixelWidth = 0;
        int pixelHeight = 0;
        int frameRate = 15;
    };

    struct CaptureError {
        enum class Kind { displayImageUnavailable, pixelBufferCreateFailed, alreadyRunning };
        Kind kind = Kind::displayImageUnavailable;
        DisplayId displayID = 0;
        std::string description() const;
        bool operator==(const CaptureError&) const = default;
    };

    using FrameCallback = std::function<void(const ScreenSample&)>;

    explicit DisplayImageCaptureSession(std::shared_ptr<ScreenSource> source);
    ~DisplayImageCaptureSession();
    DisplayImageCaptureSession(const DisplayImageCaptureSession&) = delete;
    DisplayImageCaptureSession& operator=(const DisplayImageCaptureSession&) = delete;

    Result<void, CaptureError> start(Config config, FrameCallback onFrame);
    void stop();

    // One frame of the display at the given size and time.
    Result<std::shared_ptr<const rtc::PixelBuffer>, CaptureError> makeFrame(DisplayId id, int width, int height, double pts);

    static int clampedFrameRate(int requested);
    // At most two of up to 24 x 24 evenly spread samples brighter than 16 in any colour.
    static bool isEffectivelyBlack(const rtc::PixelBuffer& bgra);
    // The replacement frame: dark background, two bands, a centre square and a bar moving 120 px/s.
    static void drawFallbackFrame(rtc::PixelBuffer& bgra, double pts);
    long blackFallbackFrameCount() const;

private:
    void loop(Config config, int fps);

    Logger log_{"com.zorv.remote.host", "display-image-capture"};
    std::shared_ptr<ScreenSource> source_;
    FramePool pool_;
    mutable std::mutex lock_;
    std::thread thread_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    FrameCallback onFrame_;
    long blackFallbackFrameCount_ = 0;
};

}  // namespace zorv
