#pragma once
// FatalSignalCleanup: what the process puts right as it dies from a fatal signal, prepared in
// advance by its owner as bytes to write to a descriptor it holds open for that (a request that
// gives back a display's colour table, for instance), so that the signal handler does nothing but
// write(), poll() and read(), which are async-signal-safe: no allocation, no lock, no library call.
//
// A Slot is owned by one object and armed, re-armed and disarmed on that owner's thread; the crash
// handler (CrashReporting) calls runFromSignalHandler() from whichever thread crashed. A payload
// that is replaced stays allocated until the slot's next change, so a handler that is reading it
// meanwhile never reads freed memory. At most kSlots slots exist at once; a slot that finds none
// free stays unarmed (the owner's ordinary clean-up paths still run).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace zorv {

class FatalSignalCleanup {
public:
    static constexpr std::size_t kSlots = 8;

    // What the handler does for one slot: write `bytes` to `fd`; then, when `replyType` is set,
    // read `packetSize`-byte packets from fd until one starts with that byte (the answer to the
    // last request: everything before it has been carried out), waiting at most `replyWait`.
    struct Payload {
        int fd = -1;
        std::string bytes;
        std::optional<unsigned char> replyType;
        std::size_t packetSize = 32;
        std::chrono::milliseconds replyWait{1000};
    };

    class Slot {
    public:
        Slot();
        ~Slot();  // disarms
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        // Whether a slot was free for it.
        bool valid() const { return index_ >= 0; }
        void arm(Payload payload);
        void disarm();

    private:
        void replace(Payload* next);
        int index_ = -1;
        std::unique_ptr<Payload> current_;
        std::unique_ptr<Payload> retired_;
    };

    // Runs every armed slot's payload. Async-signal-safe; only for a fatal-signal handler.
    static void runFromSignalHandler() noexcept;
};

}  // namespace zorv
