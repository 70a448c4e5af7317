#include <atomic>
#include <thread>

#include <pulse/error.h>
#include <pulse/simple.h>

#include "Platform/AudioCapture.hpp"
#include "Platform/Logger.hpp"

namespace zorv {

namespace {

class PulseMonitorSource final : public SystemAudioSource {
public:
    PulseMonitorSource(std::string server, std::uint32_t frames) : server_(std::move(server)), frames_(frames) {}
    ~PulseMonitorSource() override { stop(); }

    bool start(Sink sink) override {
        stop();
        static const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        int error = 0;
        pa_simple* s = pa_simple_new(server_.empty() ? nullptr : server_.c_str(), "Zorv", PA_STREAM_RECORD,
                                     "@DEFAULT_MONITOR@", "system audio", &spec, nullptr, nullptr, &error);
        if (!s) {
            // No sound server is an ordinary state of a server or a headless session: a warning said
            // once per process (sessions then stream without audio), then only in debug output.
            static std::atomic<bool> said{false};
            log_.log(said.exchange(true) ? LogLevel::debug : LogLevel::notice,
                     "cannot record system audio: {}; sessions stream without it", pub(pa_strerror(error)));
            return false;
        }
        running_ = true;
        thread_ = std::thread([this, s, sink = std::move(sink)] {
            std::string bytes(static_cast<std::size_t>(frames_) * 2 * sizeof(float), '\0');
            while (running_) {
                int err = 0;
                if (pa_simple_read(s, bytes.data(), bytes.size(), &err) < 0) {
                    log_.error("system audio read failed: {}", pub(pa_strerror(err)));
                    break;
                }
                AudioSampleBuffer buffer;
                buffer.sampleRate = 48000;
                buffer.channels = 2;
                buffer.formatFlags = AudioSampleBuffer::kFormatIsFloat;
                buffer.buffers = {std::string_view(bytes)};
                if (running_) sink(buffer);
            }
            pa_simple_free(s);
        });
        return true;
    }

    void stop() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    Logger log_{"com.zorv.remote.host", "capture"};
    std::string server_;
    std::uint32_t frames_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<SystemAudioSource> makePulseAudioMonitorSource(std::string server, std::uint32_t framesPerBuffer) {
    return std::make_unique<PulseMonitorSource>(std::move(server), framesPerBuffer);
}

}  // namespace zorv
