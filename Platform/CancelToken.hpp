#pragma once
// CancelSource / CancelToken: cooperative cancellation for coroutines.
//
// Boost 1.74 has no per-operation cancellation, so a cancellable flow takes a CancelToken, checks
// cancelled() after every co_await, and registers a callback that closes or cancels the I/O object
// it waits on (onCancel). Callbacks run on the thread that calls cancel(), once, one after another;
// a callback registered after cancellation runs at once. Thread-safe: a registration dropped while
// its callback runs on another thread waits for the callback to return.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zorv {

class CancelToken;

// Unregisters its callback when destroyed, so a callback never outlives what it captures.
class CancelRegistration {
public:
    CancelRegistration() = default;
    CancelRegistration(CancelRegistration&& o) noexcept;
    CancelRegistration& operator=(CancelRegistration&& o) noexcept;
    ~CancelRegistration();
    void reset();

private:
    friend class CancelToken;
    CancelRegistration(std::shared_ptr<void> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::shared_ptr<void> state_;
    std::uint64_t id_ = 0;
};

class CancelToken {
public:
    // A token that is never cancelled.
    CancelToken() = default;

    bool cancelled() const;
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> callback) const;

private:
    friend class CancelSource;
    friend class CancelRegistration;

public:
    // Shared between a source and its tokens; not for direct use.
    struct State {
        std::mutex mutex;
        bool cancelled = false;
        std::uint64_t nextId = 1;
        std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
        // The callback cancel() runs now (0: none), on which thread, and a wake-up when it returns.
        std::uint64_t running = 0;
        std::thread::id runningOn;
        std::condition_variable returned;
    };

private:
    explicit CancelToken(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

class CancelSource {
public:
    CancelSource();
    CancelToken token() const;
    void cancel();
    bool cancelled() const;

private:
    std::shared_ptr<CancelToken::State> state_;
};

}  // namespace zorv
