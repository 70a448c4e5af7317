#pragma once
// AudioForwarder: sends the host's system audio to the client as audioFrame control messages
// (interleaved signed 16-bit little-endian PCM in base64) instead of on a WebRTC audio track.
//
// One per session, created by the host session core when audio forwarding is on; ingest() is called
// on the capture's audio thread, one buffer at a time. The send callback runs on that thread.
// framesForwarded() and hostProcessingLatencyMs() may be read from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AudioCapture.hpp"
#include "Platform/Logger.hpp"

namespace zorv {

struct ControlMessage;

class AudioForwarder {
public:
    // The converted content of one buffer.
    struct Pcm16 {
        std::int64_t sampleRate = 0;
        std::int64_t channels = 0;
        std::int64_t frames = 0;
        bool nonInterleaved = false;
        bool isFloat = false;
        std::string littleEndianBytes;
    };

    using Send = std::function<void(const ControlMessage&)>;
    explicit AudioForwarder(Send send);

    void ingest(const AudioSampleBuffer& buffer);

    std::int64_t framesForwarded() const;
    double hostProcessingLatencyMs() const;

    // Converts one buffer; nothing when the buffer cannot be used (no rate, no channels, unknown
    // sample format, no data). scratch is reused between calls.
    static std::optional<Pcm16> convert(const AudioSampleBuffer& buffer, std::vector<std::int16_t>& scratch,
                                        const Logger* log = nullptr);
    static std::int16_t floatSampleToInt16(float x);

private:
    Logger log_{"com.zorv.remote.host", "audio-forwarder"};
    Send send_;
    std::vector<std::int16_t> int16Scratch_;
    mutable std::mutex logLock_;
    std::int64_t framesForwarded_ = 0;
    mutable std::mutex latencyLock_;
    double hostProcessingLatencyMs_ = 0;
};

}  // namespace zorv
