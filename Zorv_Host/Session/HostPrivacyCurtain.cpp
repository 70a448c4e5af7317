#include "Zorv_Host/Session/HostPrivacyCurtain.hpp"

#include <algorithm>

namespace zorv {

namespace {
std::string joinCurtainIds(const std::set<DisplayId>& ids) {
    std::string out;
    for (auto id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}
std::string optionalCurtainId(std::optional<DisplayId> id) {
    return id ? std::to_string(*id) : "nil";
}
}  // namespace

HostPrivacyCurtain::HostPrivacyCurtain(std::shared_ptr<DisplayCurtainSystem> system)
    : system_(std::move(system)) {}

HostPrivacyCurtain::~HostPrivacyCurtain() {
    closeWindows();
}

bool HostPrivacyCurtain::show(std::optional<DisplayId> excludingDisplayID, const std::string& reason) {
    if (!system_) return true;
    // Asked first: a system that stands still leaves the curtain in force as it is, and a show on
    // it would cover nothing.
    auto online = system_->onlineDisplayIDs();
    if (!online) return notAnswered(reason);
    closeWindows();
    clearDisplayFade("switching to host gamma curtain");
    if (applyGammaCurtain(std::move(*online), excludingDisplayID, reason)) {
        waitingForAnswer_ = false;
        log_.info("host privacy curtain active via display gamma reason={}", pub(reason));
        return true;
    }
    if (applyDisplayFade(reason)) {
        waitingForAnswer_ = false;
        log_.info("host privacy curtain active via display fade reason={}", pub(reason));
        return true;
    }
    const auto screens = system_->screens();
    if (!screens) return notAnswered(reason);
    for (const auto& screen : *screens) {
        if (excludingDisplayID && screen.number == excludingDisplayID) continue;
        if (auto window = system_->showBlackWindow(screen)) windows_.push_back(std::move(window));
    }
    waitingForAnswer_ = false;
    log_.info("host privacy curtain active screens={} excluded={} reason={}", pub(windows_.size()),
              pub(optionalCurtainId(excludingDisplayID)), pub(reason));
    return true;
}

bool HostPrivacyCurtain::notAnswered(const std::string& reason) {
    if (!waitingForAnswer_)
        log_.error("host privacy curtain not shown yet; the window system does not answer reason={}",
                   pub(reason));
    waitingForAnswer_ = true;
    return false;
}

void HostPrivacyCurtain::hide(const std::string& reason) {
    waitingForAnswer_ = false;
    if (windows_.empty() && !fadeActive_ && !gammaActive_ && fadeToken_ == 0) return;
    closeWindows();
    clearGammaCurtain(reason);
    clearDisplayFade(reason);
    log_.info("host privacy curtain hidden reason={}", pub(reason));
}

void HostPrivacyCurtain::closeWindows() {
    for (auto& window : windows_) window->close();
    windows_.clear();
}

bool HostPrivacyCurtain::applyGammaCurtain(std::vector<DisplayId> targets,
                                           std::optional<DisplayId> excludingDisplayID,
                                           const std::string& reason) {
    clearGammaCurtain("refreshing host gamma curtain");
    if (excludingDisplayID) std::erase(targets, *excludingDisplayID);
    if (targets.empty()) {
        log_.error(
            "host privacy curtain display gamma skipped; no physical display targets reason={} excluded={}",
            pub(reason), pub(optionalCurtainId(excludingDisplayID)));
        return false;
    }
    std::set<DisplayId> curtained;
    for (auto id : targets) {
        const int err = system_->setBlackGamma(id, excludingDisplayID);
        if (err != 0) {
            log_.error("host privacy curtain display gamma failed display={} err={} reason={}", pub(id),
                       pub(err), pub(reason));
            continue;
        }
        curtained.insert(id);
    }
    if (curtained.empty()) return false;
    gammaCurtainedDisplays_ = std::move(curtained);
    gammaActive_ = true;
    log_.info("host privacy curtain gamma applied displays={} excluded={} reason={}",
              pub(joinCurtainIds(gammaCurtainedDisplays_)), pub(optionalCurtainId(excludingDisplayID)),
              pub(reason));
    return true;
}

void HostPrivacyCurtain::clearGammaCurtain(const std::string& reason) {
    if (!gammaActive_) return;
    system_->restoreGamma();
    log_.info("host privacy curtain gamma restored displays={} reason={}",
              pub(joinCurtainIds(gammaCurtainedDisplays_)), pub(reason));
    gammaCurtainedDisplays_.clear();
    gammaActive_ = false;
}

bool HostPrivacyCurtain::applyDisplayFade(const std::string& reason) {
    if (fadeToken_ == 0) {
        auto reserved = system_->acquireFadeReservation(kFadeReservationSeconds);
        if (!reserved.ok() || reserved.value() == 0) {
            const int err = reserved.ok() ? 0 : reserved.error();
            log_.error("host privacy curtain display fade reservation failed err={} reason={}", pub(err),
                       pub(reason));
            return false;
        }
        fadeToken_ = reserved.value();
    }
    const int err = system_->fade(fadeToken_, 0, fadeActive_ ? 1.0 : 0.0, 1.0);
    if (err != 0) {
        // The reservation stays held until the fade is cleared.
        log_.error("host privacy curtain display fade failed err={} reason={}", pub(err), pub(reason));
        return false;
    }
    fadeActive_ = true;
    return true;
}

void HostPrivacyCurtain::clearDisplayFade(const std::string& reason) {
    if (fadeToken_ != 0) {
        if (const int err = system_->fade(fadeToken_, 0, fadeActive_ ? 1.0 : 0.0, 0.0); err != 0)
            log_.error("host privacy curtain display fade restore failed err={} reason={}", pub(err),
                       pub(reason));
        if (const int err = system_->releaseFadeReservation(fadeToken_); err != 0)
            log_.error("host privacy curtain display fade release failed err={} reason={}", pub(err),
                       pub(reason));
        fadeToken_ = 0;
    }
    fadeActive_ = false;
}

}  // namespace zorv
