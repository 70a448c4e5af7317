#pragma once
// BlockingPool: a few threads for work that blocks (keychain calls, file reads, SQLite, key
// derivation), so that an executor's thread never waits on it. Jobs post their results back to the
// executor that asked for them.
//
// Threads start on demand, up to maxThreads; jobs beyond that wait in order. A job that never
// returns (a stuck keychain call) keeps one thread; the others go on. Submit from any thread.
// The destructor runs the jobs already queued and joins the threads; shared() is never destroyed,
// so a job stuck in a system call cannot hold up the end of the process.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zorv {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t maxThreads = 4);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs job on a pool thread. An exception escaping the job is logged and dropped.
    void submit(std::function<void()> job);

    // The process's pool for short blocking calls.
    static BlockingPool& shared();

private:
    void run();

    std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace zorv
