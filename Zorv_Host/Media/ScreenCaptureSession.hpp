#pragma once
// ScreenCaptureSession: captures one display for the streaming pipeline. It finds the display
// among the source's capturable displays (asking in two ways, retrying for about 5 s), grabs it
// at the requested size and rate on its own capture thread, keeps or drops each grab by its frame
// status, counts and logs what it sees, and hands frames (and, on request, system audio) to its
// owner's callbacks. capturableDisplayIDs() ranks the displays the host may fall back to.
//
// Owned by one StreamingPipeline. start(), stop() and updateExcludedWindowIDs() run on the owner's
// executor, one after the other. Frame callbacks run on the capture thread, audio callbacks on the
// audio source's thread, one sample at a time each. After stop() returns no callback runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AudioCapture.hpp"
#include "Platform/CancelToken.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Logger.hpp"
#include "Zorv_Host/Media/ScreenSource.hpp"

namespace zorv {

class ScreenCaptureSession {
public:
    struct Config {
        DisplayId displayID = 0;
        int pixelWidth = 0;
        int pixelHeight = 0;
        int frameRate = 60;
        bool preservesAspectRatio = true;
        bool capturesAudio = false;
    };

    struct CaptureError {
        enum class Kind { windowNotFound, alreadyRunning, displayNotFound, cancelled, contentQueryFailed, streamFailed };
        Kind kind = Kind::displayNotFound;
        std::set<std::uint32_t> windowIDs;  // windowNotFound: the ids that were missing
        std::string text;                   // contentQueryFailed, streamFailed: the window system's error
        std::string description() const;
        bool operator==(const CaptureError&) const = default;
    };

    using FrameCallback = std::function<void(const ScreenSample&)>;
    using AudioCallback = std::function<void(const AudioSampleBuffer&)>;
    using AudioSourceFactory = std::function<std::unique_ptr<SystemAudioSource>()>;
    // The stream stopped for good (its window-system connection went away): called once, on the
    // capture thread, which then grabs no more.
    using StopCallback = std::function<void(const std::string& error)>;

    ScreenCaptureSession(std::shared_ptr<ScreenSource> source, std::shared_ptr<Clock> clock, AudioSourceFactory audio = {});
    ~ScreenCaptureSession();
    ScreenCaptureSession(const ScreenCaptureSession&) = delete;
    ScreenCaptureSession& operator=(const ScreenCaptureSession&) = delete;

    Task<Result<void, CaptureError>> start(Config config, FrameCallback onFrame, AudioCallback onAudio, CancelToken cancel = {});
    // Stops the capture thread and the audio, then forgets the stream and the callbacks.
    void stop();
    // Set before start(); kept across runs.
    void setStopCallback(StopCallback onStopped) { onStopped_ = std::move(onStopped); }
    // Leaves these windows out of the running capture; the empty set restores the whole display.
    // Nothing happens before start or after stop, nor for the empty set while no window is left out
    // (no display is looked up: the display's window system may stand still).
    Task<Result<void, CaptureError>> updateExcludedWindowIDs(std::set<std::uint32_t> windowIDs, CancelToken cancel = {});

    // The displays to try, best first: the preferred one when capturable, capturable displays that
    // are online, the other capturable ones, the online ones, and last the preferred one when it was
    // not capturable. 0 is never listed.
    static std::vector<DisplayId> capturableDisplayIDs(ScreenSource& source, DisplayId preferred);
    static std::vector<DisplayId> rankDisplays(const std::vector<DisplayId>& candidates, const std::vector<DisplayId>& online,
                                               DisplayId preferred);

    // The sample paths (the capture and audio threads call them; tests feed them directly).
    // Returns whether the sample was passed on (its status allows it and it carries a picture).
    bool deliverScreenSample(const ScreenSample& sample);
    void deliverAudio(const AudioSampleBuffer& buffer);

    static std::string statusLabel(int key);
    bool isRunning() const { return running_.load(); }

    static constexpr int kFindDisplayAttempts = 20;
    static constexpr int kExclusionAttempts = 10;

private:
    struct ContentSources {
        std::vector<std::pair<std::string, std::vector<DisplayId>>> sources;
        std::optional<std::string> lastError;
    };
    ContentSources shareableContentSources(bool withLog);
    Task<Result<DisplayId, CaptureError>> findDisplay(DisplayId id, CancelToken cancel);
    void recordScreenBuffer(std::optional<int> status, bool hasImage, bool forwarded);
    void captureLoop(int frameRate);

    Logger log_{"com.zorv.remote.host", "capture"};
    std::shared_ptr<ScreenSource> source_;
    std::shared_ptr<Clock> clock_;
    AudioSourceFactory audioFactory_;

    // Written by start (before the threads run) and stop (after they ended) only.
    std::unique_ptr<ScreenStream> stream_;
    std::mutex streamMutex_;  // the capture thread grabs while a filter update may run
    std::unique_ptr<SystemAudioSource> audio_;
    FrameCallback onFrame_;
    AudioCallback onAudio_;
    StopCallback onStopped_;
    std::optional<DisplayId> displayID_;
    // Windows are left out of the stream now.
    bool windowsExcluded_ = false;
    std::atomic<bool> running_{false};

    std::thread thread_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    bool loopEnded_ = true;
    // How long stop() lets a grab in progress end on its own before it cuts the stream off.
    static constexpr std::chrono::milliseconds kGrabEndWait{250};

    std::mutex audioLogLock_;
    long audioBuffersSeen_ = 0;
    std::mutex screenLogLock_;
    long screenBuffersSeen_ = 0;
    long screenBuffersForwarded_ = 0;
    std::map<int, long> screenStatusCounts_;
};

}  // namespace zorv
