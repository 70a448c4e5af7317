#pragma once
// EncoderDutyCycle: holds an encoder that shares the machine with the live stream to a share of
// the time. After a frame that kept the encoder busy for d, the next may start only d x (1 - share)
// / share later, so the encoder is busy at most `share` of the time, whatever a frame costs: a
// cheap frame (a small picture, a hardware encoder) leaves room for the next at once, an
// expensive one (a large picture in software) spaces the frames out. Busy time is wall time, so a
// machine too loaded to give the encoder its share spaces them out further.
//
// A plain value; its owner guards it.

#include <chrono>

namespace zorv {

class EncoderDutyCycle {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // share: of one core's time, in (0, 1]; other values count as 1.
    explicit EncoderDutyCycle(double share);

    // Whether a frame may start encoding at `now`.
    bool admits(TimePoint now) const { return now >= nextStart_; }
    // A frame was encoded from `start` to `end`.
    void encoded(TimePoint start, TimePoint end);

private:
    double share_;
    TimePoint nextStart_{};
};

}  // namespace zorv
