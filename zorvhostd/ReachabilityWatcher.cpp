#include "zorvhostd/ReachabilityWatcher.hpp"

#include <cstdio>

#include "zorvhostd/Log.hpp"

namespace zorv::hostd {

namespace {
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}
}  // namespace

ReachabilityWatcher::ReachabilityWatcher(Clock& clock, std::unique_ptr<ReachabilityMonitor> monitor, std::string host,
                                         Millis backoff, Millis maxBackoff)
    : clock_(clock), monitor_(std::move(monitor)), host_(std::move(host)), initialBackoff_(backoff),
      backoff_(backoff), maxBackoff_(maxBackoff) {}

ReachabilityWatcher::~ReachabilityWatcher() {
    restartTimer_.reset();
    if (monitoring_) monitor_->stop();
}

void ReachabilityWatcher::start() {
    std::weak_ptr<ReachabilityWatcher> weak = weak_from_this();
    auto failure = monitor_->start([weak](std::uint32_t flags) {
        if (auto self = weak.lock()) self->handle(flags);
    });
    if (failure) {
        switch (*failure) {
            case ReachabilityMonitor::SetupFailure::create:
                setupFailed("reachability create failed for " + host_ + " (network stack not ready?)");
                break;
            case ReachabilityMonitor::SetupFailure::callback: setupFailed("reachability SetCallback failed"); break;
            case ReachabilityMonitor::SetupFailure::schedule:
                setupFailed("reachability SetDispatchQueue failed");
                break;
        }
        return;
    }
    monitoring_ = true;
    backoff_ = initialBackoff_;
    logOnly("reachability watcher started for " + host_, LogLevel::normal);
    if (auto flags = monitor_->currentFlags())
        handle(*flags);
    else
        logOnly("reachability initial flags unavailable for " + host_ + " (will report on first callback)",
                LogLevel::info);
}

void ReachabilityWatcher::setupFailed(const std::string& what) {
    Millis delay = backoff_;
    backoff_ = std::min(backoff_ * 2, maxBackoff_);
    logOnly(what + " — retrying in " + std::to_string(delay.count() / 1000) + "s", LogLevel::error);
    scheduleRestart(delay);
}

void ReachabilityWatcher::scheduleRestart(Millis delay) {
    if (monitoring_) {
        monitor_->stop();
        monitoring_ = false;
    }
    std::weak_ptr<ReachabilityWatcher> weak = weak_from_this();
    restartTimer_ = clock_.schedule(delay, [weak] {
        if (auto self = weak.lock()) self->start();
    });
}

void ReachabilityWatcher::handle(std::uint32_t flags) {
    const bool reachable = (flags & reachableFlag) != 0 && (flags & connectionRequiredFlag) == 0;
    if (lastReachable_ && *lastReachable_ == reachable) return;
    auto old = lastReachable_;
    lastReachable_ = reachable;
    if (reachable) {
        emit("network UP — " + host_ + " reachable (flags=0x" + hex(flags) + ")");
        if (old != true && onBecameReachable_) onBecameReachable_();
    } else {
        emit("network DOWN — " + host_ + " unreachable (flags=0x" + hex(flags) + ")");
    }
}

}  // namespace zorv::hostd
