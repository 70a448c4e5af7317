#pragma once
// PlatformError: a failure described the way the platform's error objects describe one (a domain, a
// code, a dictionary of extra values that may nest further errors, and the texts shown to people).
// Code that must recognise a failure by what is buried in its chain (a Local Network denial, a
// connectivity timeout) walks this shape; transport errors are converted to it at the boundary.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorv {

struct PlatformError;

// One value of an error's extra information.
struct ErrorValue {
    using Array = std::vector<ErrorValue>;
    using Dictionary = std::map<std::string, ErrorValue>;
    std::variant<std::monostate, std::shared_ptr<PlatformError>, std::string, std::int64_t, double, bool, Array,
                 Dictionary>
        value;

    ErrorValue() = default;
    ErrorValue(std::shared_ptr<PlatformError> e) : value(std::move(e)) {}  // NOLINT: a value of the union
    ErrorValue(std::string s) : value(std::move(s)) {}                    // NOLINT
    ErrorValue(const char* s) : value(std::string(s)) {}                  // NOLINT
    ErrorValue(std::int64_t i) : value(i) {}                              // NOLINT
    ErrorValue(int i) : value(static_cast<std::int64_t>(i)) {}             // NOLINT
    ErrorValue(double d) : value(d) {}                                    // NOLINT
    ErrorValue(Array a) : value(std::move(a)) {}                          // NOLINT
    ErrorValue(Dictionary d) : value(std::move(d)) {}                     // NOLINT

    // The value's ordinary text: a number's decimal digits, an error's description.
    std::string descriptionText() const;
};

struct PlatformError {
    static constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
    static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
    static constexpr std::int64_t kURLErrorTimedOut = -1001;
    static constexpr std::int64_t kURLErrorCannotConnectToHost = -1004;
    static constexpr std::int64_t kURLErrorNotConnectedToInternet = -1009;

    std::string domain;
    std::int64_t code = 0;
    ErrorValue::Dictionary userInfo;
    std::string localizedDescription;
    std::optional<std::string> localizedFailureReason;
    std::optional<std::string> localizedRecoverySuggestion;

    // "Error Domain=D Code=N "localized description" UserInfo={key=value, ...}" with nested errors
    // written the same way.
    std::string description() const;
};

}  // namespace zorv
