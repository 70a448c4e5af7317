#include "Platform/SpeechRecognizer.hpp"

namespace zorv {

namespace {
// Linux asks nobody before a program records the microphone or recognises speech locally.
class DesktopSpeechPermissions final : public SpeechPermissions {
public:
    SpeechAuthorizationStatus speechStatus() override { return SpeechAuthorizationStatus::authorized; }
    Task<SpeechAuthorizationStatus> requestSpeech() override { co_return SpeechAuthorizationStatus::authorized; }
    MicrophoneAuthorizationStatus microphoneStatus() override { return MicrophoneAuthorizationStatus::authorized; }
    Task<bool> requestMicrophone() override { co_return true; }
};
}  // namespace

std::shared_ptr<SpeechPermissions> makeDesktopSpeechPermissions() {
    return std::make_shared<DesktopSpeechPermissions>();
}

}  // namespace zorv
