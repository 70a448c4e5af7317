#pragma once
// System audio capture: the stand-in for the capture session's audio sample buffers.
// The PulseAudio backend records the default output's monitor source (what the machine plays).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

// One buffer of PCM audio as the capture hands it over: the stream description and either one
// interleaved buffer or one buffer per channel.
struct AudioSampleBuffer {
    static constexpr std::uint32_t kFormatIsFloat = 1;
    static constexpr std::uint32_t kFormatIsSignedInteger = 4;

    double sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t formatFlags = 0;
    std::vector<std::string_view> buffers;  // bytes, native (little) endian samples
};

class SystemAudioSource {
public:
    using Sink = std::function<void(const AudioSampleBuffer&)>;
    virtual ~SystemAudioSource() = default;
    // Starts delivering buffers to the sink on the source's own thread; false when it cannot start.
    virtual bool start(Sink sink) = 0;
    // Stops and joins the delivering thread; no sink call follows.
    virtual void stop() = 0;
};

// Records "<default sink>.monitor" as 48 kHz stereo float in buffers of framesPerBuffer frames.
// server is a PulseAudio server string, empty for the default.
std::unique_ptr<SystemAudioSource> makePulseAudioMonitorSource(std::string server = "", std::uint32_t framesPerBuffer = 1024);

}  // namespace zorv
