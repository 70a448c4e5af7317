#pragma once
// SpeechSynthesizer: the stand-in for the platform's speech synthesiser. It speaks one text at a time
// in a voice chosen by language, can be silenced at once, and tells its end handler how each
// utterance ended; every notification names its utterance, so an owner that started a newer one can
// tell a late notification of an older one from the end of the current one.
//
// The espeak-ng backend: libespeak-ng keeps its state process-wide, so the application owns one
// EspeakSpeechEngine (one synthesis thread, one PulseAudio playback stream) and makes a synthesiser
// from it for each owner; utterances of different synthesisers play one after another. The text goes
// to the library as plain UTF-8 text (no markup, no phoneme input) and never becomes a command line.
//
// Methods are called on the owner's executor; the end handler runs on the engine's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorv {

enum class UtteranceEnd { finished, cancelled };

class SpeechSynthesizer {
public:
    using UtteranceId = std::uint64_t;
    using EndHandler = std::function<void(UtteranceId, UtteranceEnd)>;

    virtual ~SpeechSynthesizer() = default;
    // Set before the first speak(); called once per utterance, on any thread.
    virtual void setEndHandler(EndHandler handler) = 0;
    // Whether a voice for this language tag ("en-US"; compared without regard to case) is installed.
    virtual bool hasVoice(const std::string& language) const = 0;
    // Queues the text in the voice of `language`, or the default voice when absent.
    virtual UtteranceId speak(std::string text, std::optional<std::string> language) = 0;
    // An utterance of this synthesiser is queued or playing.
    virtual bool isSpeaking() const = 0;
    // Cuts off what is playing now (not at the next word) and drops what is queued; each of them
    // ends as cancelled.
    virtual void stopSpeakingImmediately() = 0;
};

class EspeakSpeechEngine {
public:
    // The one engine of the process; nothing when the library cannot start or another engine lives.
    // pulseServer: a PulseAudio server string, empty for the default.
    static std::shared_ptr<EspeakSpeechEngine> create(std::string pulseServer = "");
    virtual ~EspeakSpeechEngine() = default;
    virtual std::unique_ptr<SpeechSynthesizer> makeSynthesizer() = 0;
};

}  // namespace zorv
