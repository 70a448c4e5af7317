#pragma once
// InMemoryKeychain: a Keychain held in a map, for tests and for runs without a Secret Service.
//
// Faults can be injected per operation: fail with a status, hang until released (before or after
// the operation takes effect), or answer success without data (a damaged item). Thread-safe: the
// faults, the items and the counters share one lock, which is never held while a call hangs or
// while the before-operation hook runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "Platform/Keychain.hpp"

namespace zorv {

struct KeychainFault {
    enum class Kind {
        fail,             // answers status, changes nothing
        hang,             // blocks until releaseHangs(), then runs normally (a late effect)
        hangAfterEffect,  // runs, then blocks until releaseHangs() before answering
        empty,            // copy answers success with no data; other operations run normally
    };
    Kind kind = Kind::fail;
    KeychainStatusCode status = KeychainStatus::internalError;

    static KeychainFault failWith(KeychainStatusCode s) { return {Kind::fail, s}; }
    static KeychainFault hangs() { return {Kind::hang, 0}; }
    static KeychainFault hangsAfterEffect() { return {Kind::hangAfterEffect, 0}; }
    static KeychainFault answersEmpty() { return {Kind::empty, 0}; }
};

class InMemoryKeychain final : public Keychain {
public:
    InMemoryKeychain() = default;
    ~InMemoryKeychain() override;

    KeychainRead copy(const KeychainQuery& query) override;
    KeychainStatusCode add(const KeychainQuery& query, const SecretBytes& data,
                           KeychainAccessibility accessibility) override;
    KeychainStatusCode update(const KeychainQuery& query, const SecretBytes& data) override;
    KeychainStatusCode remove(const KeychainQuery& query) override;

    // Applies fault to the next `times` calls of op (every call when times < 0); with
    // dataProtection set, only to calls on that keychain. The oldest matching fault applies first.
    void injectFault(KeychainOperation op, KeychainFault fault, int times = -1,
                     std::optional<bool> dataProtection = std::nullopt);
    void clearFaults();
    // Lets every hanging call go on and removes the hang faults.
    void releaseHangs();
    // Waits (a real wait, up to deadline) until `count` calls are hanging; true when they are.
    bool waitForHangingCalls(std::size_t count, std::chrono::milliseconds deadline);

    // Runs on the calling thread before each operation: tests place a concurrent step exactly.
    void setBeforeOperation(std::function<void(KeychainOperation, const KeychainQuery&)> hook);

    // Test set-up and inspection, bypassing faults.
    void putItem(const KeychainQuery& query, const SecretBytes& data,
                 KeychainAccessibility accessibility = KeychainAccessibility::systemDefault);
    std::optional<SecretBytes> itemData(const KeychainQuery& query) const;
    std::optional<KeychainAccessibility> itemAccessibility(const KeychainQuery& query) const;
    std::size_t itemCount() const;
    std::size_t callCount(KeychainOperation op) const;

private:
    using Key = std::tuple<std::string, std::string, bool, std::string>;
    struct Item {
        SecretBytes data;
        KeychainAccessibility accessibility;
    };
    struct FaultRule {
        KeychainOperation op;
        KeychainFault fault;
        int remaining;
        std::optional<bool> dataProtection;
    };
    static Key keyOf(const KeychainQuery& q);
    // Counts the call and takes the fault that applies to it, if any (lock held).
    std::optional<KeychainFault> takeFault(KeychainOperation op, const KeychainQuery& q);
    void beginCall(KeychainOperation op, const KeychainQuery& q, std::optional<KeychainFault>& fault);
    void hang(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Key, Item> items_;
    std::vector<FaultRule> faults_;
    std::map<KeychainOperation, std::size_t> calls_;
    std::function<void(KeychainOperation, const KeychainQuery&)> beforeOperation_;
    std::size_t hanging_ = 0;
    std::uint64_t releaseEpoch_ = 0;
};

}  // namespace zorv
