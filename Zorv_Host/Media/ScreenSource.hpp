#pragma once
// ScreenSource: the window-system side of screen capture. It lists the displays that can be
// captured, grabs frames of one display at a requested size, and takes full-size still images.
// The capture sessions (ScreenCaptureSession, DisplayImageCaptureSession) hold the policy; a
// source only talks to the window system.
//
// Backends: X11 (XShm + XDamage over XRandR monitors, ScreenSourceX11.cpp) and a synthetic one
// that paints a known test pattern (ScreenSourceSynthetic.cpp) for headless runs and tests.
// makeScreenSource() picks one once. Every method may be called from any thread; a ScreenStream
// belongs to the one thread that grabs from it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/InputEvents.hpp"
#include "Platform/Result.hpp"
#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv {

// Seconds on the host's monotonic clock: the presentation time of captured frames.
inline double hostClockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the stream reports about a grab, numbered as the capture logs count them.
enum class ScreenFrameStatus : int { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

// One grab of a stream. A frame whose screen did not change since the last grab is idle and carries
// no image: nothing is copied, converted or encoded for a still screen.
struct ScreenSample {
    std::optional<int> status;  // missing when the backend reports none
    std::shared_ptr<const rtc::PixelBuffer> image;
    double presentationSeconds = 0;  // host monotonic clock
};

// The two ways the displays can be listed; a backend may answer them alike.
enum class ContentQuery { excludingDesktopWindows, current };

struct StreamConfig {
    DisplayId displayID = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool preservesAspectRatio = true;
    bool showsCursor = false;
};

class ScreenStream {
public:
    virtual ~ScreenStream() = default;
    // The display's current picture: complete with a BGRA image of the configured size when the
    // display changed since the last grab (the first grab always does), idle without one otherwise.
    virtual ScreenSample grab() = 0;
    // Leaves the given windows out of the picture; false when the window system cannot do that.
    virtual bool setExcludedWindows(const std::vector<std::uint32_t>& windowIDs) = 0;
    // Ends the stream from any thread: a grab waiting on a window system that stopped answering
    // returns at once, and this and every later grab give `stopped`. Freeing the stream then waits
    // for nothing.
    virtual void interrupt() {}
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The displays that can be captured, or the window system's error text.
    virtual Result<std::vector<DisplayId>, std::string> shareableDisplays(ContentQuery query) = 0;
    // The windows the capture can leave out (empty where the window system cannot exclude windows).
    virtual std::vector<std::uint32_t> excludableWindows(ContentQuery query) = 0;
    // The displays the window system has online, in its order.
    virtual std::vector<DisplayId> onlineDisplayIDs() = 0;
    // The display's size in pixels, or nothing when it is not known.
    virtual std::optional<ScreenRect> pixelBounds(DisplayId id) = 0;
    virtual Result<std::unique_ptr<ScreenStream>, std::string> openStream(const StreamConfig& config) = 0;
    // A full-size still of the display, or nothing when it cannot be read.
    virtual std::shared_ptr<const rtc::PixelBuffer> displayImage(DisplayId id) = 0;
    // Makes a display of another window-system connection (a private virtual display) capturable
    // under the given id; detachDisplay forgets it.
    virtual void attachDisplay(DisplayId id, const std::string& connection) = 0;
    virtual void detachDisplay(DisplayId id) = 0;
};

// The synthetic source: displays of fixed sizes painted with a test pattern that moves with every
// changed frame. Tests script it.
class SyntheticScreenSource : public ScreenSource {
public:
    struct Display {
        DisplayId id = 0;
        int width = 0;
        int height = 0;
    };
    // Pattern byte of pixel (x, y) of frame number n: B = x + n, G = y, R = x ^ y (each mod 256).
    static void paintPattern(rtc::PixelBuffer& bgra, int frameNumber);

    virtual void addDisplay(Display display) = 0;
    virtual void removeDisplay(DisplayId id) = 0;
    // While still, grabs report idle frames; each call to changeFrame() makes the next grab complete.
    virtual void setStill(bool still) = 0;
    // The next n content queries of that kind fail with the given text.
    virtual void failQueries(ContentQuery query, int n, std::string error) = 0;
    // Lists hidden displays only from the given query (a display ScreenCaptureKit sees only in one way).
    virtual void listOnlyIn(DisplayId id, ContentQuery query) = 0;
    // Makes windows excludable (the X11 backend has none).
    virtual void setExcludableWindows(std::vector<std::uint32_t> ids) = 0;
    virtual void setDisplayImageBlack(bool black) = 0;
    virtual int grabs() const = 0;
};

std::shared_ptr<SyntheticScreenSource> makeSyntheticScreenSource(std::vector<SyntheticScreenSource::Display> displays);

// Connects to the given X display ("" means $DISPLAY); nothing when no X server with MIT-SHM answers.
std::shared_ptr<ScreenSource> makeX11ScreenSource(const std::string& displayName = "");

// The X11 source when an X server answers, else a synthetic source with one 1920x1080 display.
std::shared_ptr<ScreenSource> makeScreenSource(const std::string& displayName = "");

}  // namespace zorv
