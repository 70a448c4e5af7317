#pragma once
// Fakes of the dictation's platform: an audio engine the test feeds by hand, a recogniser whose
// results the test sends, a provider of recognisers by locale, and permissions with scripted answers.
// Single-threaded: the test calls everything on its own thread.

#include <map>
#include <utility>
#include <vector>

#include "Platform/SpeechRecognizer.hpp"

namespace zorv {

class FakeAudioEngine final : public AudioEngine {
public:
    AudioFormat inputFormat() override {
        ++calls;
        return format;
    }
    void installTap(std::uint32_t frames, AudioFormat tapFormat, Tap tap, SourceLost lost) override {
        ++calls;
        bufferFrames = frames;
        installedFormat = tapFormat;
        tap_ = std::move(tap);
        lost_ = std::move(lost);
    }
    void removeTap() override {
        tap_ = nullptr;
        lost_ = nullptr;
    }
    void prepare() override { ++calls; }
    Result<void, std::string> start() override {
        ++calls;
        if (startError) return fail(*startError);
        running = true;
        return {};
    }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }

    bool hasTap() const { return static_cast<bool>(tap_); }
    void feed(const AudioPCMBuffer& buffer) {
        if (tap_) tap_(buffer);
    }
    void loseSource(const std::string& why) {
        if (lost_) lost_(why);
    }

    AudioFormat format{48000, 1};
    std::optional<std::string> startError;
    bool running = false;
    int calls = 0;  // every call that reads or changes the engine, stop and removeTap aside
    std::uint32_t bufferFrames = 0;
    AudioFormat installedFormat;

private:
    Tap tap_;
    SourceLost lost_;
};

class FakeSpeechRecognizer final : public SpeechRecognizer {
public:
    struct TaskCalls {
        bool finished = false;
        bool cancelled = false;
    };
    struct FakeTask final : SpeechRecognitionTask {
        explicit FakeTask(std::shared_ptr<TaskCalls> c) : calls(std::move(c)) {}
        void finish() override { calls->finished = true; }
        void cancel() override { calls->cancelled = true; }
        std::shared_ptr<TaskCalls> calls;
    };
    struct Started {
        std::shared_ptr<SpeechAudioBufferRequest> request;
        ResultHandler handler;
        std::shared_ptr<TaskCalls> calls;  // outlives the task
    };

    bool isAvailable() const override { return available; }
    bool supportsOnDeviceRecognition() const override { return onDevice; }
    std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRequest> request,
                                                           ResultHandler handler) override {
        auto calls = std::make_shared<TaskCalls>();
        started.push_back({std::move(request), std::move(handler), calls});
        return std::make_unique<FakeTask>(calls);
    }
    // Sends a result to the handler of the latest recognition, as the platform would from its thread.
    void respond(SpeechRecognitionResult result) { started.back().handler(std::move(result)); }

    bool available = true;
    bool onDevice = true;
    std::vector<Started> started;
};

class FakeSpeechRecognizerProvider final : public SpeechRecognizerProvider {
public:
    std::shared_ptr<SpeechRecognizer> recognizer(const std::string& locale) override {
        auto found = byLocale.find(locale);
        return found == byLocale.end() ? nullptr : found->second;
    }
    std::shared_ptr<SpeechRecognizer> defaultRecognizer() override { return fallback; }

    std::map<std::string, std::shared_ptr<SpeechRecognizer>> byLocale;
    std::shared_ptr<SpeechRecognizer> fallback;
};

class FakeSpeechPermissions final : public SpeechPermissions {
public:
    SpeechAuthorizationStatus speechStatus() override { return speech; }
    Task<SpeechAuthorizationStatus> requestSpeech() override {
        ++speechRequests;
        speech = speechAnswer;
        co_return speech;
    }
    MicrophoneAuthorizationStatus microphoneStatus() override { return microphone; }
    Task<bool> requestMicrophone() override {
        ++microphoneRequests;
        microphone = microphoneAnswer ? MicrophoneAuthorizationStatus::authorized : MicrophoneAuthorizationStatus::denied;
        co_return microphoneAnswer;
    }

    SpeechAuthorizationStatus speech = SpeechAuthorizationStatus::authorized;
    SpeechAuthorizationStatus speechAnswer = SpeechAuthorizationStatus::authorized;
    MicrophoneAuthorizationStatus microphone = MicrophoneAuthorizationStatus::authorized;
    bool microphoneAnswer = true;
    int speechRequests = 0;
    int microphoneRequests = 0;
};

}  // namespace zorv
