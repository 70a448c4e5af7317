#pragma once
// VideoRecorder: writes one session's video frames to an HEVC MPEG-4 file. Modelled on a writer
// with a status: created (unknown) → writing (startWriting) → completed (finishWriting) or failed;
// cancelWriting abandons the file. The pipeline feeds it in real time: when the encoder is behind,
// isReadyForMoreMediaData() is false and the frame is left out of the recording, never queued.
//
// Owned by StreamingPipeline; called under the pipeline's lock from the capture thread and the
// owner's executor, one call at a time. No GStreamer in this header.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Result.hpp"
#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv {

class VideoRecorder {
public:
    enum class Status : long { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

    struct Settings {
        std::filesystem::path file;
        int width = 0;
        int height = 0;
        int frameRate = 60;
        int averageBitRate = 40'000'000;
        int maxKeyFrameInterval = 120;
    };

    virtual ~VideoRecorder() = default;
    virtual Status status() const = 0;
    // Starts the encoder and the file; false (status failed, errorText set) when it cannot.
    virtual bool startWriting() = 0;
    // The recording's timeline begins at this presentation time.
    virtual void startSession(double presentationSeconds) = 0;
    virtual bool isReadyForMoreMediaData() const = 0;
    // Appends a BGRA frame by reference (no copy); false with errorText when the writer failed.
    virtual bool append(std::shared_ptr<const rtc::PixelBuffer> frame, double presentationSeconds) = 0;
    virtual std::string errorText() const = 0;
    // Ends the stream and waits until the file is complete.
    virtual void finishWriting() = 0;
    virtual void cancelWriting() = 0;
};

using VideoRecorderFactory = std::function<Result<std::unique_ptr<VideoRecorder>, std::string>(const VideoRecorder::Settings&)>;

// x265 through GStreamer into mp4mux. Fails when the elements are missing.
VideoRecorderFactory makeHevcMp4RecorderFactory();

}  // namespace zorv
