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
        std::unique_lock lock(s->mutex);
        auto& cbs = s->callbacks;
        cbs.erase(std::remove_if(cbs.begin(), cbs.end(), [&](auto& e) { return e.first == id_; }), cbs.end());
        // Running on another thread, the callback may still use what its owner is about to free.
        // On this thread it is the callback itself dropping its registration: nothing to wait for.
        s->returned.wait(lock,
                         [&] { return s->running != id_ || s->runningOn == std::this_thread::get_id(); });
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
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.cancelled) return;
    s.cancelled = true;
    // One callback at a time, each taken out under the lock: a registration dropped meanwhile either
    // removes its callback before it runs or waits until it has returned.
    while (!s.callbacks.empty()) {
        auto callback = std::move(s.callbacks.front());
        s.callbacks.erase(s.callbacks.begin());
        s.running = callback.first;
        s.runningOn = std::this_thread::get_id();
        lock.unlock();
        callback.second();
        // What the callback holds goes before the lock is taken again: its destructors may drop
        // registrations of this source.
        callback.second = nullptr;
        lock.lock();
        s.running = 0;
        s.returned.notify_all();
    }
}

}  // namespace zorv
