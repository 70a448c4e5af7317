#pragma once
// PowerEvents: the system's announcements that it is about to sleep and that it has woken up.
//
// The Linux backend listens to logind's PrepareForSleep signal on the system bus and holds a
// "delay" sleep inhibitor while it runs, so the will-sleep observers get to run before the machine
// suspends (the lock is handed back once they have run, and taken again on wake). Without a system
// bus or logind it logs once and announces nothing.
//
// Observers are called on the executor given to the backend, one announcement at a time, in
// registration order. add/remove are called on that executor too. Owned by the host runtime's
// composition root and shared with the host runtime; destruction stops the listening.

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Executor.hpp"

namespace zorv {

class PowerEvents {
public:
    enum class Kind { willSleep, didWake };
    using Observer = std::function<void()>;
    using Registration = std::uint64_t;

    virtual ~PowerEvents() = default;
    virtual Registration addObserver(Kind kind, Observer observer) = 0;
    virtual void removeObserver(Registration registration) = 0;
};

// logind's PrepareForSleep on the system bus (nothing when the program is built without sd-bus).
std::shared_ptr<PowerEvents> makeLogindPowerEvents(Executor executor);

}  // namespace zorv
