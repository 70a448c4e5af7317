#pragma once
// AudioEngine: the stand-in for the platform audio engine's input node. The owner reads the input's
// format, installs one tap that receives captured buffers in that format, starts and stops capture.
//
// Backends: the default PulseAudio source (the microphone; a machine without one reports a format
// of zero channels), and a 16-bit PCM WAV file played into the tap as fast as it is read (for tests
// and for feeding recorded speech). Methods are called on the owner's executor; the tap and the
// source-lost handler run on the engine's audio thread. stop() joins that thread: no tap call
// follows it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Result.hpp"

namespace zorv {

struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

// Interleaved float samples, frames × channels of them.
struct AudioPCMBuffer {
    AudioFormat format;
    std::vector<float> samples;
    std::size_t frames() const { return format.channels ? samples.size() / format.channels : 0; }
};

class AudioEngine {
public:
    using Tap = std::function<void(const AudioPCMBuffer&)>;
    // The source went away while capturing (device removed, server gone), with a description.
    using SourceLost = std::function<void(const std::string&)>;

    virtual ~AudioEngine() = default;
    // The input's own format; zero channels when there is no input.
    virtual AudioFormat inputFormat() = 0;
    // One tap at a time; a second replaces the first.
    virtual void installTap(std::uint32_t bufferFrames, AudioFormat format, Tap tap, SourceLost lost) = 0;
    virtual void removeTap() = 0;
    virtual void prepare() = 0;
    // Starts capturing into the tap; the error is a description to show.
    virtual Result<void, std::string> start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// server: a PulseAudio server string, empty for the default.
std::unique_ptr<AudioEngine> makePulseAudioInputEngine(std::string server = "");

class WavFileAudioEngine : public AudioEngine {
public:
    // True once every sample of the file has gone to the tap.
    virtual bool finishedReading() const = 0;
};
// A 16-bit PCM WAV file; a file that cannot be read has no input (zero channels).
std::unique_ptr<WavFileAudioEngine> makeWavFileAudioEngine(std::string path);

}  // namespace zorv
