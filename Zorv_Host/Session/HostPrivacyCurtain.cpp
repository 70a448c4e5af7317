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
    // The new cover goes up over the one in force, which comes down only once the new one is up: a
    // system that stops answering on the way leaves the screens covered (by both, for a while).
    const std::size_t windowsBefore = windows_.size();
    std::set<DisplayId> tables;
    switch (applyGammaCurtain(std::move(*online), excludingDisplayID, reason, tables)) {
        case Cover::notAnswered:
            return notAnswered(reason);
        case Cover::up:
            if (!takeDownTheRest(windowsBefore, false, &tables)) return notAnswered(reason);
            waitingForAnswer_ = false;
            log_.info("host privacy curtain active via display gamma reason={}", pub(reason));
            return true;
        case Cover::failed:
            break;
    }
    switch (applyDisplayFade(reason)) {
        case Cover::notAnswered:
            return notAnswered(reason);
        case Cover::up:
            if (!takeDownTheRest(windowsBefore, true, nullptr)) return notAnswered(reason);
            waitingForAnswer_ = false;
            log_.info("host privacy curtain active via display fade reason={}", pub(reason));
            return true;
        case Cover::failed:
            break;
    }
    // Windows: one made while the system stands still is not up, and a show that covers nothing it
    // was to cover is not done. (Every screen the excluded one: a curtain of no windows.)
    if (applyWindowCurtain(excludingDisplayID) != Cover::up ||
        !takeDownTheRest(windowsBefore, false, nullptr))
        return notAnswered(reason);
    waitingForAnswer_ = false;
    log_.info("host privacy curtain active screens={} excluded={} reason={}", pub(windows_.size()),
              pub(optionalCurtainId(excludingDisplayID)), pub(reason));
    return true;
}

HostPrivacyCurtain::Cover HostPrivacyCurtain::applyWindowCurtain(
    std::optional<DisplayId> excludingDisplayID) {
    const auto screens = system_->screens();
    if (!screens) return Cover::notAnswered;
    for (const auto& screen : *screens) {
        if (excludingDisplayID && screen.number == excludingDisplayID) continue;
        auto window = system_->showBlackWindow(screen);
        // Those made so far stay, with the curtain in force, until a show finishes.
        if (!window) return Cover::notAnswered;
        if (*window) windows_.push_back(std::move(*window));
    }
    return Cover::up;
}

bool HostPrivacyCurtain::takeDownTheRest(std::size_t oldWindows, bool keepFade,
                                         const std::set<DisplayId>* keptTables) {
    for (std::size_t i = 0; i < oldWindows && i < windows_.size(); ++i) windows_[i]->close();
    windows_.erase(windows_.begin(),
                   windows_.begin() + static_cast<long>(std::min(oldWindows, windows_.size())));
    // (A reservation whose fade failed is kept, as after a show that ends in windows.)
    if (!keepFade && fadeActive_) clearDisplayFade("switching to host gamma curtain");
    if (!keptTables) {
        clearGammaCurtain("refreshing host gamma curtain");
        return true;
    }
    std::set<DisplayId> restored;
    bool answered = true;
    for (auto id : gammaCurtainedDisplays_) {
        if (keptTables->contains(id)) continue;
        if (!system_->restoreGamma(id)) {
            answered = false;
            break;
        }
        restored.insert(id);
    }
    if (!restored.empty()) {
        for (auto id : restored) gammaCurtainedDisplays_.erase(id);
        log_.info("host privacy curtain gamma restored displays={} reason={}", pub(joinCurtainIds(restored)),
                  pub(std::string("refreshing host gamma curtain")));
    }
    return answered;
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

HostPrivacyCurtain::Cover HostPrivacyCurtain::applyGammaCurtain(std::vector<DisplayId> targets,
                                                                std::optional<DisplayId> excludingDisplayID,
                                                                const std::string& reason,
                                                                std::set<DisplayId>& curtained) {
    if (excludingDisplayID) std::erase(targets, *excludingDisplayID);
    if (targets.empty()) {
        log_.error(
            "host privacy curtain display gamma skipped; no physical display targets reason={} excluded={}",
            pub(reason), pub(optionalCurtainId(excludingDisplayID)));
        return Cover::failed;
    }
    bool answered = true;
    for (auto id : targets) {
        const int err = system_->setBlackGamma(id, excludingDisplayID);
        if (err == DisplayCurtainSystem::kNotAnswered) {
            answered = false;
            break;
        }
        if (err != 0) {
            log_.error("host privacy curtain display gamma failed display={} err={} reason={}", pub(id),
                       pub(err), pub(reason));
            continue;
        }
        curtained.insert(id);
    }
    // Tables made black stay black (and are put back by a later show or hide), whatever came of the
    // rest.
    if (!curtained.empty()) {
        gammaCurtainedDisplays_.insert(curtained.begin(), curtained.end());
        gammaActive_ = true;
    }
    if (!answered) return Cover::notAnswered;
    if (curtained.empty()) return Cover::failed;
    log_.info("host privacy curtain gamma applied displays={} excluded={} reason={}",
              pub(joinCurtainIds(curtained)), pub(optionalCurtainId(excludingDisplayID)), pub(reason));
    return Cover::up;
}

void HostPrivacyCurtain::clearGammaCurtain(const std::string& reason) {
    if (!gammaActive_) return;
    system_->restoreGamma();
    log_.info("host privacy curtain gamma restored displays={} reason={}",
              pub(joinCurtainIds(gammaCurtainedDisplays_)), pub(reason));
    gammaCurtainedDisplays_.clear();
    gammaActive_ = false;
}

HostPrivacyCurtain::Cover HostPrivacyCurtain::applyDisplayFade(const std::string& reason) {
    if (fadeToken_ == 0) {
        auto reserved = system_->acquireFadeReservation(kFadeReservationSeconds);
        if (!reserved.ok() && reserved.error() == DisplayCurtainSystem::kNotAnswered)
            return Cover::notAnswered;
        if (!reserved.ok() || reserved.value() == 0) {
            const int err = reserved.ok() ? 0 : reserved.error();
            log_.error("host privacy curtain display fade reservation failed err={} reason={}", pub(err),
                       pub(reason));
            return Cover::failed;
        }
        fadeToken_ = reserved.value();
    }
    const int err = system_->fade(fadeToken_, 0, fadeActive_ ? 1.0 : 0.0, 1.0);
    if (err == DisplayCurtainSystem::kNotAnswered) return Cover::notAnswered;
    if (err != 0) {
        // The reservation stays held until the fade is cleared.
        log_.error("host privacy curtain display fade failed err={} reason={}", pub(err), pub(reason));
        return Cover::failed;
    }
    fadeActive_ = true;
    return Cover::up;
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
