#pragma once
// Logger: one per component, named by subsystem ("com.zorv.remote.host") and category ("signaling").
//
// Messages use "{}" placeholders. Arguments are private unless wrapped in pub(): in release builds a
// private argument prints as "<private>", so tokens, paths and peer text never reach the log by
// accident. Use pub() only for values that are safe to show anyone (ids, states, counts).
//
// Lines go to the systemd journal when standard error is the journal's stream (JOURNAL_STREAM names
// it), or under a service whose standard error is no terminal, file or pipe; to standard error
// otherwise, so that a file or pipe the user chose gets every line.
// Thread-safe; a Logger is a cheap value that any thread may use.

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zorv {

enum class LogLevel { debug, info, notice, error, fault };

struct LogArg {
    std::string text;
    bool isPublic = false;
};

template <class T>
struct PublicArg {
    const T& value;
};

// Marks an argument as safe to print in release builds.
template <class T>
PublicArg<T> pub(const T& value) {
    return PublicArg<T>{value};
}

namespace detail {
template <class T>
std::string logText(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(v));
    } else if constexpr (std::is_arithmetic_v<T>) {
        return std::to_string(v);
    } else if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<std::underlying_type_t<T>>(v));
    } else {
        std::ostringstream os;
        os << v;
        return os.str();
    }
}
template <class T>
LogArg logArg(const T& v) {
    return {logText(v), false};
}
template <class T>
LogArg logArg(const PublicArg<T>& v) {
    return {logText(v.value), true};
}
}  // namespace detail

struct LogRecord {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

class Logger {
public:
    Logger(std::string subsystem, std::string category);

    template <class... A>
    void debug(std::string_view format, const A&... args) const { log(LogLevel::debug, format, args...); }
    template <class... A>
    void info(std::string_view format, const A&... args) const { log(LogLevel::info, format, args...); }
    template <class... A>
    void notice(std::string_view format, const A&... args) const { log(LogLevel::notice, format, args...); }
    template <class... A>
    void error(std::string_view format, const A&... args) const { log(LogLevel::error, format, args...); }
    template <class... A>
    void fault(std::string_view format, const A&... args) const { log(LogLevel::fault, format, args...); }

    template <class... A>
    void log(LogLevel level, std::string_view format, const A&... args) const {
        emit(level, format, {detail::logArg(args)...});
    }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Formats like the logger does; revealPrivate shows private arguments.
    static std::string format(std::string_view format, const std::vector<LogArg>& args, bool revealPrivate);

    // Tests capture what is logged; pass an empty function to restore the default outputs.
    using Sink = std::function<void(const LogRecord&)>;
    static void setSinkForTesting(Sink sink);
    // Whether private arguments print in full (debug builds, or ZORV_LOG_PRIVATE=1).
    static bool revealsPrivate();

private:
    void emit(LogLevel level, std::string_view format, std::vector<LogArg> args) const;

    std::string subsystem_;
    std::string category_;
};

}  // namespace zorv
