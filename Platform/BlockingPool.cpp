#include "Platform/BlockingPool.hpp"

#include <exception>

#include "Platform/Logger.hpp"

namespace zorv {

BlockingPool::BlockingPool(std::size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

BlockingPool& BlockingPool::shared() {
    static BlockingPool* pool = new BlockingPool(4);  // never destroyed, see the header
    return *pool;
}

void BlockingPool::submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_.size() < maxThreads_) {
        threads_.emplace_back([this] { run(); });
    } else {
        wake_.notify_one();
    }
}

void BlockingPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping, and nothing left to run
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            Logger("com.zorv.remote.platform", "blocking-pool").error("job failed: {}", pub(std::string(e.what())));
        } catch (...) {
            Logger("com.zorv.remote.platform", "blocking-pool").error("job failed with an unknown exception");
        }
        job = nullptr;  // free what the job captured before waiting again
        lock.lock();
    }
}

}  // namespace zorv
