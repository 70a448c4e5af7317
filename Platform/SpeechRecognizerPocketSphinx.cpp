// Local speech recognition with PocketSphinx: each recognition runs its own decoder on its own
// thread, fed 16 kHz mono 16-bit audio converted from whatever the tap captured.

#include <pocketsphinx.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "Platform/Logger.hpp"
#include "Platform/SpeechRecognizer.hpp"

namespace zorv {

namespace {

const Logger& sphinxLog() {
    static const Logger log("com.zorv.remote", "dictation");
    return log;
}

constexpr double kDecoderRate = 16000;

// "en_US", "en-US.UTF-8" or "en_US@euro" to the model folder's name "en-us".
std::string languageTag(std::string locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::replace(locale.begin(), locale.end(), '_', '-');
    std::transform(locale.begin(), locale.end(), locale.begin(), [](unsigned char c) { return std::tolower(c); });
    return locale;
}

struct SphinxModel {
    std::string acoustic, languageModel, dictionary;
};

std::optional<SphinxModel> findModel(const std::filesystem::path& root, const std::string& locale) {
    const auto tag = languageTag(locale);
    if (tag.empty() || tag.find('/') != std::string::npos || tag.find("..") != std::string::npos) return std::nullopt;
    const auto dir = root / tag;
    SphinxModel m{(dir / tag).string(), (dir / (tag + ".lm.bin")).string(), (dir / ("cmudict-" + tag + ".dict")).string()};
    std::error_code ec;
    if (!std::filesystem::is_directory(m.acoustic, ec) || !std::filesystem::is_regular_file(m.languageModel, ec) ||
        !std::filesystem::is_regular_file(m.dictionary, ec))
        return std::nullopt;
    return m;
}

// Mixes to mono and resamples to 16 kHz by linear interpolation, keeping its position across buffers.
class DecoderFeed {
public:
    std::vector<std::int16_t> convert(const AudioPCMBuffer& buffer) {
        std::vector<std::int16_t> out;
        const auto channels = buffer.format.channels;
        if (channels == 0 || buffer.format.sampleRate <= 0) return out;
        const double step = buffer.format.sampleRate / kDecoderRate;
        const std::size_t frames = buffer.frames();
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (std::uint32_t c = 0; c < channels; ++c) sum += buffer.samples[f * channels + c];
            const float sample = sum / static_cast<float>(channels);
            // Emit every output sample that falls between the previous input sample and this one.
            while (position_ <= 1.0) {
                const float value = previous_ + static_cast<float>(position_) * (sample - previous_);
                out.push_back(static_cast<std::int16_t>(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
                position_ += step;
            }
            position_ -= 1.0;
            previous_ = sample;
        }
        return out;
    }

private:
    double position_ = 1.0;
    float previous_ = 0;
};

// One recognition's decoder thread. It owns what it uses, so a finished task completes after its
// handle is gone (the final result still comes); a handle dropped without finish() cancels.
struct SphinxRun {
    SphinxModel model;
    std::shared_ptr<SpeechAudioBufferRequest> request;
    SpeechRecognizer::ResultHandler handler;
    std::atomic<bool> finishing{false};
    std::atomic<bool> cancelled{false};

    void run() {
        cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acoustic.c_str(), "-lm",
                                       model.languageModel.c_str(), "-dict", model.dictionary.c_str(), "-logfn",
                                       "/dev/null", nullptr);
        ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
        if (config) cmd_ln_free_r(config);
        if (!decoder || ps_start_utt(decoder) < 0) {
            sphinxLog().error("the speech decoder did not start");
            if (decoder) ps_free(decoder);
            if (!cancelled) handler({std::nullopt, false, std::string("The speech recogniser could not start.")});
            return;
        }
        DecoderFeed feed;
        std::string last;
        std::optional<std::string> failure;
        while (!cancelled) {
            auto taken = request->take(std::chrono::milliseconds(200));
            if (taken.failure) {
                failure = taken.failure;
                break;
            }
            if (taken.buffer) {
                auto samples = feed.convert(*taken.buffer);
                if (!samples.empty()) ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE);
                const char* hyp = ps_get_hyp(decoder, nullptr);
                if (request->shouldReportPartialResults && hyp && *hyp && last != hyp) {
                    last = hyp;
                    handler({last, false, std::nullopt});
                }
                continue;
            }
            if (taken.ended || finishing) break;
        }
        ps_end_utt(decoder);
        if (!cancelled) {
            if (failure) {
                handler({std::nullopt, false, *failure});
            } else {
                const char* hyp = ps_get_hyp(decoder, nullptr);
                std::optional<std::string> text;
                if (hyp && *hyp) text = std::string(hyp);
                handler({text, true, std::nullopt});
            }
        }
        ps_free(decoder);
    }
};

class SphinxTask final : public SpeechRecognitionTask {
public:
    SphinxTask(SphinxModel model, std::shared_ptr<SpeechAudioBufferRequest> request,
               SpeechRecognizer::ResultHandler handler)
        : run_(std::make_shared<SphinxRun>()) {
        run_->model = std::move(model);
        run_->request = std::move(request);
        run_->handler = std::move(handler);
        std::thread([run = run_] { run->run(); }).detach();
    }
    ~SphinxTask() override {
        if (!run_->finishing) cancel();
    }
    void finish() override {
        run_->finishing = true;
        run_->request->wake();
    }
    void cancel() override {
        run_->cancelled = true;
        run_->request->wake();
    }

private:
    std::shared_ptr<SphinxRun> run_;
};

class SphinxRecognizer final : public SpeechRecognizer {
public:
    explicit SphinxRecognizer(SphinxModel model) : model_(std::move(model)) {}
    bool isAvailable() const override { return true; }
    bool supportsOnDeviceRecognition() const override { return true; }
    std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRequest> request,
                                                           ResultHandler handler) override {
        return std::make_unique<SphinxTask>(model_, std::move(request), std::move(handler));
    }

private:
    SphinxModel model_;
};

class SphinxProvider final : public SpeechRecognizerProvider {
public:
    SphinxProvider(std::string root, std::string deviceLanguage)
        : root_(std::move(root)), deviceLanguage_(std::move(deviceLanguage)) {}
    std::shared_ptr<SpeechRecognizer> recognizer(const std::string& locale) override {
        auto model = findModel(root_, locale);
        return model ? std::make_shared<SphinxRecognizer>(std::move(*model)) : nullptr;
    }
    std::shared_ptr<SpeechRecognizer> defaultRecognizer() override { return recognizer(deviceLanguage_); }

private:
    std::filesystem::path root_;
    std::string deviceLanguage_;
};

}  // namespace

std::shared_ptr<SpeechRecognizerProvider> makePocketSphinxRecognizers(std::string modelRoot,
                                                                      std::string deviceLanguage) {
    if (deviceLanguage.empty())
        if (const char* lang = std::getenv("LANG")) deviceLanguage = lang;
    return std::make_shared<SphinxProvider>(std::move(modelRoot), std::move(deviceLanguage));
}

}  // namespace zorv
