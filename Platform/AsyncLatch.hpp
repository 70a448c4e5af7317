#pragma once
// AsyncLatch: a one-shot gate that any number of coroutines can wait on. open() lets every waiter
// go on and makes later waits return at once; it cannot be closed again.
//
// Used for work that several callers share (one task in flight, the others await its end).
// Belongs to one executor: open() and wait() are called there. A waiter resumes on its own
// executor. Destroying the latch while coroutines wait on it wakes them as if it had opened.

#include <memory>

#include "Platform/Executor.hpp"

namespace zorv {

class AsyncLatch {
public:
    explicit AsyncLatch(const Executor& executor);
    ~AsyncLatch();
    AsyncLatch(const AsyncLatch&) = delete;
    AsyncLatch& operator=(const AsyncLatch&) = delete;

    void open();
    bool isOpen() const;
    Task<void> wait();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorv
