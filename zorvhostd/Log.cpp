#include "zorvhostd/Log.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace zorv::hostd {
namespace {

std::mutex sinkMutex;
LogSink& sinkSlot() {
    static LogSink sink;
    return sink;
}

int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::info: return LOG_INFO;
        case LogLevel::error: return LOG_ERR;
        case LogLevel::normal: break;
    }
    return LOG_NOTICE;
}

void toSystemLog(std::string_view line, LogLevel level) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("zorvhostd", LOG_PID | LOG_NDELAY, LOG_DAEMON); });
    syslog(syslogPriority(level), "%.*s", static_cast<int>(line.size()), line.data());
}

void writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool deliverToSink(std::string_view line, LogLevel level, bool toStderr) {
    std::lock_guard lock(sinkMutex);
    if (!sinkSlot()) return false;
    sinkSlot()(line, level, toStderr);
    return true;
}

}  // namespace

std::string stderrText(std::string_view line) {
    std::string text = "[zorvhostd] ";
    text.append(line);
    text.push_back('\n');
    return text;
}

void emit(std::string_view line, LogLevel level) {
    if (deliverToSink(line, level, true)) return;
    toSystemLog(line, level);
    writeAll(STDERR_FILENO, stderrText(line));
}

void logOnly(std::string_view line, LogLevel level) {
    if (deliverToSink(line, level, false)) return;
    toSystemLog(line, level);
}

void setLogSinkForTesting(LogSink sink) {
    std::lock_guard lock(sinkMutex);
    sinkSlot() = std::move(sink);
}

}  // namespace zorv::hostd
