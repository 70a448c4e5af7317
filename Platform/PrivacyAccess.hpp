#pragma once
// PrivacyAccess: what the desktop grants the host, in place of the platform's privacy permissions.
// On X11 there are no per-program grants: screen capture works when the X server answers, input
// injection when it also offers the XTest extension, and audio input when the PulseAudio server
// answers. The audio input devices are PulseAudio's sources (monitors of outputs included: they are
// the loopback devices the host's audio setup looks for), named by their descriptions.
// Synchronous; any thread (each call opens and closes its own connection).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorv {

struct AudioInputDeviceRecord {
    std::uint32_t id = 0;
    std::string name;
};

class PrivacyAccess {
public:
    virtual ~PrivacyAccess() = default;
    virtual bool screenCaptureAvailable() = 0;
    virtual bool inputInjectionAvailable() = 0;
    virtual bool audioCaptureAvailable() = 0;
    // The input devices in the server's order; empty when they cannot be listed.
    virtual std::vector<AudioInputDeviceRecord> audioInputDevices() = 0;
};

// displayName "" means $DISPLAY; pulseServer "" means the default server.
std::shared_ptr<PrivacyAccess> makeDesktopPrivacyAccess(std::string displayName = "",
                                                        std::string pulseServer = "");

}  // namespace zorv
