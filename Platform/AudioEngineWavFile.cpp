// Recorded audio as an input: a 16-bit PCM WAV file handed to the tap buffer by buffer, as fast as
// the tap takes it.

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "Platform/AudioEngine.hpp"

namespace zorv {

namespace {

constexpr std::size_t kMaxWavBytes = 64u << 20;  // a spoken phrase is far smaller

std::uint32_t le32(const char* p) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}
std::uint16_t le16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}

// The file's format and samples; zero channels when it is not a readable 16-bit PCM WAV file.
AudioPCMBuffer readWav(const std::string& path) {
    AudioPCMBuffer out;
    std::ifstream in(path, std::ios::binary);
    if (!in) return out;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    if (size < 12 || size > kMaxWavBytes) return out;
    std::string bytes(size, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return out;
    AudioFormat format;
    bool pcm16 = false;
    for (std::size_t at = 12; at + 8 <= size;) {
        const std::uint32_t length = le32(&bytes[at + 4]);
        const std::size_t body = at + 8;
        if (length > size - body) return AudioPCMBuffer{};
        if (bytes.compare(at, 4, "fmt ") == 0 && length >= 16) {
            pcm16 = le16(&bytes[body]) == 1 && le16(&bytes[body + 14]) == 16;
            format = AudioFormat{static_cast<double>(le32(&bytes[body + 4])), le16(&bytes[body + 2])};
        } else if (bytes.compare(at, 4, "data") == 0) {
            if (!pcm16 || format.channels == 0 || format.sampleRate <= 0) return AudioPCMBuffer{};
            out.format = format;
            out.samples.resize(length / 2);
            for (std::size_t i = 0; i < out.samples.size(); ++i)
                out.samples[i] = static_cast<std::int16_t>(le16(&bytes[body + 2 * i])) / 32768.0f;
            return out;
        }
        at = body + length + (length & 1);
    }
    return AudioPCMBuffer{};
}

class WavFileEngine final : public WavFileAudioEngine {
public:
    explicit WavFileEngine(std::string path) : file_(readWav(path)) {}
    ~WavFileEngine() override { stop(); }

    AudioFormat inputFormat() override { return file_.format; }
    void installTap(std::uint32_t bufferFrames, AudioFormat, Tap tap, SourceLost) override {
        bufferFrames_ = bufferFrames;
        tap_ = std::move(tap);
    }
    void removeTap() override { tap_ = nullptr; }
    void prepare() override {}
    Result<void, std::string> start() override {
        if (file_.format.channels == 0) return fail(std::string("The audio file could not be read."));
        if (running_) return {};
        running_ = true;
        player_ = std::thread([this] { play(); });
        return {};
    }
    void stop() override {
        running_ = false;
        if (player_.joinable()) player_.join();
    }
    bool isRunning() const override { return running_; }
    bool finishedReading() const override { return finished_; }

private:
    void play() {
        const std::size_t step = std::max<std::size_t>(bufferFrames_, 1) * file_.format.channels;
        for (std::size_t at = 0; at < file_.samples.size() && running_; at += step) {
            AudioPCMBuffer piece;
            piece.format = file_.format;
            const auto end = std::min(file_.samples.size(), at + step);
            piece.samples.assign(file_.samples.begin() + static_cast<std::ptrdiff_t>(at),
                                 file_.samples.begin() + static_cast<std::ptrdiff_t>(end));
            if (tap_) tap_(piece);
        }
        finished_ = true;
    }

    const AudioPCMBuffer file_;
    std::uint32_t bufferFrames_ = 1024;
    Tap tap_;
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
    std::thread player_;
};

}  // namespace

std::unique_ptr<WavFileAudioEngine> makeWavFileAudioEngine(std::string path) {
    return std::make_unique<WavFileEngine>(std::move(path));
}

}  // namespace zorv
