#include "Platform/BlockingCall.hpp"

#include "Platform/HandedJob.hpp"

namespace zorv::detail {

Task<void> awaitPoolJob(BlockingPool& pool, std::function<void()> body) {
    // The pool takes every job: the job always runs.
    JobQueue toPool = [&pool](std::function<void()> job) {
        pool.submit(std::move(job));
        return true;
    };
    auto job = awaitHandedJob(std::move(toPool), std::move(body));
    co_await std::move(job);
}

}  // namespace zorv::detail
