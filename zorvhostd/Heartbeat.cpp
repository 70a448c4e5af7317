#include "zorvhostd/Heartbeat.hpp"

#include <unistd.h>

#include <algorithm>

#include "zorvhostd/Log.hpp"

namespace zorv::hostd {

void Heartbeat::start() {
    startedAt_ = clock_.now();
    arm();
}

void Heartbeat::arm() {
    std::weak_ptr<Heartbeat> weak = weak_from_this();
    const Millis due = startedAt_ + interval_ * static_cast<Millis::rep>(beats_ + 1);
    timer_ = clock_.schedule(std::max(Millis{0}, due - clock_.now()), [weak] {
        auto self = weak.lock();
        if (!self) return;
        ++self->beats_;
        logOnly("heartbeat #" + std::to_string(self->beats_) + " — zorvhostd alive (pid " +
                    std::to_string(::getpid()) + ")",
                LogLevel::info);
        self->arm();
    });
}

}  // namespace zorv::hostd
