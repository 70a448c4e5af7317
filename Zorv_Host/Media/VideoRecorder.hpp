#pragma once
// VideoRecorder: writes one session's video frames to an HEVC MPEG-4 file. Modelled on a writer
// with a status: created (unknown) → writing (startWriting) → completed (finishWriting) or failed;
// cancelWriting abandons the file. The pipeline feeds it in real time: while the encoder is busy
// with a frame, or has used its share of the machine's time, isReadyForMoreMediaData() is false
// and the frame is left out of the recording, never queued and never held back from the stream.
//
// Frames are NV12, the live stream's own (taken by reference, never copied); the first one
// appended sets the recording's size. Owned by StreamingPipeline; called under the pipeline's
// lock from the capture thread and the owner's executor, one call at a time. No GStreamer in this
// header.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Result.hpp"
#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv {

class VideoRecorder {
public:
    enum class Status : long { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

    struct Settings {
        std::filesystem::path file;
        int width = 0;   // the capture's size; its NV12 frames have it rounded down to even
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
    // Hands an NV12 frame to the encoder by reference; false with errorText when it cannot take it.
    virtual bool append(std::shared_ptr<const rtc::PixelBuffer> frame, double presentationSeconds) = 0;
    virtual std::string errorText() const = 0;
    // Ends the stream and waits until the file is complete; a recording that took no frame
    // removes its file (it would hold nothing a player opens) and ends failed.
    virtual void finishWriting() = 0;
    // Abandons the recording and removes its file.
    virtual void cancelWriting() = 0;
};

using VideoRecorderFactory = std::function<Result<std::unique_ptr<VideoRecorder>, std::string>(const VideoRecorder::Settings&)>;

struct HevcRecorderOptions {
    // The encoder elements tried in order; the first this machine can open records. VA-API
    // (hardware) where a device offers HEVC, else x265.
    std::vector<std::string> encoders = {"vah265enc", "vaapih265enc", "x265enc"};
    // The share of one core's time the encoder may be busy (EncoderDutyCycle). At 1080p x265
    // takes about three times a frame interval for one frame on one core here, so it records a
    // few frames a second, for about a fifth of one core; a hardware encoder records them all.
    double encoderShare = 0.2;
};

// HEVC through GStreamer into mp4mux. Fails when no encoder or muxer is available.
VideoRecorderFactory makeHevcMp4RecorderFactory(HevcRecorderOptions options = {});

}  // namespace zorv
