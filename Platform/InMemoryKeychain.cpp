#include "Platform/InMemoryKeychain.hpp"

#include <algorithm>

namespace zorv {

InMemoryKeychain::~InMemoryKeychain() = default;

InMemoryKeychain::Key InMemoryKeychain::keyOf(const KeychainQuery& q) {
    return {q.service, q.account, q.dataProtection, q.effectiveAccessGroup()};
}

std::optional<KeychainFault> InMemoryKeychain::takeFault(KeychainOperation op, const KeychainQuery& q) {
    ++calls_[op];
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->op != op) continue;
        if (it->dataProtection && *it->dataProtection != q.dataProtection) continue;
        KeychainFault f = it->fault;
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

void InMemoryKeychain::hang(std::unique_lock<std::mutex>& lock) {
    const auto epoch = releaseEpoch_;
    ++hanging_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return releaseEpoch_ != epoch; });
    --hanging_;
}

void InMemoryKeychain::beginCall(KeychainOperation op, const KeychainQuery& q,
                                 std::optional<KeychainFault>& fault) {
    std::function<void(KeychainOperation, const KeychainQuery&)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = beforeOperation_;
    }
    if (hook) hook(op, q);
    std::unique_lock lock(mutex_);
    fault = takeFault(op, q);
    if (fault && fault->kind == KeychainFault::Kind::hang) hang(lock);
}

KeychainRead InMemoryKeychain::copy(const KeychainQuery& query) {
    std::optional<KeychainFault> fault;
    beginCall(KeychainOperation::copy, query, fault);
    std::unique_lock lock(mutex_);
    KeychainRead r;
    if (fault && fault->kind == KeychainFault::Kind::fail) {
        r.status = fault->status;
        return r;
    }
    if (fault && fault->kind == KeychainFault::Kind::empty) {
        r.status = KeychainStatus::success;
    } else if (auto it = items_.find(keyOf(query)); it != items_.end()) {
        r.status = KeychainStatus::success;
        r.data = it->second.data;
    }
    if (fault && fault->kind == KeychainFault::Kind::hangAfterEffect) hang(lock);
    return r;
}

KeychainStatusCode InMemoryKeychain::add(const KeychainQuery& query, const SecretBytes& data,
                                         KeychainAccessibility accessibility) {
    std::optional<KeychainFault> fault;
    beginCall(KeychainOperation::add, query, fault);
    std::unique_lock lock(mutex_);
    if (fault && fault->kind == KeychainFault::Kind::fail) return fault->status;
    if (query.service.empty()) return KeychainStatus::badParameter;
    KeychainStatusCode status = KeychainStatus::success;
    if (!items_.try_emplace(keyOf(query), Item{data, accessibility}).second) status = KeychainStatus::duplicateItem;
    if (fault && fault->kind == KeychainFault::Kind::hangAfterEffect) hang(lock);
    return status;
}

KeychainStatusCode InMemoryKeychain::update(const KeychainQuery& query, const SecretBytes& data) {
    std::optional<KeychainFault> fault;
    beginCall(KeychainOperation::update, query, fault);
    std::unique_lock lock(mutex_);
    if (fault && fault->kind == KeychainFault::Kind::fail) return fault->status;
    KeychainStatusCode status = KeychainStatus::itemNotFound;
    if (auto it = items_.find(keyOf(query)); it != items_.end()) {
        it->second.data = data;
        status = KeychainStatus::success;
    }
    if (fault && fault->kind == KeychainFault::Kind::hangAfterEffect) hang(lock);
    return status;
}

KeychainStatusCode InMemoryKeychain::remove(const KeychainQuery& query) {
    std::optional<KeychainFault> fault;
    beginCall(KeychainOperation::remove, query, fault);
    std::unique_lock lock(mutex_);
    if (fault && fault->kind == KeychainFault::Kind::fail) return fault->status;
    KeychainStatusCode status = items_.erase(keyOf(query)) > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound;
    if (fault && fault->kind == KeychainFault::Kind::hangAfterEffect) hang(lock);
    return status;
}

void InMemoryKeychain::injectFault(KeychainOperation op, KeychainFault fault, int times,
                                   std::optional<bool> dataProtection) {
    std::lock_guard lock(mutex_);
    faults_.push_back(FaultRule{op, fault, times < 0 ? -1 : times, dataProtection});
}

void InMemoryKeychain::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void InMemoryKeychain::releaseHangs() {
    std::lock_guard lock(mutex_);
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                                 [](const FaultRule& r) {
                                     return r.fault.kind == KeychainFault::Kind::hang ||
                                            r.fault.kind == KeychainFault::Kind::hangAfterEffect;
                                 }),
                  faults_.end());
    ++releaseEpoch_;
    changed_.notify_all();
}

bool InMemoryKeychain::waitForHangingCalls(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return hanging_ >= count; });
}

void InMemoryKeychain::setBeforeOperation(std::function<void(KeychainOperation, const KeychainQuery&)> hook) {
    std::lock_guard lock(mutex_);
    beforeOperation_ = std::move(hook);
}

void InMemoryKeychain::putItem(const KeychainQuery& query, const SecretBytes& data,
                               KeychainAccessibility accessibility) {
    std::lock_guard lock(mutex_);
    items_.insert_or_assign(keyOf(query), Item{data, accessibility});
}

std::optional<SecretBytes> InMemoryKeychain::itemData(const KeychainQuery& query) const {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(keyOf(query)); it != items_.end()) return it->second.data;
    return std::nullopt;
}

std::optional<KeychainAccessibility> InMemoryKeychain::itemAccessibility(const KeychainQuery& query) const {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(keyOf(query)); it != items_.end()) return it->second.accessibility;
    return std::nullopt;
}

std::size_t InMemoryKeychain::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t InMemoryKeychain::callCount(KeychainOperation op) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

}  // namespace zorv
