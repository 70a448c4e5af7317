// The espeak-ng speech engine: one synthesis thread that renders each utterance with the library's
// synchronous output and plays it through one PulseAudio playback stream.

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <espeak-ng/speak_lib.h>

#include "Platform/Logger.hpp"
#include "Platform/SpeechSynthesizer.hpp"

namespace zorv {

namespace {

const Logger& espeakLog() {
    static const Logger log("com.zorv.remote", "speech");
    return log;
}

// The library's state is process-wide: at most one engine may drive it.
std::atomic<bool> espeakEngineLive{false};

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Delivers end notifications to one synthesiser until it goes away.
struct EspeakEndSink {
    std::mutex mutex;
    SpeechSynthesizer::EndHandler handler;
    void deliver(SpeechSynthesizer::UtteranceId id, UtteranceEnd end) {
        std::lock_guard lock(mutex);
        if (handler) handler(id, end);
    }
};

class EspeakEngineImpl;

struct EspeakUtterance {
    SpeechSynthesizer::UtteranceId id = 0;
    std::uint64_t owner = 0;
    std::string text;
    std::optional<std::string> language;
    std::atomic<bool> cancelled{false};
    std::shared_ptr<EspeakEndSink> sink;
    EspeakEngineImpl* engine = nullptr;
};

class EspeakEngineImpl final : public EspeakSpeechEngine, public std::enable_shared_from_this<EspeakEngineImpl> {
public:
    EspeakEngineImpl(std::string server, int sampleRate) : server_(std::move(server)), sampleRate_(sampleRate) {
        if (const espeak_VOICE** voices = espeak_ListVoices(nullptr)) {
            for (; *voices; ++voices) {
                // languages: (priority byte, name, NUL) pairs, ended by a zero priority byte.
                for (const char* p = (*voices)->languages; p && *p; p += std::strlen(p + 1) + 2)
                    languages_.push_back(lowerAscii(p + 1));
            }
        }
        worker_ = std::thread([this] { run(); });
    }
    ~EspeakEngineImpl() override {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
            for (auto& u : queue_) u->cancelled = true;
            if (current_) current_->cancelled = true;
        }
        wake_.notify_all();
        worker_.join();
        if (stream_) pa_simple_free(stream_);
        espeak_Terminate();
        espeakEngineLive = false;
    }

    std::unique_ptr<SpeechSynthesizer> makeSynthesizer() override;

    bool hasLanguage(const std::string& language) const {
        return std::find(languages_.begin(), languages_.end(), lowerAscii(language)) != languages_.end();
    }
    SpeechSynthesizer::UtteranceId enqueue(std::uint64_t owner, std::shared_ptr<EspeakEndSink> sink, std::string text,
                                           std::optional<std::string> language) {
        auto u = std::make_shared<EspeakUtterance>();
        u->owner = owner;
        u->text = std::move(text);
        u->language = std::move(language);
        u->sink = std::move(sink);
        u->engine = this;
        {
            std::lock_guard lock(mutex_);
            u->id = ++lastUtterance_;
            queue_.push_back(u);
        }
        wake_.notify_all();
        return u->id;
    }
    bool ownerBusy(std::uint64_t owner) const {
        std::lock_guard lock(mutex_);
        auto live = [owner](const std::shared_ptr<EspeakUtterance>& u) { return u->owner == owner && !u->cancelled; };
        return (current_ && live(current_)) || std::any_of(queue_.begin(), queue_.end(), live);
    }
    void cancelOwner(std::uint64_t owner) {
        std::lock_guard lock(mutex_);
        if (current_ && current_->owner == owner) current_->cancelled = true;
        for (auto& u : queue_)
            if (u->owner == owner) u->cancelled = true;
    }
    std::uint64_t newOwner() { return ++lastOwner_; }

    // Called by the library on the synthesis thread with each rendered piece of audio.
    int write(EspeakUtterance& u, const short* samples, int count) {
        if (u.cancelled) return 1;  // stops the synthesis
        if (!stream_ || !samples || count <= 0) return 0;
        int error = 0;
        if (pa_simple_write(stream_, samples, static_cast<std::size_t>(count) * sizeof(short), &error) < 0) {
            espeakLog().error("speech playback failed: {}", pub(std::string(pa_strerror(error))));
            return 1;
        }
        return 0;
    }

private:
    void run() {
        for (;;) {
            std::shared_ptr<EspeakUtterance> u;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
                if (queue_.empty()) return;  // quitting with nothing left to report
                u = queue_.front();
                queue_.pop_front();
                current_ = u;
            }
            const auto end = play(*u);
            {
                std::lock_guard lock(mutex_);
                current_.reset();
            }
            u->sink->deliver(u->id, end);
        }
    }

    bool openStream() {
        if (stream_) return true;
        pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(sampleRate_), 1};
        // A short buffer: stopping cuts the sound off within a fraction of a second.
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(100'000, &spec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        stream_ = pa_simple_new(server_.empty() ? nullptr : server_.c_str(), "Zorv", PA_STREAM_PLAYBACK, nullptr,
                                "spoken reply", &spec, nullptr, &attr, &error);
        if (!stream_) espeakLog().error("no audio output for speech: {}", pub(std::string(pa_strerror(error))));
        return stream_ != nullptr;
    }

    UtteranceEnd play(EspeakUtterance& u) {
        if (u.cancelled || !openStream()) return UtteranceEnd::cancelled;
        const std::string voice = u.language && hasLanguage(*u.language) ? lowerAscii(*u.language) : "";
        if (!voice.empty()) {
            espeak_VOICE spec{};
            spec.languages = voice.c_str();
            espeak_SetVoiceByProperties(&spec);
        } else {
            espeak_SetVoiceByName("en");
        }
        unsigned int uid = 0;
        // Plain UTF-8 text: markup and phoneme brackets are read as text.
        espeak_Synth(u.text.c_str(), u.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, &uid, &u);
        int error = 0;
        if (u.cancelled) {
            pa_simple_flush(stream_, &error);
            return UtteranceEnd::cancelled;
        }
        pa_simple_drain(stream_, &error);
        return u.cancelled ? UtteranceEnd::cancelled : UtteranceEnd::finished;
    }

    const std::string server_;
    const int sampleRate_;
    std::vector<std::string> languages_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<EspeakUtterance>> queue_;
    std::shared_ptr<EspeakUtterance> current_;
    bool quitting_ = false;
    SpeechSynthesizer::UtteranceId lastUtterance_ = 0;
    std::atomic<std::uint64_t> lastOwner_{0};
    pa_simple* stream_ = nullptr;  // used on the worker thread only
    std::thread worker_;
};

int espeakSynthCallback(short* samples, int count, espeak_EVENT* events) {
    // Every event of the list names the utterance, the list's terminator too (a piece of audio
    // without events has only the terminator).
    auto* u = events ? static_cast<EspeakUtterance*>(events->user_data) : nullptr;
    return u ? u->engine->write(*u, samples, count) : 0;
}

class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    explicit EspeakSynthesizer(std::shared_ptr<EspeakEngineImpl> engine)
        : engine_(std::move(engine)), owner_(engine_->newOwner()) {}
    ~EspeakSynthesizer() override {
        {
            std::lock_guard lock(sink_->mutex);
            sink_->handler = nullptr;
        }
        engine_->cancelOwner(owner_);
    }
    void setEndHandler(EndHandler handler) override {
        std::lock_guard lock(sink_->mutex);
        sink_->handler = std::move(handler);
    }
    bool hasVoice(const std::string& language) const override { return engine_->hasLanguage(language); }
    UtteranceId speak(std::string text, std::optional<std::string> language) override {
        return engine_->enqueue(owner_, sink_, std::move(text), std::move(language));
    }
    bool isSpeaking() const override { return engine_->ownerBusy(owner_); }
    void stopSpeakingImmediately() override { engine_->cancelOwner(owner_); }

private:
    std::shared_ptr<EspeakEngineImpl> engine_;
    std::uint64_t owner_;
    std::shared_ptr<EspeakEndSink> sink_ = std::make_shared<EspeakEndSink>();
};

std::unique_ptr<SpeechSynthesizer> EspeakEngineImpl::makeSynthesizer() {
    return std::make_unique<EspeakSynthesizer>(shared_from_this());
}

}  // namespace

std::shared_ptr<EspeakSpeechEngine> EspeakSpeechEngine::create(std::string pulseServer) {
    bool expected = false;
    if (!espeakEngineLive.compare_exchange_strong(expected, true)) return nullptr;
    // Synchronous output: the library hands rendered audio to the callback and we play it.
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 50, nullptr, 0);
    if (rate <= 0) {
        espeakLog().error("the speech library did not start");
        espeakEngineLive = false;
        return nullptr;
    }
    espeak_SetSynthCallback(espeakSynthCallback);
    return std::make_shared<EspeakEngineImpl>(std::move(pulseServer), rate);
}

}  // namespace zorv
