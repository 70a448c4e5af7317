#include "Zorv_Host/App/CrashReporting.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <typeinfo>

#include "Platform/FatalSignalCleanup.hpp"
#include "Platform/Logger.hpp"
#include "Platform/ProgramSymbols.hpp"
#include "Zorv_Host/App/ZorvBuildInfo.hpp"

namespace zorv {
namespace {

const Logger& crashLog() {
    static const Logger log{"com.zorv.remote.host", "crash-reporting"};
    return log;
}

// Process-wide state of the handlers. The signal handler may read only these.
int g_crashFd = -1;
std::atomic<bool> g_crashWritten{false};
constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

using ProgramSymbols::writeAll;

void writeText(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

// Where a crash's words go: the crash file, which the next launch reports, and standard error,
// where whoever ran the program looks for why it ended (the log file the run's script keeps). On
// standard error the first line is a fault line as the logger writes it.
constexpr const char* kStderrHead = "[com.zorv.remote.host:crash-reporting] fault: ";

// The description's first line (its head: the signal, or the exception's name and reason), then a
// line feed and the stack frames, one a line, to the crash file and to standard error; a frame of
// the program itself is named by its function (the symbol table mapped in advance). Only write(),
// fsync() and backtrace(), loaded in advance.
template <class WriteHead>
void writeDescription(WriteHead writeHead) {
    void* frames[CrashReporting::kMaxFrames];
    const int count = ::backtrace(frames, CrashReporting::kMaxFrames);
    const int fd = g_crashFd;
    if (fd >= 0) {
        writeHead(fd);
        writeText(fd, "\n");
        ProgramSymbols::writeFrames(fd, frames, count);
        ::fsync(fd);
    }
    writeText(STDERR_FILENO, kStderrHead);
    writeHead(STDERR_FILENO);
    writeText(STDERR_FILENO, "\n");
    ProgramSymbols::writeFrames(STDERR_FILENO, frames, count);
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// Async-signal-safe: write(), fsync(), backtrace() (loaded in advance) and raise() only, and the
// prepared clean-ups (which write, poll and read). SIGPIPE is blocked while it runs (a standard
// error whose reader is gone must not end the process under another signal).
void fatalSignalHandler(int signal, siginfo_t*, void*) {
    // First what the user sees: a display the privacy curtain left dark gets its colours back.
    FatalSignalCleanup::runFromSignalHandler();
    if (!g_crashWritten.exchange(true)) {
        char number[12];
        int n = sizeof(number);
        int value = signal;
        number[--n] = '\0';
        do {
            number[--n] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && n > 0);
        writeDescription([&](int fd) {
            writeText(fd, signalName(signal));
            writeText(fd, ": fatal signal ");
            writeText(fd, number + n);
        });
    }
    // The handler was reset to the default action on entry: the signal now ends the process.
    ::raise(signal);
}

void terminateHandler() {
    if (!g_crashWritten.exchange(true)) {
        std::string name = "std::terminate";
        std::string reason;
        if (std::exception_ptr current = std::current_exception()) {
            if (const std::type_info* type = abi::__cxa_current_exception_type()) {
                int status = 0;
                std::unique_ptr<char, decltype(&std::free)> demangled(
                    abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
                name = status == 0 && demangled ? demangled.get() : type->name();
            }
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                reason = e.what();
            } catch (...) {
            }
        }
        writeDescription([&](int fd) {
            writeAll(fd, name.data(), name.size());
            writeText(fd, ": ");
            writeAll(fd, reason.data(), reason.size());
        });
    }
    std::abort();
}

void installSignalHandlers() {
    // The handlers run on a stack of their own, so a stack overflow can still be described. The
    // stack stays registered until the process is gone, so it is never freed: a static owner would
    // free it during exit, and a signal taken after that (the leak checker stopping the threads, a
    // crash in another exit handler) would be written onto freed memory.
    const std::size_t stackSize = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
    static char* const alternateStack = new char[stackSize];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = stackSize;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = fatalSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGPIPE);
    for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

std::optional<std::string> readCrashFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(CrashReporting::kMaxReportBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string CrashReporting::reportText(const AppBundleInfo& bundle, std::string_view text) {
    const std::string build =
        ZorvBuildInfo::bundleString(bundle, ZorvBuildInfo::commitKey).value_or("unknown");
    return "Zorv crash report (build " + build + "):\n" + std::string(text);
}

void CrashReporting::handlePreviousCrash(const CrashReportingEnvironment& env) {
    if (env.defaults->boolValue(kEnabledKey).value_or(false)) {
        std::optional<std::string> text = env.defaults->stringValue(kLastCrashKey);
        if (!text && !env.crashFile.empty()) text = readCrashFile(env.crashFile);
        static const AppBundleInfo noBundle;
        const std::string report =
            reportText(env.bundle ? *env.bundle : noBundle, text.value_or(std::string(kNoDescription)));
        crashLog().notice("{}", pub(report));
    }
    // Reported or not, a crash is never reported at a later launch.
    env.defaults->remove(kLastCrashKey);
}

bool CrashReporting::install(const CrashReportingEnvironment& env) {
    const std::optional<bool> cleanExit = env.defaults->boolValue(kCleanExitKey);
    if (cleanExit && !*cleanExit) handlePreviousCrash(env);
    env.defaults->set(kCleanExitKey, false);

    // Load what backtrace() needs now: its first call may allocate, which a signal handler must not.
    void* warmUp[1];
    (void)::backtrace(warmUp, 1);
    // The names of the program's own functions, for the stack (a stripped program has none).
    (void)ProgramSymbols::load();

    bool opened = false;
    if (!env.crashFile.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(env.crashFile.parent_path(), ec);
        const int fd =
            ::open(env.crashFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            if (g_crashFd >= 0) ::close(g_crashFd);
            g_crashFd = fd;
            opened = true;
        } else {
            crashLog().error("crash file could not be opened");
        }
    }
    g_crashWritten = false;
    std::set_terminate(terminateHandler);
    installSignalHandlers();
    return opened;
}

void CrashReporting::markCleanExit(UserDefaults& defaults) {
    defaults.set(kCleanExitKey, true);
}

}  // namespace zorv
