#pragma once
// HostPrivacyCurtain: while a client asks for privacy, people in the room must not see what the
// client does, so every display of this machine except the captured one is blacked out. Three
// methods are tried in a fixed order: a black colour table on each display (gamma), else a fade of
// the displays to black, else one black full-screen window per screen. Each show builds the curtain
// anew around the display now captured, and takes down what is left of the one before only once the
// new one is up: a window system that stops answering half-way through leaves the screens covered as
// before; hide uncovers everything.
//
// DisplayCurtainSystem is what the curtain needs of the window system. On X11
// (makeX11DisplayCurtainSystem) the gamma method sets the CRTC gamma ramps through XRandR, there is
// no display fade (the method always reports failure), and the windows are override-redirect
// windows that take no pointer input. Unlike a system that undoes a program's colour tables when
// the program goes away, the X server keeps them, so the X11 backend writes the tables it replaced
// to a file in the user's state folder before it blacks a display out, puts them back when it is
// destroyed (program exit, including the orderly quit on SIGTERM, SIGINT and SIGHUP), and at its
// next creation when a previous run died with the curtain up.
//
// Ownership: AppState creates one curtain for its whole life and uses it on one thread at a time:
// the curtain's own lane in the program (the window system may stand still), the runtime's executor
// where there is no lane. Destroying the curtain closes its windows with their connection; the
// colour tables are the backend's to put back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/InputEvents.hpp"
#include "Platform/Logger.hpp"
#include "Platform/Result.hpp"

namespace zorv {

class DisplayCurtainSystem {
public:
    // An error code for the methods this window system does not have.
    static constexpr int kNotImplemented = 1006;
    // The error code of a call the system did not answer in time (it stands still).
    static constexpr int kNotAnswered = 1099;

    struct Screen {
        std::optional<DisplayId> number;  // the display the screen shows, when known
        ScreenRect frame;
    };
    // One black window; closing it (or dropping it) takes it off the screen.
    class Window {
    public:
        virtual ~Window() = default;
        virtual void close() = 0;
    };

    virtual ~DisplayCurtainSystem() = default;
    // The displays online now, in the system's order; empty when they cannot be read, nothing when
    // the system did not answer in time (it stands still).
    virtual std::optional<std::vector<DisplayId>> onlineDisplayIDs() = 0;
    // Makes every pixel of the display black; 0 or an error code. A table that would also darken
    // keepVisible (one scan-out shared by both) is refused with an error.
    virtual int setBlackGamma(DisplayId display, std::optional<DisplayId> keepVisible) = 0;
    // Puts back the colour tables of every display setBlackGamma() changed.
    virtual void restoreGamma() = 0;
    // Puts back the colour table of one display setBlackGamma() changed; false when the system did
    // not answer in time (the display stays black).
    virtual bool restoreGamma(DisplayId display) = 0;
    // A display-fade reservation for the given seconds: its token (never 0) or an error code.
    virtual Result<std::uint32_t, int> acquireFadeReservation(double seconds) = 0;
    // Fades every display from startBlend to endBlend (0 normal, 1 solid black); 0 or an error code.
    virtual int fade(std::uint32_t token, double durationSeconds, double startBlend, double endBlend) = 0;
    virtual int releaseFadeReservation(std::uint32_t token) = 0;
    // The screens in the system's order; nothing when the system did not answer in time.
    virtual std::optional<std::vector<Screen>> screens() = 0;
    // A borderless black window over the screen's frame, above everything, taking no pointer input;
    // a null one when it cannot be made, nothing when the system did not answer in time.
    virtual std::optional<std::unique_ptr<Window>> showBlackWindow(const Screen& screen) = 0;
};

// The X11 backend over the given display ("" means $DISPLAY), reading monitors from layout. The
// replaced colour tables are kept in gammaStateFile; tables left there by an earlier run are put
// back at once.
std::shared_ptr<DisplayCurtainSystem> makeX11DisplayCurtainSystem(std::string displayName,
                                                                  std::shared_ptr<DisplayLayout> layout,
                                                                  std::filesystem::path gammaStateFile);

// "$XDG_STATE_HOME/Zorv/privacy-curtain-gamma" plus the display's name.
std::filesystem::path defaultCurtainGammaStateFile(const std::string& displayName);

class HostPrivacyCurtain {
public:
    static constexpr double kFadeReservationSeconds = 15.0;

    // None: no window system to curtain; show and hide change nothing.
    explicit HostPrivacyCurtain(std::shared_ptr<DisplayCurtainSystem> system);
    ~HostPrivacyCurtain();
    HostPrivacyCurtain(const HostPrivacyCurtain&) = delete;
    HostPrivacyCurtain& operator=(const HostPrivacyCurtain&) = delete;

    // Covers every display but the excluded one (every display when none is excluded). False when
    // the window system did not answer at some step: the show is to be made again once it answers,
    // and until then the curtain in force (if any) stays up, with whatever of the new one went up,
    // and nothing is said to be covered.
    bool show(std::optional<DisplayId> excludingDisplayID, const std::string& reason);
    // Uncovers everything; does nothing (and logs nothing) when nothing is in force.
    void hide(const std::string& reason);

    bool gammaActive() const { return gammaActive_; }
    const std::set<DisplayId>& gammaCurtainedDisplays() const { return gammaCurtainedDisplays_; }
    bool fadeActive() const { return fadeActive_; }
    std::uint32_t fadeToken() const { return fadeToken_; }
    std::size_t windowCount() const { return windows_.size(); }

private:
    void closeWindows();
    // False, said once for as long as the window system keeps silent.
    bool notAnswered(const std::string& reason);
    enum class Cover { up, failed, notAnswered };
    // Blackens the tables of the targets; the tables the curtain in force blackened stay black.
    Cover applyGammaCurtain(std::vector<DisplayId> targets, std::optional<DisplayId> excludingDisplayID,
                            const std::string& reason, std::set<DisplayId>& curtained);
    Cover applyWindowCurtain(std::optional<DisplayId> excludingDisplayID);
    // Once the new cover is up, what is left of the ones before comes down: the first `oldWindows`
    // windows, the fade unless kept, and the tables not in `keptTables` (all of them when none).
    // False when the window system did not answer a table's return.
    bool takeDownTheRest(std::size_t oldWindows, bool keepFade, const std::set<DisplayId>* keptTables);
    void clearGammaCurtain(const std::string& reason);
    Cover applyDisplayFade(const std::string& reason);
    void clearDisplayFade(const std::string& reason);

    const Logger log_{"com.zorv.remote.host", "host-privacy-curtain"};
    std::shared_ptr<DisplayCurtainSystem> system_;
    std::vector<std::unique_ptr<DisplayCurtainSystem::Window>> windows_;
    std::set<DisplayId> gammaCurtainedDisplays_;
    bool gammaActive_ = false;
    std::uint32_t fadeToken_ = 0;
    bool fadeActive_ = false;
    bool waitingForAnswer_ = false;
};

}  // namespace zorv
