#include "Platform/Logger.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#if ZORV_HAVE_SYSTEMD
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#endif

namespace zorv {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
Logger::Sink& testSink() {
    static Logger::Sink sink;
    return sink;
}

#if ZORV_HAVE_SYSTEMD
// Whether standard error is the stream JOURNAL_STREAM names ("DEVICE:INODE", as systemd writes it).
// The variable passes on to everything a unit's programs start, shells and scripts included, so
// its presence alone says nothing of where our standard error goes.
bool stderrIsNamedStream(const char* journalStream, const struct stat& err) {
    unsigned long long device = 0, inode = 0;
    char end = 0;
    if (std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    return static_cast<unsigned long long>(err.st_dev) == device &&
           static_cast<unsigned long long>(err.st_ino) == inode;
}

bool journalAvailable() {
    static const bool available = [] {
        struct stat err {};
        const bool stderrOpen = ::fstat(STDERR_FILENO, &err) == 0;
        if (const char* journalStream = std::getenv("JOURNAL_STREAM"))
            if (stderrOpen && stderrIsNamedStream(journalStream, err)) return true;
        // A service whose standard error goes nowhere we can read (not a terminal, file or pipe
        // someone chose) still has the journal, when one runs.
        if (std::getenv("INVOCATION_ID") == nullptr) return false;
        if (stderrOpen && (S_ISREG(err.st_mode) || S_ISFIFO(err.st_mode) || ::isatty(STDERR_FILENO)))
            return false;
        struct stat journalSocket {};
        return ::stat("/run/systemd/journal/socket", &journalSocket) == 0;
    }();
    return available;
}
#endif

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "?";
}

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool Logger::revealsPrivate() {
#if ZORV_DEBUG_LOG_PRIVATE
    return true;
#else
    static const bool reveal = [] {
        const char* v = std::getenv("ZORV_LOG_PRIVATE");
        return v != nullptr && std::string_view(v) == "1";
    }();
    return reveal;
#endif
}

std::string Logger::format(std::string_view format, const std::vector<LogArg>& args, bool revealPrivate) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}') {
            if (next < args.size()) {
                const LogArg& a = args[next++];
                out += (a.isPublic || revealPrivate) ? a.text : std::string("<private>");
            } else {
                out += "{}";
            }
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

void Logger::setSinkForTesting(Sink sink) {
    std::lock_guard lock(sinkMutex());
    testSink() = std::move(sink);
}

void Logger::emit(LogLevel level, std::string_view fmt, std::vector<LogArg> args) const {
    LogRecord record{level, subsystem_, category_, format(fmt, args, revealsPrivate())};
    {
        std::lock_guard lock(sinkMutex());
        if (testSink()) {
            testSink()(record);
            return;
        }
    }
#if ZORV_HAVE_SYSTEMD
    if (journalAvailable()) {
        static const int priorities[] = {LOG_DEBUG, LOG_INFO, LOG_NOTICE, LOG_ERR, LOG_CRIT};
        sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d",
                        priorities[static_cast<int>(level)], "ZORV_SUBSYSTEM=%s", subsystem_.c_str(),
                        "ZORV_CATEGORY=%s", category_.c_str(), nullptr);
        return;
    }
#endif
    if (level == LogLevel::debug && std::getenv("ZORV_LOG_DEBUG") == nullptr) return;
    std::fprintf(stderr, "[%s:%s] %s: %s\n", subsystem_.c_str(), category_.c_str(), levelName(level),
                 record.message.c_str());
}

}  // namespace zorv
