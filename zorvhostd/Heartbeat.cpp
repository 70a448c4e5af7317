#include "zorvhostd/Heartbeat.hpp"

#include <unistd.h>

#include "zorvhostd/Log.hpp"

namespace zorv::hostd {

void Heartbeat::start() { arm(); }

void Heartbeat::arm() {
    std::weak_ptr<Heartbeat> weak = weak_from_this();
    timer_ = clock_.schedule(interval_, [weak] {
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
