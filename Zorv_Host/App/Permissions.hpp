#pragma once
// Permissions: the small operations the shell uses for the host's three grants (screen capture,
// input injection, audio input): asking for audio access, opening the settings page of each grant,
// the screen-capture state sampled at launch, and the list of audio input devices. Holds no state
// of its own; the desktop's answers come from PrivacyAccess. Used on the UI thread except where
// said.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/PrivacyAccess.hpp"
#include "Platform/UrlOpener.hpp"

namespace zorv {

struct AudioInputDeviceInfo {
    std::uint32_t id = 0;
    std::string name;  // never empty
    bool operator==(const AudioInputDeviceInfo&) const = default;
};

// The microphone grant as the permissions page shows it.
enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

class Permissions {
public:
    static constexpr std::string_view kAccessibilitySettings =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    static constexpr std::string_view kMicrophoneSettings =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    static constexpr std::string_view kScreenRecordingSettings =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

    Permissions(std::shared_ptr<PrivacyAccess> access, std::shared_ptr<UrlOpener> opener)
        : access_(std::move(access)), opener_(std::move(opener)) {}

    // True when audio input is granted; nothing on the desktop asks the user, so a second request
    // answers the same without a prompt. Blocking: call it off the UI thread.
    bool requestMicrophoneAccess() const { return access_->audioCaptureAvailable(); }
    // The desktop refuses no program its microphone: with an audio server to capture from, audio
    // input is allowed; without one nothing has been decided yet (a later request checks again).
    // Never denied. Blocking: call it off the UI thread.
    MicrophoneAuthorization microphoneAuthorization() const {
        return requestMicrophoneAccess() ? MicrophoneAuthorization::authorized
                                         : MicrophoneAuthorization::notDetermined;
    }
    void openAccessibilitySettings() const { open(kAccessibilitySettings); }
    void openMicrophoneSettings() const { open(kMicrophoneSettings); }
    void openScreenRecordingSettings() const { open(kScreenRecordingSettings); }

    // The devices with input, sorted by name (case-insensitive; equal names keep the system's
    // order); devices without a name are left out.
    std::vector<AudioInputDeviceInfo> audioInputDevices() const {
        return sortedAudioInputs(access_->audioInputDevices());
    }
    static std::vector<AudioInputDeviceInfo> sortedAudioInputs(
        const std::vector<AudioInputDeviceRecord>& devices);

private:
    void open(std::string_view address) const {
        if (opener_) (void)opener_->open(std::string(address));
    }

    std::shared_ptr<PrivacyAccess> access_;
    std::shared_ptr<UrlOpener> opener_;
};

// Whether screen capture was granted when the program started. A grant given later applies only
// to a restarted program, so the value is sampled once (by the first read, at launch) and never
// changes. Thread-safe.
class ScreenRecordingLaunchState {
public:
    // The first call runs preflight; every later call returns its answer.
    static bool grantedAtLaunch(const std::function<bool()>& preflight);
};

}  // namespace zorv
