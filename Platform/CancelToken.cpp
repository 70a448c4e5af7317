#include "Platform/CancelToken.hpp"

#include <algorithm>

namespace zorv {

CancelRegistration::CancelRegistration(CancelRegistration&& o) noexcept
    : state_(std::move(o.state_)), id_(o.id_) {
    o.id_ = 0;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
    if (this != &o) {
        reset();
        state_ = std::move(o.state_);
        id_ = o.id_;
        o.id_ = 0;
    }
    return *this;
}

CancelRegistration::~CancelRegistration() { reset(); }

void CancelRegistration::reset() {
    if (!state_) return;
    auto* s = static_cast<CancelToken::State*>(state_.get());
    {
        std::lock_guard lock(s->mutex);
        auto& cbs = s->callbacks;
        cbs.erase(std::remove_if(cbs.begin(), cbs.end(), [&](auto& e) { return e.first == id_; }), cbs.end());
    }
    state_.reset();
    id_ = 0;
}

bool CancelToken::cancelled() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

CancelRegistration CancelToken::onCancel(std::function<void()> callback) const {
    if (!state_) return {};
    std::unique_lock lock(state_->mutex);
    if (state_->cancelled) {
        lock.unlock();
        callback();
        return {};
    }
    const std::uint64_t id = state_->nextId++;
    state_->callbacks.emplace_back(id, std::move(callback));
    return CancelRegistration(state_, id);
}

CancelSource::CancelSource() : state_(std::make_shared<CancelToken::State>()) {}

CancelToken CancelSource::token() const { return CancelToken(state_); }

bool CancelSource::cancelled() const { return CancelToken(state_).cancelled(); }

void CancelSource::cancel() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        callbacks.swap(state_->callbacks);
    }
    for (auto& [id, cb] : callbacks) cb();
}

}  // namespace zorv
