#pragma once
// The screen session's media and desktop services of the host program: capture of the X display
// (with its virtual displays: monitors added to the X screen, or private Xvfb servers where the
// screen cannot grow, input and the clipboard then following them there), the WebRTC publisher, input injection, the cursor
// broadcast, the clipboard, received files and the display-wake assertion, put into the runtime's
// environment by the composition root. Called on the runtime's executor each time a runtime is
// made; the services live as long as that runtime.

#include <optional>
#include <string>
#include <vector>

#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

struct HostSessionWiringOptions {
    // The X display to capture and inject into; "" means $DISPLAY.
    std::string displayName;
    // ICE gathers only on these addresses when set ("127.0.0.1" for a host tried on one machine).
    std::vector<std::string> iceLocalAddresses;
    // Replaces the built-in STUN entry of every session's ICE list.
    std::optional<std::string> stunURL;
    // Sessions are recorded to HEVC files; off on a machine that cannot encode twice in real time.
    bool recordSessions = true;
    // System audio from the PulseAudio monitor of the default output.
    bool captureAudio = true;
    // What a private X server standing in for a virtual display runs (through /bin/sh) so that it
    // shows a desktop; nothing: the user default "zorv.host.virtualDisplaySessionCommand", else
    // x-session-manager or x-terminal-emulator when installed. "" runs nothing.
    std::optional<std::string> virtualSessionCommand;
};

// Fills env.media and the session members of env.services; without an X server (or without XTest)
// only the capture pipeline and publisher are set, and screen sessions are refused for missing
// permissions.
void wireScreenSessions(AppStateEnvironment& env, const HostSessionWiringOptions& options);

}  // namespace zorv
