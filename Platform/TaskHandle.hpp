#pragma once
// TaskHandle: a cancellable coroutine task held in a field.
//
// start() cancels the task that ran before and spawns a new one on the given executor; the task's
// body receives a CancelToken and must return soon after it fires. The destructor cancels, so a task
// never outlives its owner's interest in it; a task that must not touch its owner after that checks
// the token (or a weak_ptr) after every co_await. An exception that escapes a task body is logged.
// Owned by one object and used on that object's executor.

#include <functional>
#include <memory>
#include <string>

#include "Platform/CancelToken.hpp"
#include "Platform/Executor.hpp"

namespace zorv {

class TaskHandle {
public:
    using Body = std::function<Task<void>(CancelToken)>;

    TaskHandle() = default;
    ~TaskHandle();
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& o) noexcept;

    // name is used only in the log line of an escaped exception.
    void start(const Executor& executor, Body body, std::string name = "task");
    void cancel();
    // True from start() until the body has returned (or thrown).
    bool isRunning() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Spawns a detached coroutine; an escaped exception is logged, never rethrown into the executor.
void spawnDetached(const Executor& executor, Task<void> task, std::string name = "task");

}  // namespace zorv
