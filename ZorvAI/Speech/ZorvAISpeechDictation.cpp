#include "ZorvAI/Speech/ZorvAISpeechDictation.hpp"

#include <boost/asio/post.hpp>

namespace zorv {

namespace {

constexpr std::uint32_t kDictationTapFrames = 1024;

std::string authorizationFailureText(ZorvAISpeechAuthorization outcome) {
    switch (outcome) {
    case ZorvAISpeechAuthorization::denied: return "Microphone or speech access is off. Enable it in Settings to dictate.";
    case ZorvAISpeechAuthorization::restricted: return "Speech recognition is restricted on this device.";
    case ZorvAISpeechAuthorization::unavailable: return "Speech recognition isn't available for your language.";
    case ZorvAISpeechAuthorization::notDetermined:
    case ZorvAISpeechAuthorization::authorized: break;
    }
    return "Dictation isn't available right now.";
}

}  // namespace

std::shared_ptr<ZorvAISpeechDictation> ZorvAISpeechDictation::make(Executor executor, const std::string& locale,
                                                                   PlatformServices platform) {
    std::shared_ptr<SpeechRecognizer> recognizer;
    if (platform.recognizers) {
        recognizer = platform.recognizers->recognizer(locale);
        if (!recognizer) recognizer = platform.recognizers->defaultRecognizer();
    }
    return std::shared_ptr<ZorvAISpeechDictation>(new ZorvAISpeechDictation(
        std::move(executor), std::move(recognizer), std::move(platform.audioEngine), std::move(platform.permissions)));
}

ZorvAISpeechDictation::ZorvAISpeechDictation(Executor executor, std::shared_ptr<SpeechRecognizer> recognizer,
                                             std::unique_ptr<AudioEngine> audioEngine,
                                             std::shared_ptr<SpeechPermissions> permissions)
    : executor_(std::move(executor)),
      recognizer_(std::move(recognizer)),
      audioEngine_(std::move(audioEngine)),
      permissions_(std::move(permissions)) {}

ZorvAISpeechDictation::~ZorvAISpeechDictation() {
    if (task_) task_->cancel();
    if (audioEngine_) {
        audioEngine_->stop();
        audioEngine_->removeTap();
    }
}

Task<ZorvAISpeechAuthorization> ZorvAISpeechDictation::requestAuthorization() {
    auto self = shared_from_this();
    auto speech = permissions_->speechStatus();
    if (speech == SpeechAuthorizationStatus::notDetermined) speech = co_await permissions_->requestSpeech();
    ZorvAISpeechAuthorization outcome = ZorvAISpeechAuthorization::unavailable;
    switch (speech) {
    case SpeechAuthorizationStatus::notDetermined: outcome = ZorvAISpeechAuthorization::notDetermined; break;
    case SpeechAuthorizationStatus::denied: outcome = ZorvAISpeechAuthorization::denied; break;
    case SpeechAuthorizationStatus::restricted: outcome = ZorvAISpeechAuthorization::restricted; break;
    case SpeechAuthorizationStatus::authorized: {
        bool granted = false;
        switch (permissions_->microphoneStatus()) {
        case MicrophoneAuthorizationStatus::authorized: granted = true; break;
        case MicrophoneAuthorizationStatus::notDetermined: granted = co_await permissions_->requestMicrophone(); break;
        case MicrophoneAuthorizationStatus::denied:
        case MicrophoneAuthorizationStatus::restricted: break;
        }
        outcome = granted ? ZorvAISpeechAuthorization::authorized : ZorvAISpeechAuthorization::denied;
        break;
    }
    }
    authorization_.set(outcome);
    co_return outcome;
}

Task<void> ZorvAISpeechDictation::start() {
    if (*isListening_) co_return;
    auto self = shared_from_this();
    errorMessage_.set(std::nullopt);
    if (*authorization_ != ZorvAISpeechAuthorization::authorized) {
        const auto outcome = co_await requestAuthorization();
        if (outcome != ZorvAISpeechAuthorization::authorized) {
            errorMessage_.set(authorizationFailureText(outcome));
            co_return;
        }
    }
    if (!recognizer_ || !recognizer_->isAvailable()) {
        authorization_.set(ZorvAISpeechAuthorization::unavailable);
        errorMessage_.set("Speech recognition isn't available right now.");
        co_return;
    }
    if (auto failure = beginRecognizing()) {
        tearDown();
        errorMessage_.set("Couldn't start dictation: " + *failure);
        co_return;
    }
    isListening_.set(true);
}

std::optional<std::string> ZorvAISpeechDictation::beginRecognizing() {
    const auto recognition = ++recognition_;
    auto request = std::make_shared<SpeechAudioBufferRequest>();
    request->shouldReportPartialResults = true;
    request->requiresOnDeviceRecognition = recognizer_->supportsOnDeviceRecognition();
    request_ = request;
    transcript_.set(std::string());

    const auto format = audioEngine_->inputFormat();
    if (format.channels == 0 || !(format.sampleRate > 0)) return std::string(microphoneUnavailableText);
    // The tap runs on the audio thread: it only hands buffers to the request.
    audioEngine_->installTap(
        kDictationTapFrames, format, [request](const AudioPCMBuffer& buffer) { request->append(buffer); },
        [request](const std::string& why) { request->fail(why); });
    audioEngine_->prepare();
    auto started = audioEngine_->start();
    if (!started) return started.error();

    std::weak_ptr<ZorvAISpeechDictation> weak = weak_from_this();
    const Executor target = executor_;
    task_ = recognizer_->recognitionTask(request, [weak, target, recognition](SpeechRecognitionResult result) {
        boost::asio::post(target, [weak, recognition, result = std::move(result)] {
            if (auto self = weak.lock()) self->handleResult(recognition, result);
        });
    });
    return std::nullopt;
}

void ZorvAISpeechDictation::handleResult(std::uint64_t recognition, const SpeechRecognitionResult& result) {
    // A late result of a dictation that a newer one replaced belongs to nobody: it would overwrite the
    // new transcript and stop the new capture.
    if (recognition != recognition_) return;
    if (result.text) transcript_.set(*result.text);
    if (!result.isFinal && !result.error) return;
    if (result.error && transcript_->empty()) errorMessage_.set("Dictation stopped unexpectedly.");
    tearDown();
}

void ZorvAISpeechDictation::tearDown() {
    if (audioEngine_->isRunning()) audioEngine_->stop();
    audioEngine_->removeTap();
    request_.reset();
    task_.reset();
    isListening_.set(false);
}

void ZorvAISpeechDictation::stop() {
    if (!*isListening_) return;
    if (request_) request_->endAudio();
    if (audioEngine_->isRunning()) audioEngine_->stop();
    audioEngine_->removeTap();
    // The task completes what it has; its final result may still come and update the transcript.
    if (task_) task_->finish();
    request_.reset();
    task_.reset();
    isListening_.set(false);
}

Task<void> ZorvAISpeechDictation::toggle() {
    if (*isListening_) {
        stop();
        co_return;
    }
    auto self = shared_from_this();
    co_await start();
}

void ZorvAISpeechDictation::clearTranscript() { transcript_.set(std::string()); }

}  // namespace zorv
