#pragma once
// Speech helpers for tests on a real PulseAudio server: the one espeak-ng engine of the test process
// (the library's state is process-wide, as in the application) and a collector of utterance ends
// that a test waits on with a real-time limit (the ends come from the engine's audio thread).

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/SpeechSynthesizer.hpp"

namespace zorv::testing {

inline std::shared_ptr<EspeakSpeechEngine> speechTestEngine() {
    static const std::shared_ptr<EspeakSpeechEngine> engine = [] {
        const char* server = std::getenv("PULSE_SERVER");
        return EspeakSpeechEngine::create(server ? server : "");
    }();
    return engine;
}

class UtteranceEnds {
public:
    using Entry = std::pair<SpeechSynthesizer::UtteranceId, UtteranceEnd>;

    SpeechSynthesizer::EndHandler handler() {
        return [state = state_](SpeechSynthesizer::UtteranceId id, UtteranceEnd end) {
            {
                std::lock_guard lock(state->mutex);
                state->ends.emplace_back(id, end);
            }
            state->changed.notify_all();
        };
    }
    // True once `count` ends have arrived (within 30 s).
    bool waitFor(std::size_t count) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return state_->ends.size() >= count; });
    }
    std::vector<Entry> list() const {
        std::lock_guard lock(state_->mutex);
        return state_->ends;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Entry> ends;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zorv::testing
