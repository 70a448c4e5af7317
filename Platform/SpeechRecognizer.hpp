#pragma once
// The stand-ins for the platform speech recogniser and its permissions.
//
// A dictation appends captured audio to a SpeechAudioBufferRequest, which a SpeechRecognizer turns
// into a running SpeechRecognitionTask that reports growing partial transcripts and one final one
// (or an error) to its result handler. The request is shared by the audio thread (append) and the
// recogniser's thread (take); the handler runs on the recogniser's thread.
//
// The PocketSphinx backend recognises locally (on device); its models live in one folder per
// language tag ("en-us": the acoustic model folder, "<tag>.lm.bin" and "cmudict-<tag>.dict"). Linux
// has no speech or microphone permission gate: the desktop permissions report both authorised.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/AudioEngine.hpp"
#include "Platform/Executor.hpp"

namespace zorv {

class SpeechAudioBufferRequest {
public:
    bool shouldReportPartialResults = true;
    bool requiresOnDeviceRecognition = false;

    // Producer side (the audio tap and the owner).
    void append(const AudioPCMBuffer& buffer);
    void endAudio();
    void fail(std::string description);

    // Consumer side (the recogniser): the next buffer, waiting up to `limit`; an empty buffer when
    // none came in time.
    struct Taken {
        std::optional<AudioPCMBuffer> buffer;
        bool ended = false;                  // no audio follows
        std::optional<std::string> failure;  // the source was lost
    };
    Taken take(std::chrono::milliseconds limit);
    void wake();  // lets a waiting take() return at once

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<AudioPCMBuffer> buffers_;
    bool ended_ = false;
    std::optional<std::string> failure_;
    bool woken_ = false;
};

struct SpeechRecognitionResult {
    std::optional<std::string> text;  // the best transcription so far; nothing without a result
    bool isFinal = false;
    std::optional<std::string> error;
};

class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    // Takes no more audio and completes with what it has (a final result follows).
    virtual void finish() = 0;
    // Ends at once; no result follows.
    virtual void cancel() = 0;
};

class SpeechRecognizer {
public:
    using ResultHandler = std::function<void(SpeechRecognitionResult)>;
    virtual ~SpeechRecognizer() = default;
    virtual bool isAvailable() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;
    virtual std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRequest> request,
                                                                   ResultHandler handler) = 0;
};

class SpeechRecognizerProvider {
public:
    virtual ~SpeechRecognizerProvider() = default;
    // The recogniser for a locale identifier ("en_US"); nothing when there is none for it.
    virtual std::shared_ptr<SpeechRecognizer> recognizer(const std::string& locale) = 0;
    // The recogniser of the device's language; nothing when there is none.
    virtual std::shared_ptr<SpeechRecognizer> defaultRecognizer() = 0;
};

// modelRoot holds one folder per language tag; deviceLanguage is a LANG value ("en_US.UTF-8").
std::shared_ptr<SpeechRecognizerProvider> makePocketSphinxRecognizers(
    std::string modelRoot = "/usr/share/pocketsphinx/model", std::string deviceLanguage = "");

enum class SpeechAuthorizationStatus { notDetermined, denied, restricted, authorized };
enum class MicrophoneAuthorizationStatus { notDetermined, denied, restricted, authorized };

class SpeechPermissions {
public:
    virtual ~SpeechPermissions() = default;
    virtual SpeechAuthorizationStatus speechStatus() = 0;
    // Asks the user; resumes on the caller's executor with the answer.
    virtual Task<SpeechAuthorizationStatus> requestSpeech() = 0;
    virtual MicrophoneAuthorizationStatus microphoneStatus() = 0;
    virtual Task<bool> requestMicrophone() = 0;
};

// Linux: no permission gate for speech or the microphone; both report authorised.
std::shared_ptr<SpeechPermissions> makeDesktopSpeechPermissions();

}  // namespace zorv
