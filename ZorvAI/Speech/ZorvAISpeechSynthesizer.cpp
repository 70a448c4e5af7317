#include "ZorvAI/Speech/ZorvAISpeechSynthesizer.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "Platform/Encoding.hpp"

namespace zorv {

std::shared_ptr<ZorvAISpeechSynthesizer> ZorvAISpeechSynthesizer::make(Executor executor, std::string locale,
                                                                       std::unique_ptr<SpeechSynthesizer> synthesizer) {
    std::shared_ptr<ZorvAISpeechSynthesizer> self(
        new ZorvAISpeechSynthesizer(std::move(executor), std::move(locale), std::move(synthesizer)));
    std::weak_ptr<ZorvAISpeechSynthesizer> weak = self;
    const Executor target = self->executor_;
    self->synthesizer_->setEndHandler([weak, target](SpeechSynthesizer::UtteranceId id, UtteranceEnd) {
        boost::asio::post(target, [weak, id] {
            if (auto owner = weak.lock()) owner->utteranceEnded(id);
        });
    });
    return self;
}

ZorvAISpeechSynthesizer::ZorvAISpeechSynthesizer(Executor executor, std::string locale,
                                                 std::unique_ptr<SpeechSynthesizer> synthesizer)
    : executor_(std::move(executor)), locale_(std::move(locale)), synthesizer_(std::move(synthesizer)) {}

void ZorvAISpeechSynthesizer::speak(std::string_view text) {
    const std::string trimmed(trimWhitespaceAndNewlines(text));
    if (trimmed.empty()) return;
    if (synthesizer_->isSpeaking()) synthesizer_->stopSpeakingImmediately();
    std::string language = locale_;
    std::replace(language.begin(), language.end(), '_', '-');
    std::optional<std::string> voice;
    if (synthesizer_->hasVoice(language)) voice = std::move(language);
    isSpeaking_.set(true);
    current_ = synthesizer_->speak(trimmed, std::move(voice));
}

void ZorvAISpeechSynthesizer::stop() {
    if (!synthesizer_->isSpeaking()) return;
    synthesizer_->stopSpeakingImmediately();
    current_.reset();
    isSpeaking_.set(false);
}

void ZorvAISpeechSynthesizer::disable() {
    isEnabled_.set(false);
    stop();
}

void ZorvAISpeechSynthesizer::utteranceEnded(SpeechSynthesizer::UtteranceId id) {
    // A late end of an utterance that was cut off says nothing about the one playing now.
    if (current_ != id) return;
    current_.reset();
    isSpeaking_.set(false);
}

}  // namespace zorv
