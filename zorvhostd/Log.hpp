#pragma once
// The daemon's own logging. Every line goes to the system log (syslog, identity "zorvhostd") and,
// when it is an emitted line, also to standard error with the "[zorvhostd] " prefix in one write.
//
// All callers run on the daemon's io thread; the test sink is set before the daemon starts.

#include <functional>
#include <string>
#include <string_view>

namespace zorv::hostd {

enum class LogLevel { normal, info, error };

// A line for both the system log and standard error.
void emit(std::string_view line, LogLevel level = LogLevel::normal);
// A line for the system log only (heartbeat, watcher set-up).
void logOnly(std::string_view line, LogLevel level);

// Tests see every line here instead of the system log and standard error. An empty sink restores
// the real outputs.
using LogSink = std::function<void(std::string_view line, LogLevel level, bool toStderr)>;
void setLogSinkForTesting(LogSink sink);

// The exact bytes `emit` writes to standard error for a line.
std::string stderrText(std::string_view line);

}  // namespace zorv::hostd
