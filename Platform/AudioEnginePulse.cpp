// The microphone through PulseAudio: the default source's own format, captured as float samples by
// a reading thread.

#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/simple.h>

#include <atomic>
#include <thread>

#include "Platform/AudioEngine.hpp"

namespace zorv {

namespace {

// The default source's sample rate and channel count; zero channels when there is no server or no
// source.
AudioFormat defaultPulseSourceFormat(const std::string& server) {
    AudioFormat format;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return format;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Zorv");
    bool ready = false;
    if (context && pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                      nullptr) >= 0) {
        for (;;) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
        }
    }
    if (ready) {
        struct Answer {
            AudioFormat format;
            bool done = false;
        } answer;
        auto* op = pa_context_get_source_info_by_name(
            context, "@DEFAULT_SOURCE@",
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                auto* a = static_cast<Answer*>(user);
                if (eol != 0 || !info) {
                    a->done = true;
                    return;
                }
                a->format = AudioFormat{static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
            },
            &answer);
        while (op && !answer.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
        if (op) pa_operation_unref(op);
        format = answer.format;
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return format;
}

class PulseAudioInputEngine final : public AudioEngine {
public:
    explicit PulseAudioInputEngine(std::string server) : server_(std::move(server)) {}
    ~PulseAudioInputEngine() override { stop(); }

    AudioFormat inputFormat() override { return defaultPulseSourceFormat(server_); }
    void installTap(std::uint32_t bufferFrames, AudioFormat format, Tap tap, SourceLost lost) override {
        bufferFrames_ = bufferFrames;
        format_ = format;
        tap_ = std::move(tap);
        lost_ = std::move(lost);
    }
    void removeTap() override {
        tap_ = nullptr;
        lost_ = nullptr;
    }
    void prepare() override {}
    Result<void, std::string> start() override {
        if (running_) return {};
        if (format_.channels == 0 || format_.sampleRate <= 0 || bufferFrames_ == 0)
            return fail(std::string("The audio input has no usable format."));
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format_.sampleRate),
                            static_cast<std::uint8_t>(format_.channels)};
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = bufferFrames_ * format_.channels * static_cast<std::uint32_t>(sizeof(float));
        int error = 0;
        stream_ = pa_simple_new(server_.empty() ? nullptr : server_.c_str(), "Zorv", PA_STREAM_RECORD, nullptr,
                                "dictation", &spec, nullptr, &attr, &error);
        if (!stream_) return fail(std::string(pa_strerror(error)));
        running_ = true;
        reader_ = std::thread([this] { read(); });
        return {};
    }
    void stop() override {
        if (!running_ && !reader_.joinable()) return;
        running_ = false;
        if (reader_.joinable()) reader_.join();
        if (stream_) pa_simple_free(stream_);
        stream_ = nullptr;
    }
    bool isRunning() const override { return running_; }

private:
    void read() {
        AudioPCMBuffer buffer;
        buffer.format = format_;
        buffer.samples.resize(static_cast<std::size_t>(bufferFrames_) * format_.channels);
        while (running_) {
            int error = 0;
            if (pa_simple_read(stream_, buffer.samples.data(), buffer.samples.size() * sizeof(float), &error) < 0) {
                if (lost_) lost_(pa_strerror(error));
                return;
            }
            if (running_ && tap_) tap_(buffer);
        }
    }

    const std::string server_;
    std::uint32_t bufferFrames_ = 0;
    AudioFormat format_;
    Tap tap_;
    SourceLost lost_;
    pa_simple* stream_ = nullptr;
    std::atomic<bool> running_{false};
    std::thread reader_;
};

}  // namespace

std::unique_ptr<AudioEngine> makePulseAudioInputEngine(std::string server) {
    return std::make_unique<PulseAudioInputEngine>(std::move(server));
}

}  // namespace zorv
