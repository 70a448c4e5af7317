#include "Zorv_Host/Media/EncoderDutyCycle.hpp"

#include <cmath>

namespace zorv {

EncoderDutyCycle::EncoderDutyCycle(double share) : share_(std::isfinite(share) && share > 0 && share < 1 ? share : 1.0) {}

void EncoderDutyCycle::encoded(TimePoint start, TimePoint end) {
    const auto busy = end > start ? end - start : TimePoint::duration::zero();
    nextStart_ = end + std::chrono::duration_cast<TimePoint::duration>(busy * ((1 - share_) / share_));
}

}  // namespace zorv
