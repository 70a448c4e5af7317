#include "Zorv_Host/Media/DesktopRestore.hpp"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "Platform/ChildProcess.hpp"
#include "Platform/Logger.hpp"

namespace zorv {

namespace {

constexpr const char* kRestoreFlag = "--put-back-desktop";
constexpr const char* kColourTablesFlag = "--colour-tables";
constexpr const char* kMonitorsOfFlag = "--monitors-of";

const Logger& restoreLog() {
    static const Logger log{"com.zorv.remote.host", "desktop-restore"};
    return log;
}

// The restore form's bound: whatever the server does, the process ends (a write and _exit are all
// a signal handler may do).
void giveUp(int) {
    static const char line[] =
        "zorv-host: the X server did not answer in time; what the host changed on the desktop is left to its "
        "next "
        "start\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(1);
}

// The display as the log names it: "" is the one DISPLAY names.
std::string shownDisplay(const std::string& display) {
    if (!display.empty()) return display;
    const char* fromEnvironment = std::getenv("DISPLAY");
    return fromEnvironment && *fromEnvironment ? fromEnvironment : "(DISPLAY unset)";
}

struct Request {
    std::string display;
    std::vector<std::filesystem::path> colourTables;
    std::optional<pid_t> monitorsOf;
};

// --put-back-desktop DISPLAY [--colour-tables FILE]... [--monitors-of PID]
std::optional<Request> parse(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || arguments[0] != kRestoreFlag) return std::nullopt;
    Request request;
    request.display = arguments[1];
    for (std::size_t i = 2; i < arguments.size(); i += 2) {
        if (i + 1 >= arguments.size()) return std::nullopt;
        const std::string& value = arguments[i + 1];
        if (arguments[i] == kColourTablesFlag && !value.empty()) {
            request.colourTables.emplace_back(value);
        } else if (arguments[i] == kMonitorsOfFlag) {
            pid_t pid = 0;
            const auto end = value.data() + value.size();
            const auto parsed = std::from_chars(value.data(), end, pid);
            if (parsed.ec != std::errc() || parsed.ptr != end || pid <= 0) return std::nullopt;
            request.monitorsOf = pid;
        } else {
            return std::nullopt;
        }
    }
    return request;
}

}  // namespace

DesktopRestore::DesktopRestore(std::string program) : program_(std::move(program)) {}

void DesktopRestore::watchColourTables(const std::string& display, const std::filesystem::path& stateFile) {
    std::lock_guard lock(mutex_);
    auto& files = pending_[display].colourTables;
    for (const auto& file : files)
        if (file == stateFile) return;
    files.push_back(stateFile);
}

void DesktopRestore::monitorsMade(const std::string& display) {
    std::lock_guard lock(mutex_);
    pending_[display].monitors = true;
}

void DesktopRestore::monitorsRemoved(const std::string& display) {
    std::lock_guard lock(mutex_);
    pending_[display].monitors = false;
}

int DesktopRestore::handOn() {
    std::map<std::string, Pending> pending;
    {
        std::lock_guard lock(mutex_);
        if (handedOn_ || program_.empty()) return 0;
        handedOn_ = true;
        pending = pending_;
    }
    int started = 0;
    for (const auto& [display, what] : pending) {
        std::vector<std::string> arguments{kRestoreFlag, display};
        for (const auto& file : what.colourTables) {
            std::error_code ec;
            if (!std::filesystem::exists(file, ec)) continue;
            arguments.insert(arguments.end(), {kColourTablesFlag, file.string()});
        }
        if (what.monitors) arguments.insert(arguments.end(), {kMonitorsOfFlag, std::to_string(::getpid())});
        if (arguments.size() == 2) continue;
        // A session of its own: a terminal closing as the host ends does not end the restore too.
        auto child = startDetachedChild(ChildSpec{.program = program_,
                                                  .arguments = std::move(arguments),
                                                  .streams = ChildSpec::Streams::inherited,
                                                  .group = ChildSpec::Group::ownSession});
        if (child.ok()) {
            restoreLog().info(
                "what the host's clean-up left undone on the X display {} is handed on: process {} puts "
                "the desktop back once the X server answers",
                pub(shownDisplay(display)), pub(child.value()));
            ++started;
        } else {
            restoreLog().error(
                "nothing can put the desktop back after the host ends ({}); the next start does",
                pub(child.error()));
        }
    }
    return started;
}

bool DesktopRestore::isRestoreRequest(const std::vector<std::string>& arguments) {
    return !arguments.empty() && arguments[0] == kRestoreFlag;
}

int DesktopRestore::carryOut(const std::vector<std::string>& arguments) {
    const auto request = parse(arguments);
    if (!request) {
        std::fprintf(stderr, "usage: ZorvHost %s DISPLAY [%s FILE]... [%s PID]\n", kRestoreFlag,
                     kColourTablesFlag, kMonitorsOfFlag);
        return 2;
    }
    ::signal(SIGALRM, giveUp);
    ::alarm(static_cast<unsigned>(std::chrono::seconds(kLongestWait).count()));
    restoreLog().info("what the host changed on the X display {} is put back once the X server answers",
                      pub(shownDisplay(request->display)));
    bool answered = true;
    for (const auto& file : request->colourTables)
        answered = putBackCurtainColourTables(request->display, file) && answered;
    if (request->monitorsOf)
        answered = removeMonitorsOfHost(request->display, *request->monitorsOf) && answered;
    if (!answered) {
        restoreLog().error("the X display {} is gone: nothing is put back", pub(shownDisplay(request->display)));
        return 1;
    }
    restoreLog().info("the X display {} is as the host found it", pub(shownDisplay(request->display)));
    return 0;
}

}  // namespace zorv
