#include "Zorv_Host/Media/BulkSendWindow.hpp"

#include <algorithm>

namespace zorv {

BulkSendWindow::BulkSendWindow() : BulkSendWindow(Limits{}) {}

BulkSendWindow::BulkSendWindow(Limits limits) : limits_(limits), bytes_(limits.minBytes) {}

void BulkSendWindow::observe(std::uint64_t buffered, Duration now) {
    if (!started_) {
        started_ = true;
        lastBuffered_ = buffered;
        lastAt_ = now;
        sentSince_ = 0;
        return;
    }
    const Duration elapsed = now - lastAt_;
    const std::uint64_t before = lastBuffered_ + sentSince_;
    const std::uint64_t drained = before > buffered ? before - buffered : 0;
    // An interval that began with the channel empty says nothing of its pace: whatever was sent in
    // it may have gone out at once or just now.
    if (lastBuffered_ > 0 && elapsed > Duration::zero()) {
        sampleBytes_ += static_cast<double>(drained);
        sampleTime_ += elapsed;
        if (buffered == 0) sampleRanDry_ = true;
    }
    lastBuffered_ = buffered;
    lastAt_ = now;
    sentSince_ = 0;
    if (sampleTime_ < limits_.sampleSpan) return;

    const double seconds = std::chrono::duration<double>(sampleTime_).count();
    const double sample = sampleBytes_ / seconds;
    if (sampleRanDry_)
        rate_ = std::max(rate_, sample);  // the channel could have drained more
    else
        rate_ = rate_ == 0 ? sample : (rate_ + sample) / 2;
    sampleBytes_ = 0;
    sampleTime_ = Duration::zero();
    sampleRanDry_ = false;

    const double wanted = rate_ * std::chrono::duration<double>(limits_.target).count() -
                          static_cast<double>(limits_.transportBytes);
    bytes_ =
        std::clamp(static_cast<std::uint64_t>(std::max(wanted, 0.0)), limits_.minBytes, limits_.maxBytes);
}

}  // namespace zorv
