#pragma once
// How long an AI-agent session may stay in the background and still be resumed.

#include <cmath>

namespace zorv {

struct ZorvAISessionPolicy {
    static constexpr double defaultSessionTTL = 720.0;  // seconds
    static constexpr double sessionTTL = defaultSessionTTL;

    // A NaN (an unknown time in the background) never resumes.
    static constexpr bool canResume(double afterBackgroundedFor) {
        return afterBackgroundedFor <= sessionTTL;
    }
};

}  // namespace zorv
