#include "Platform/SpeechRecognizer.hpp"

namespace zorv {

void SpeechAudioBufferRequest::append(const AudioPCMBuffer& buffer) {
    {
        std::lock_guard lock(mutex_);
        if (ended_ || failure_) return;
        buffers_.push_back(buffer);
    }
    changed_.notify_all();
}

void SpeechAudioBufferRequest::endAudio() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

void SpeechAudioBufferRequest::fail(std::string description) {
    {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(description);
    }
    changed_.notify_all();
}

void SpeechAudioBufferRequest::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

SpeechAudioBufferRequest::Taken SpeechAudioBufferRequest::take(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return !buffers_.empty() || ended_ || failure_ || woken_; });
    woken_ = false;
    Taken taken;
    if (failure_) {
        taken.failure = failure_;
        return taken;
    }
    if (!buffers_.empty()) {
        taken.buffer = std::move(buffers_.front());
        buffers_.pop_front();
    }
    // Ended only once every buffer appended before the end has been taken.
    taken.ended = ended_ && buffers_.empty() && !taken.buffer;
    return taken;
}

}  // namespace zorv
