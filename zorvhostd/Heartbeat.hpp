#pragma once
// Proves in the system log that the daemon is alive: one line every interval, counting from 1. The
// n-th line is due n intervals after start, whenever the one before it ran, so late beats do not
// push the schedule back. Created and started once by start-up; runs on the io thread until it is
// destroyed.

#include <cstdint>
#include <memory>

#include "zorvhostd/Clock.hpp"

namespace zorv::hostd {

class Heartbeat : public std::enable_shared_from_this<Heartbeat> {
public:
    Heartbeat(Clock& clock, Millis interval) : clock_(clock), interval_(interval) {}
    void start();
    std::uint64_t beats() const { return beats_; }

private:
    void arm();
    Clock& clock_;
    Millis interval_;
    Millis startedAt_{0};
    std::unique_ptr<Timer> timer_;
    std::uint64_t beats_ = 0;
};

}  // namespace zorv::hostd
