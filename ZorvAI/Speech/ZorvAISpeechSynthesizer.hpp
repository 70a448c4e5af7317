#pragma once
// ZorvAISpeechSynthesizer: reads agent replies aloud, one text at a time in the voice of its locale,
// and publishes whether it is speaking. The chat screen keeps one per chat and decides what is
// spoken; isEnabled is the user's switch and is not consulted by speak().
//
// Owned by the screen through a shared_ptr (make()); lives on the executor given at creation, where
// every method is called and both fields change. The synthesiser's end notifications come from its
// own thread and hop back through a weak_ptr. Only the end of the utterance being spoken clears
// isSpeaking: the late cancellation of one cut off by a newer speak() leaves the newer one speaking.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Executor.hpp"
#include "Platform/Observable.hpp"
#include "Platform/SpeechSynthesizer.hpp"

namespace zorv {

class ZorvAISpeechSynthesizer : public std::enable_shared_from_this<ZorvAISpeechSynthesizer> {
public:
    // locale: an identifier such as "en_US"; the voice is looked up by it with "_" read as "-".
    static std::shared_ptr<ZorvAISpeechSynthesizer> make(Executor executor, std::string locale,
                                                         std::unique_ptr<SpeechSynthesizer> synthesizer);
    ZorvAISpeechSynthesizer(const ZorvAISpeechSynthesizer&) = delete;
    ZorvAISpeechSynthesizer& operator=(const ZorvAISpeechSynthesizer&) = delete;

    Observable<bool>& isEnabled() { return isEnabled_; }
    const Observable<bool>& isSpeaking() const { return isSpeaking_; }
    const std::string& locale() const { return locale_; }

    // Speaks the text trimmed of white space and line breaks, cutting off whatever plays; a blank
    // text does nothing.
    void speak(std::string_view text);
    void stop();
    void disable();

private:
    ZorvAISpeechSynthesizer(Executor executor, std::string locale, std::unique_ptr<SpeechSynthesizer> synthesizer);
    void utteranceEnded(SpeechSynthesizer::UtteranceId id);

    Executor executor_;
    std::string locale_;
    std::unique_ptr<SpeechSynthesizer> synthesizer_;
    Observable<bool> isEnabled_{false};
    Observable<bool> isSpeaking_{false};
    std::optional<SpeechSynthesizer::UtteranceId> current_;
};

}  // namespace zorv
