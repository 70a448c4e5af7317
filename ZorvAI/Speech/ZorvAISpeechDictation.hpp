#pragma once
// ZorvAISpeechDictation: turns the user's speech into text for the chat composer. It checks the
// speech and microphone permissions, captures the microphone through the audio engine, streams the
// audio into the speech recogniser with partial results, and publishes the growing transcript, a
// listening flag, the permission state and an error text to show.
//
// Owned by the chat screen through a shared_ptr (make()); lives on the executor given at creation,
// where every operation is called and every field changes. The audio tap runs on the engine's thread
// and only appends to the request; the recogniser's results come from its thread and hop back
// through a weak_ptr, so nothing arrives once the object is gone. The final result of a stopped
// dictation still lands in the transcript, unless a newer dictation has begun meanwhile. Destroying
// it while listening stops the engine and cancels the recognition.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Executor.hpp"
#include "Platform/Observable.hpp"
#include "Platform/SpeechRecognizer.hpp"

namespace zorv {

enum class ZorvAISpeechAuthorization { notDetermined, authorized, denied, restricted, unavailable };

class ZorvAISpeechDictation : public std::enable_shared_from_this<ZorvAISpeechDictation> {
public:
    struct PlatformServices {
        std::shared_ptr<SpeechRecognizerProvider> recognizers;
        std::unique_ptr<AudioEngine> audioEngine;
        std::shared_ptr<SpeechPermissions> permissions;
    };

    // The recogniser is the one for `locale`, else the device's default, else none.
    static std::shared_ptr<ZorvAISpeechDictation> make(Executor executor, const std::string& locale,
                                                       PlatformServices platform);
    ~ZorvAISpeechDictation();
    ZorvAISpeechDictation(const ZorvAISpeechDictation&) = delete;
    ZorvAISpeechDictation& operator=(const ZorvAISpeechDictation&) = delete;

    const Observable<ZorvAISpeechAuthorization>& authorization() const { return authorization_; }
    const Observable<bool>& isListening() const { return isListening_; }
    const Observable<std::string>& transcript() const { return transcript_; }
    const Observable<std::optional<std::string>>& errorMessage() const { return errorMessage_; }
    bool isSupported() const { return recognizer_ != nullptr; }

    Task<ZorvAISpeechAuthorization> requestAuthorization();
    // Failures end up in errorMessage.
    Task<void> start();
    void stop();
    Task<void> toggle();
    void clearTranscript();

    // The error text of the microphone without a usable format.
    static constexpr const char* microphoneUnavailableText =
        "The microphone isn't available right now \u2014 it may be in use by the live connection.";

private:
    ZorvAISpeechDictation(Executor executor, std::shared_ptr<SpeechRecognizer> recognizer,
                          std::unique_ptr<AudioEngine> audioEngine, std::shared_ptr<SpeechPermissions> permissions);
    // The description of what failed; nothing on success.
    std::optional<std::string> beginRecognizing();
    void handleResult(std::uint64_t recognition, const SpeechRecognitionResult& result);
    void tearDown();

    Executor executor_;
    std::shared_ptr<SpeechRecognizer> recognizer_;
    std::unique_ptr<AudioEngine> audioEngine_;
    std::shared_ptr<SpeechPermissions> permissions_;

    Observable<ZorvAISpeechAuthorization> authorization_{ZorvAISpeechAuthorization::notDetermined};
    Observable<bool> isListening_{false};
    Observable<std::string> transcript_;
    Observable<std::optional<std::string>> errorMessage_;
    std::shared_ptr<SpeechAudioBufferRequest> request_;
    std::unique_ptr<SpeechRecognitionTask> task_;
    std::uint64_t recognition_ = 0;  // counts the dictations begun; results name theirs
};

}  // namespace zorv
