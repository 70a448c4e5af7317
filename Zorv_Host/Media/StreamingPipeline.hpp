#pragma once
// StreamingPipeline: one capture run of the host's screen for one remote session. It picks the
// source (an existing display by stream capture, the same display by still images, or a virtual
// display of the client's size made for the run), records every captured frame to the session's
// HEVC file, hands every frame to a replaceable secondary sink (the session core forwards it to
// the WebRTC publisher) and captured system audio to a replaceable audio sink, and on a virtual
// display drives the privacy curtain.
//
// Created by the host session core for each capture attempt, through create(); started once,
// stopped at teardown. start(), stop(), waitForVideoFrames() and setPrivacyCurtainEnabled() run
// on the owner's executor (the host's main executor). Frames arrive on the capture thread, audio
// on the audio thread; sinks are called outside the pipeline's lock, so a sink may call back in.
// After stop() the sinks are gone and the recording is complete; outputURL() still names it.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CancelToken.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Logger.hpp"
#include "Zorv_Host/Media/DisplayImageCaptureSession.hpp"
#include "Zorv_Host/Media/NV12Converter.hpp"
#include "Zorv_Host/Media/ScreenCaptureSession.hpp"
#include "Zorv_Host/Media/VideoRecorder.hpp"
#include "Zorv_Host/Media/VirtualDisplayManager.hpp"

namespace zorv {

struct PipelineError {
    enum class Kind { alreadyRunning, virtualDisplay, capture, displayImage, recording };
    Kind kind = Kind::alreadyRunning;
    std::string message;  // the underlying failure's description
    std::string description() const { return kind == Kind::alreadyRunning ? "Pipeline is already running" : message; }
};

class StreamingPipeline : public std::enable_shared_from_this<StreamingPipeline> {
public:
    struct Request {
        struct Target {
            enum class Kind { existing, displayImage, virtualDisplay };
            Kind kind = Kind::virtualDisplay;
            DisplayId displayID = 0;  // existing and displayImage
            static Target existing(DisplayId id) { return {Kind::existing, id}; }
            static Target displayImage(DisplayId id) { return {Kind::displayImage, id}; }
            static Target virtualDisplay() { return {Kind::virtualDisplay, 0}; }
            bool operator==(const Target& o) const { return kind == o.kind && (kind == Kind::virtualDisplay || displayID == o.displayID); }
        };
        std::string sessionId;
        int width = 0;   // points
        int height = 0;  // points
        double scale = 1;
        int frameRate = 60;
        bool mirrorBuiltIn = false;
        Target target;
        bool capturesAudio = true;
    };
    using Target = Request::Target;

    // What the pipeline is built from; tests hand in the synthetic source and fakes.
    struct Services {
        std::shared_ptr<Clock> clock;
        Executor executor;
        std::shared_ptr<ScreenSource> screens;
        std::shared_ptr<VirtualDisplayHost> virtualDisplays;
        // Empty: session recording is switched off (a machine that cannot encode it in real time).
        VideoRecorderFactory recorder;
        ScreenCaptureSession::AudioSourceFactory audio;
    };

    // Receives every captured frame (BGRA) and returns it as the live stream encodes it (NV12), or
    // null: the recording takes that frame rather than converting the capture a second time.
    using SecondarySink =
        std::function<std::shared_ptr<const rtc::PixelBuffer>(std::shared_ptr<const rtc::PixelBuffer>, double pts)>;
    // The capture stopped for good (its X server went away), with the error's text; called once,
    // on the capture thread.
    using CaptureLostHandler = std::function<void(const std::string& error)>;
    using AudioSink = std::function<void(const AudioSampleBuffer&)>;

    static std::shared_ptr<StreamingPipeline> create(std::filesystem::path recordingsDirectory, Services services);
    ~StreamingPipeline();

    Task<Result<void, PipelineError>> start(Request request);
    Task<void> stop();
    void setSecondarySink(SecondarySink sink);
    // A loss that came before the handler was set is reported to it at once.
    void setCaptureLostHandler(CaptureLostHandler handler);
    Task<bool> waitForVideoFrames(double timeoutSeconds, long minimumCount);
    Task<void> setPrivacyCurtainEnabled(bool enabled, std::string reason);
    void noteAudioForwarded();

    std::optional<std::filesystem::path> outputURL() const;
    long capturedFrameCount() const;
    long frameCount() const;
    std::optional<DisplayId> targetDisplayID() const;
    AudioSink audioSink() const;
    void setAudioSink(AudioSink sink);
    std::string sourceLabel() const;

    // The frame and audio paths (capture threads; tests feed them directly).
    void ingest(const ScreenSample& sample);
    void ingestAudio(const AudioSampleBuffer& buffer);

    // Capture size in pixels: scale clamped to 1…4, rounded, clamped to 320…8192 x 240…8192.
    static std::pair<int, int> requestedCapturePixels(int width, int height, double scale);
    // The recording's file name: the session id with anything but [A-Za-z0-9_-] replaced by '_'
    // (so a peer's id can never name a path outside the folder), then the time to the millisecond.
    static std::string recordingFileName(const std::string& sessionId, WallTime now);

    VirtualDisplayManager& displayManager() { return *displayManager_; }

private:
    StreamingPipeline(std::filesystem::path recordingsDirectory, Services services);
    void cleanupAfterFailedStart(Target target);
    // A waitForVideoFrames() in progress: woken (on its own executor) as soon as the frames it
    // waits for have arrived, rather than at its next check.
    struct FrameWaiter {
        Executor executor;
        long minimumCount = 0;
        CancelSource arrived;
    };

    Logger log_{"com.zorv.remote.host", "pipeline"};
    Services services_;
    std::unique_ptr<VirtualDisplayManager> displayManager_;
    std::unique_ptr<ScreenCaptureSession> capture_;
    std::unique_ptr<DisplayImageCaptureSession> displayImageCapture_;
    const std::filesystem::path recordingsDirectory_;

    mutable std::mutex lock_;
    std::unique_ptr<VideoRecorder> writer_;
    bool writingStarted_ = false;
    bool isRunning_ = false;
    bool starting_ = false;
    std::optional<std::filesystem::path> outputURL_;
    long capturedFrameCount_ = 0;
    std::vector<std::shared_ptr<FrameWaiter>> frameWaiters_;
    long frameCount_ = 0;
    long framesOfferedToRecording_ = 0;  // since writing started; those not taken were left out
    NV12Converter recordingConverter_;   // for frames the live stream did not convert (no sink)
    SecondarySink secondarySink_;
    CaptureLostHandler captureLostHandler_;
    std::optional<std::string> captureLost_;
    std::optional<std::pair<std::shared_ptr<const rtc::PixelBuffer>, double>> latestVideoFrame_;
    AudioSink audioSink_;
    std::optional<DisplayId> targetDisplayID_;
    std::optional<Target> target_;
    long audioSentToSink_ = 0;
    std::string sourceLabel_;
};

}  // namespace zorv
