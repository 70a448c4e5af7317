#include "ZorvShared/Signaling/RetryPolicy.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <random>

namespace zorv {

RetryRandom systemRetryRandom() {
    return [](double low, double high) {
        static std::mutex mutex;
        static std::mt19937_64 engine{std::random_device{}()};
        std::lock_guard lock(mutex);
        // uniform_real_distribution leaves out its upper end; the jitter range includes it.
        std::uniform_real_distribution<double> distribution(low, std::nextafter(high, std::numeric_limits<double>::max()));
        return std::min(distribution(engine), high);
    };
}

RetryPolicy::RetryPolicy(std::int64_t maxAttempts, Duration initialDelay, Duration maxDelay,
                         std::optional<Duration> totalTimeout, double jitter)
    : maxAttempts_(maxAttempts),
      initialDelay_(initialDelay),
      maxDelay_(maxDelay),
      totalTimeout_(totalTimeout),
      jitter_(jitter) {
    if (maxAttempts < 1 || !(jitter >= 0.0 && jitter <= 1.0)) {
        std::fprintf(stderr, "RetryPolicy: maxAttempts must be at least 1 and jitter within 0...1\n");
        std::abort();
    }
}

RetryPolicy RetryPolicy::unattendedSession() {
    return RetryPolicy(5, std::chrono::seconds(1), std::chrono::seconds(8), std::nullopt, 0.25);
}

RetryPolicy RetryPolicy::apiRequest() {
    return RetryPolicy(3, std::chrono::milliseconds(250), std::chrono::seconds(2), std::nullopt, 0.2);
}

RetryPolicy RetryPolicy::signalingReconnect() {
    return RetryPolicy(10, std::chrono::seconds(1), std::chrono::seconds(30), std::chrono::seconds(300), 0.3);
}

Duration RetryPolicy::jittered(Duration delay, const RetryRandom& random) const {
    if (jitter_ == 0.0) return delay;
    const double r = random(-jitter_, jitter_);
    const double seconds = std::chrono::duration<double>(delay).count() * (1.0 + r);
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

bool isRetryableHostUnavailable(const PlatformError& error) {
    const std::string& d = error.domain;
    if (d == "SignalError" || d == "ZorvAPIError" || d == "NSURLSessionErrorDomain" || d == "kCFErrorDomainCFNetwork")
        return true;
    if (d != "NSPOSIXErrorDomain") return false;
    if (error.code < std::numeric_limits<std::int32_t>::min() || error.code > std::numeric_limits<std::int32_t>::max())
        return false;
    // This platform's numbers for the names (they differ between systems).
    switch (static_cast<std::int32_t>(error.code)) {
        case ECONNREFUSED:
        case ECONNRESET:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
        case EPIPE: return true;
        default: return false;
    }
}

}  // namespace zorv
