#include "Zorv_Host/App/Permissions.hpp"

#include <algorithm>
#include <mutex>

#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv {
namespace {

// Case-insensitive order of two names: both compared in lower case (full Unicode case mapping).
bool nameLess(const std::string& a, const std::string& b) {
    return unicode::lowercased(a) < unicode::lowercased(b);
}

}  // namespace

std::vector<AudioInputDeviceInfo> Permissions::sortedAudioInputs(
    const std::vector<AudioInputDeviceRecord>& devices) {
    std::vector<AudioInputDeviceInfo> list;
    for (const auto& device : devices) {
        if (device.name.empty()) continue;
        list.push_back({device.id, device.name});
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const AudioInputDeviceInfo& a, const AudioInputDeviceInfo& b) {
                         return nameLess(a.name, b.name);
                     });
    return list;
}

bool ScreenRecordingLaunchState::grantedAtLaunch(const std::function<bool()>& preflight) {
    static std::once_flag once;
    static bool granted = false;
    std::call_once(once, [&] { granted = preflight && preflight(); });
    return granted;
}

}  // namespace zorv
