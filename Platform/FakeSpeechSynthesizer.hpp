#pragma once
// A speech synthesiser for tests: it records what it was asked to speak and holds every end
// notification back until the test delivers it, as a real synthesiser sends them late from its own
// thread. Stopping cancels the utterance that plays; finishCurrent() ends it normally.

#include <set>
#include <utility>
#include <vector>

#include "Platform/SpeechSynthesizer.hpp"

namespace zorv {

class FakeSpeechSynthesizer final : public SpeechSynthesizer {
public:
    struct Spoken {
        UtteranceId id;
        std::string text;
        std::optional<std::string> language;
    };

    void setEndHandler(EndHandler handler) override { handler_ = std::move(handler); }
    bool hasVoice(const std::string& language) const override { return voices.contains(language); }
    UtteranceId speak(std::string text, std::optional<std::string> language) override {
        const UtteranceId id = ++lastId_;
        spoken.push_back({id, std::move(text), std::move(language)});
        playing = id;
        return id;
    }
    bool isSpeaking() const override { return playing.has_value(); }
    void stopSpeakingImmediately() override {
        ++stops;
        if (playing) pending.emplace_back(*playing, UtteranceEnd::cancelled);
        playing.reset();
    }

    void finishCurrent() {
        if (playing) pending.emplace_back(*playing, UtteranceEnd::finished);
        playing.reset();
    }
    // Hands the held notifications to the end handler, oldest first.
    void deliver() {
        auto due = std::exchange(pending, {});
        for (const auto& [id, end] : due)
            if (handler_) handler_(id, end);
    }

    std::set<std::string> voices;  // installed language tags
    std::vector<Spoken> spoken;
    std::optional<UtteranceId> playing;
    std::vector<std::pair<UtteranceId, UtteranceEnd>> pending;
    int stops = 0;

private:
    EndHandler handler_;
    UtteranceId lastId_ = 0;
};

}  // namespace zorv
