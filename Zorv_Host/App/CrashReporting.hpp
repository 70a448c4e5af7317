#pragma once
// CrashReporting: notices at the next launch that the previous run did not end through an orderly
// quit and, when the user has allowed crash reports, writes a report of that run to the log.
//
// A clean-exit flag in the user defaults is cleared at launch and set again by the orderly quit
// (markCleanExit). An uncaught C++ exception (through std::set_terminate) and a fatal signal (on an
// alternate stack) leave a description in a crash file opened at install, and write it to standard
// error too (where whoever ran the program, or the log the run's script keeps, sees why it ended),
// with async-signal-safe calls only, since the process may be in any state by then; the handler
// first runs the clean-ups prepared through FatalSignalCleanup. Nothing is sent over the network.
//
// install() is called once per process from the program's entry, before anything else starts; the
// handlers it installs are process-wide. markCleanExit() runs on the thread that ends the program.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UserDefaults.hpp"
#include "ZorvShared/API/AppBundleInfo.hpp"

namespace zorv {

struct CrashReportingEnvironment {
    UserDefaults* defaults = nullptr;
    // Where the handlers write the description of a crash; opened (and emptied) at install.
    std::filesystem::path crashFile;
    // The running build's information values; the report names the build's commit.
    const AppBundleInfo* bundle = nullptr;
};

class CrashReporting {
public:
    static constexpr std::string_view kCleanExitKey = "zorv.crashReporting.cleanExit";
    static constexpr std::string_view kLastCrashKey = "zorv.crashReporting.lastCrash";
    static constexpr std::string_view kEnabledKey = "zorv.crashReporting.enabled";
    static constexpr std::string_view kNoDescription = "Abnormal termination (no Obj-C exception captured).";
    // The handlers write at most this many stack frames.
    static constexpr int kMaxFrames = 24;
    // A crash file longer than this is read only this far.
    static constexpr std::size_t kMaxReportBytes = 64 * 1024;

    // Reports the previous run's crash (when it had one and consent is on), clears the clean-exit
    // flag, and arms the exception and signal handlers. False when the crash file could not be
    // opened: the flag still works, crashes are then reported without a description.
    static bool install(const CrashReportingEnvironment& environment);
    // The orderly end of the program.
    static void markCleanExit(UserDefaults& defaults);

    // "Zorv crash report (build <commit or unknown>):\n<text>".
    static std::string reportText(const AppBundleInfo& bundle, std::string_view text);

private:
    static void handlePreviousCrash(const CrashReportingEnvironment& environment);
};

}  // namespace zorv
