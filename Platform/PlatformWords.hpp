#pragma once
// The words by which the program names the computer it runs on and the system facilities it uses
// there. The product's sentences were first written for a Mac; on this platform each keeps its
// sentence and takes these words in place of the Mac's ("Sign in to register this computer."). This
// is the one place those words live: a text that names the computer or one of its facilities builds
// itself from here, never from a literal of its own.
//
// Only what a person reads comes from here. Wire keys, stored values, reason codes
// ("host_missing_accessibility"), device kinds ("hostMac") and accessibility identifiers
// ("host.thisMac.name") keep their names whatever this table says.
//
// Constants and pure functions; any thread.

#include <initializer_list>
#include <string>
#include <string_view>

namespace zorv {

struct PlatformWords {
    // The computer the program runs on, in running text and at the start of a sentence or title.
    std::string_view thisComputer;
    std::string_view ThisComputer;
    // The kind of computer, where the text says "the computer" or "your computer".
    std::string_view computer;
    // The system, where it grants, registers or refuses something.
    std::string_view system;
    // Where the host's status item lives.
    std::string_view menuBar;
    // Where the user changes the system's settings, and its privacy page.
    std::string_view systemSettings;
    std::string_view privacySettings;
    // The grant that lets a program see the screen, and the one that lets it send input.
    std::string_view screenCapture;
    std::string_view inputControl;
    // The VNC server that reaches the login screen, by the name the user looks for.
    std::string_view screenSharing;
    // The source that carries the computer's own sound to a session.
    std::string_view systemAudioSource;
    // Programs the session starts at login, and the setting listing them.
    std::string_view loginItems;
    // Whole-disk encryption, which may keep the login screen from a VNC server.
    std::string_view diskEncryption;
    // A host of the account (the device kind the wire calls "hostMac", which every host of this
    // build registers as) by its role beside the account's other devices ("Host Windows", "Mac
    // client"), and the kind of machine its mark stands for when it is read out.
    std::string_view hostRole;
    std::string_view hostMark;
};

// The words of this build's platform.
inline constexpr PlatformWords kPlatformWords{
    .thisComputer = "this computer",
    .ThisComputer = "This computer",
    .computer = "computer",
    .system = "Linux",
    .menuBar = "system tray",
    .systemSettings = "the desktop's settings",
    .privacySettings = "the desktop's settings",
    .screenCapture = "Screen capture",
    .inputControl = "Input control",
    .screenSharing = "VNC screen sharing",
    .systemAudioSource = "PulseAudio monitor",
    .loginItems = "Autostart",
    .diskEncryption = "Disk encryption",
    .hostRole = "Host computer",
    .hostMark = "Host",
};

// The pieces joined into one text: platformText({"Sign in to register ", words.thisComputer, "."}).
std::string platformText(std::initializer_list<std::string_view> pieces);

// The words as a title writes them, each word's first letter a capital: the table keeps a
// facility's name as running text shows it ("Screen capture"), a title in title case shows it as
// "Screen Capture Required".
std::string titleCased(std::string_view words);

}  // namespace zorv
