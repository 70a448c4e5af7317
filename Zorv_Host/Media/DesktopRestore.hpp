#pragma once
// DesktopRestore: what the host changed on the desktop's X server (the privacy curtain's black
// colour tables, the virtual displays' monitors and the screen grown for them) and has not seen put
// back, handed on as the program ends to a small process of the host's own that outlives it.
//
// The host puts these back itself whenever the server answers. One that stands still (stopped, hung)
// as the host ends would take the requests the host sent it only after the host has gone, and a
// server drops the requests of a client that closed before it read them: the desktop would stay dark
// or grown until the next start. So the host program, as its last act, starts itself again in the
// restore form (`ZorvHost --put-back-desktop …`), which connects to the server (the connect waits for
// it to answer), puts back exactly what the next start would, and ends: once done, once the server is
// gone, or after kLongestWait whatever happens.
//
// One per program, made by its entry and given to the composition root, which hands it to the
// curtain and the monitors; they report from any thread (the curtain's and the monitors' lanes).
// handOn() is called once, after the runtime has stopped. Without a program (tests) nothing is handed
// on.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zorv {

class DesktopRestore {
public:
    // `program` is started in the restore form; empty: nothing is ever handed on.
    explicit DesktopRestore(std::string program);

    // The colour tables recorded in `stateFile` for `display` are to be put back when the file is
    // still there as the program ends (the curtain removes it once the server has taken them back).
    void watchColourTables(const std::string& display, const std::filesystem::path& stateFile);
    // This process has grown the screen of `display` or added monitors to it / has removed them all
    // again, the screen back at its size (or nothing left to put back).
    void monitorsMade(const std::string& display);
    void monitorsRemoved(const std::string& display);

    // Starts the restore form for each display with something left to put back; the program's own
    // clean-up is over by then. Returns how many processes were started.
    int handOn();

    // The restore form's command line: whether `arguments` (argv without argv[0]) ask for it, and
    // carrying it out (the process's exit status: 0 once done, 1 when no server answered).
    static bool isRestoreRequest(const std::vector<std::string>& arguments);
    static int carryOut(const std::vector<std::string>& arguments);

    // The restore form gives up after this long, however long the server stands still.
    static constexpr std::chrono::minutes kLongestWait{10};

private:
    struct Pending {
        std::vector<std::filesystem::path> colourTables;
        bool monitors = false;
    };

    std::string program_;
    std::mutex mutex_;
    std::map<std::string, Pending> pending_;
    bool handedOn_ = false;
};

// What the restore form does, each on a connection of its own that waits for the server however
// long it takes (the process is bounded as a whole). False when no X server answered.
// The colour tables recorded in `stateFile` put back (the file is read once the server answers), and
// the file removed unless a run started meanwhile has written its own record there.
bool putBackCurtainColourTables(const std::string& display, const std::filesystem::path& stateFile);
// The monitors of the host process `host` removed from the screen, and its size put back.
bool removeMonitorsOfHost(const std::string& display, pid_t host);

}  // namespace zorv
