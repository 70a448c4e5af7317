#pragma once
// DesktopCallLane: one thread of its own for the calls to one desktop service (the file manager, the
// notification server, logind) that block until the service answers or the call times out. A
// service that takes a request and never answers then holds its own lane only: never the
// BlockingPool that keychain reads and file work need, nor the runtime's executor.
//
// Jobs run one at a time, in the order they were submitted. At most `maxWaiting` wait behind the
// one running; a job beyond that is refused (submit gives false) and the caller decides what a
// refused call means. The thread starts with the first job.
//
// Owned by whoever makes the calls (the host's composition root); submit from any thread. The
// destructor drops the waiting jobs and does not wait for a job stuck in a call: that job ends on
// its own, so a job must own what it touches (values, shared_ptrs), as a BlockingPool job does.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Executor.hpp"

namespace zorv {

class DesktopCallLane {
public:
    DesktopCallLane(std::string name, std::size_t maxWaiting);
    ~DesktopCallLane();
    DesktopCallLane(const DesktopCallLane&) = delete;
    DesktopCallLane& operator=(const DesktopCallLane&) = delete;

    // Queues job; false when maxWaiting jobs already wait (the job is dropped). An exception
    // escaping the job is logged and dropped.
    bool submit(std::function<void()> job);

    // Jobs waiting, the running one not counted (tests and diagnostics).
    std::size_t waiting() const;
    // How long the job running now has been running; zero when none runs. A long one is stuck on
    // its service: a caller may then choose not to wait behind it.
    std::chrono::steady_clock::duration busyFor() const;

    const std::string& name() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

namespace detail {
// Runs body on the lane and resumes on the awaiting coroutine's executor: true once it ran (its
// exception rethrown), false when the lane refused it.
Task<bool> awaitLaneJob(DesktopCallLane& lane, std::function<void()> body);

// The co_await stands alone: g++ 12 miscompiles one written inside an if's condition.
template <class T>
Task<std::optional<T>> finishLaneJob(Task<bool> job, std::shared_ptr<std::optional<T>> slot) {
    const bool ran = co_await std::move(job);
    std::optional<T> value;
    if (ran) value = std::move(*slot);
    co_return value;
}
}  // namespace detail

// Awaits body's value from the lane; nothing when the lane is full. Name the lambda before the
// co_await (g++ 12 destroys a lambda written inside a co_await expression twice).
template <class F, class T = std::invoke_result_t<F&>>
requires(!std::is_void_v<T>) Task<std::optional<T>> runOnLane(DesktopCallLane& lane, F body) {
    auto op = std::make_shared<F>(std::move(body));
    auto slot = std::make_shared<std::optional<T>>();
    return detail::finishLaneJob<T>(detail::awaitLaneJob(lane, [op, slot] { slot->emplace((*op)()); }), slot);
}

// For a caller that cannot suspend (a window-system backend the runtime calls directly): runs
// `job` on the lane and waits for its value `limit` at most. Nothing when the lane refused it or it
// had not finished by then. A job whose caller stopped waiting before it began is not run; one that
// finishes after its caller stopped waiting hands its value to `late` (when given), on the lane, so
// that what it made can be undone.
template <class T>
std::optional<T> callWithin(DesktopCallLane& lane, std::chrono::milliseconds limit, std::function<T()> job,
                            std::function<void(T)> late = nullptr) {
    struct Call {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
        bool abandoned = false;
    };
    auto call = std::make_shared<Call>();
    const bool queued = lane.submit([call, job = std::move(job), late = std::move(late)] {
        {
            std::lock_guard lock(call->mutex);
            if (call->abandoned) return;
        }
        T value = job();
        std::unique_lock lock(call->mutex);
        if (call->abandoned) {
            lock.unlock();
            if (late) late(std::move(value));
            return;
        }
        call->value = std::move(value);
        lock.unlock();
        call->done.notify_all();
    });
    if (!queued) return std::nullopt;
    std::unique_lock lock(call->mutex);
    if (!call->done.wait_for(lock, limit, [&call] { return call->value.has_value(); })) {
        call->abandoned = true;
        return std::nullopt;
    }
    return std::move(call->value);
}

// callWithin for a lane whose calls all go to one server that may stand still (stopped, hung): while
// the call running on the lane has been waiting for `stuckAfter` already, a new one does not wait
// for it at all.
template <class T>
std::optional<T> callWithinUnlessStuck(DesktopCallLane& lane, std::chrono::milliseconds stuckAfter,
                                       std::chrono::milliseconds limit, std::function<T()> job,
                                       std::function<void(T)> late = nullptr) {
    const bool stuck = lane.busyFor() >= stuckAfter;
    return callWithin<T>(lane, stuck ? std::chrono::milliseconds(0) : limit, std::move(job), std::move(late));
}

}  // namespace zorv
