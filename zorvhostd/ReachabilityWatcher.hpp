#pragma once
// Follows whether the relay's host is reachable and calls back on every change to reachable, so a
// returning network ends the relay client's back-off wait at once. When the platform watch cannot
// be set up (early at boot), it retries with its own exponential back-off.
//
// Created once by start-up and never stopped; runs on the io thread. Reachability comes as flags:
// reachable means bit 0x2 set and bit 0x4 (connection required) clear.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zorvhostd/Clock.hpp"

namespace zorv::hostd {

// The platform side of the watch (rtnetlink on Linux; a fake in tests).
class ReachabilityMonitor {
public:
    enum class SetupFailure { create, callback, schedule };
    virtual ~ReachabilityMonitor() = default;
    // Starts delivering flag reports to `onFlags` on the io thread; nothing on success.
    virtual std::optional<SetupFailure> start(std::function<void(std::uint32_t flags)> onFlags) = 0;
    // The flags now, when they can be read.
    virtual std::optional<std::uint32_t> currentFlags() = 0;
    virtual void stop() = 0;
};

class ReachabilityWatcher : public std::enable_shared_from_this<ReachabilityWatcher> {
public:
    static constexpr std::uint32_t reachableFlag = 0x2;
    static constexpr std::uint32_t connectionRequiredFlag = 0x4;

    ReachabilityWatcher(Clock& clock, std::unique_ptr<ReachabilityMonitor> monitor, std::string host,
                        Millis backoff = Millis(1000), Millis maxBackoff = Millis(60000));
    ~ReachabilityWatcher();

    void setOnBecameReachable(std::function<void()> callback) { onBecameReachable_ = std::move(callback); }
    void start();
    void handle(std::uint32_t flags);

    std::optional<bool> lastReachable() const { return lastReachable_; }

private:
    void setupFailed(const std::string& what);
    void scheduleRestart(Millis delay);

    Clock& clock_;
    std::unique_ptr<ReachabilityMonitor> monitor_;
    std::string host_;
    Millis initialBackoff_;
    Millis backoff_;
    Millis maxBackoff_;
    std::optional<bool> lastReachable_;
    bool monitoring_ = false;
    std::function<void()> onBecameReachable_;
    std::unique_ptr<Timer> restartTimer_;
};

}  // namespace zorv::hostd
