#pragma once
// The services the host program puts into each runtime's environment, for the windowed and the
// headless form alike (the composition root calls both functions each time a runtime is made, on
// the runtime's executor; the services live as long as that runtime):
// - wireScreenSessions: the screen session's media and desktop services: capture of the X display
//   (with its virtual displays: monitors added to the X screen, or private Xvfb servers where the
//   screen cannot grow, input and the clipboard then following them there), the WebRTC publisher,
//   input injection, the cursor broadcast, the clipboard, received files and the display-wake
//   assertion.
// - wireHostServices: the per-host services every kind of session and the runtime itself use: the
//   home-folder file service, the AI tunnel host over the agents found on this computer, the
//   snapshot uploader, the notification forwarder, logind's sleep and wake, the rtnetlink path
//   monitor and the application data folder.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Executor.hpp"
#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

class DesktopRestore;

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
    // Hears what the host changed on the X display and has not put back yet (the colour tables,
    // the monitors), for the program to hand on as it ends; nothing: left to the next start.
    std::shared_ptr<DesktopRestore> desktopRestore;
};

class ScreenSource;

// Fills env.media and the session members of env.services; without an X server (or without XTest)
// only the capture pipeline and publisher are set, and screen sessions are refused for missing
// permissions. The screen source it captures from (also the snapshot's picture).
std::shared_ptr<ScreenSource> wireScreenSessions(AppStateEnvironment& env,
                                                 const HostSessionWiringOptions& options);

// Where the per-host services do their blocking or serialised work, off the runtime's thread.
struct HostServiceExecutors {
    Executor fileReads;  // the file service's reads
    Executor aiTunnel;   // the AI tunnel host, its provider service and discovery
};

// Fills the per-host members of env.services, the snapshot uploader factory, power events, the path
// monitor factory and the application data folder. Needs env.executor, env.clock and env.account.
// A data folder that cannot be made the user's own is logged and left unset.
void wireHostServices(AppStateEnvironment& env, const HostServiceExecutors& executors,
                      std::shared_ptr<ScreenSource> screens);

// $XDG_DATA_HOME, with its "Zorv" folder made the user's own (0700); nothing when that fails.
std::optional<std::filesystem::path> prepareApplicationSupportDirectory();

}  // namespace zorv
