#include "Platform/TaskHandle.hpp"

#include <boost/asio/co_spawn.hpp>

#include "Platform/Logger.hpp"

namespace zorv {

namespace {
const Logger& taskLog() {
    static const Logger log("com.zorv.remote", "task");
    return log;
}

void reportEscape(const std::string& name, std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        taskLog().fault("task {} ended with an exception: {}", pub(name), ex.what());
    } catch (...) {
        taskLog().fault("task {} ended with an unknown exception", pub(name));
    }
}
}  // namespace

struct TaskHandle::State {
    CancelSource source;
    bool running = true;
};

TaskHandle::~TaskHandle() { cancel(); }

TaskHandle& TaskHandle::operator=(TaskHandle&& o) noexcept {
    if (this != &o) {
        cancel();
        state_ = std::move(o.state_);
    }
    return *this;
}

void TaskHandle::start(const Executor& executor, Body body, std::string name) {
    cancel();
    auto state = std::make_shared<State>();
    state_ = state;
    auto token = state->source.token();
    boost::asio::co_spawn(
        executor,
        // The body is moved into the coroutine frame so that it lives as long as the task.
        [body = std::move(body), token]() -> Task<void> { co_await body(token); },
        [state, name = std::move(name)](std::exception_ptr e) {
            state->running = false;
            reportEscape(name, e);
        });
}

void TaskHandle::cancel() {
    if (state_) {
        state_->source.cancel();
        state_.reset();
    }
}

bool TaskHandle::isRunning() const { return state_ && state_->running; }

void spawnDetached(const Executor& executor, Task<void> task, std::string name) {
    boost::asio::co_spawn(executor, std::move(task),
                          [name = std::move(name)](std::exception_ptr e) { reportEscape(name, e); });
}

}  // namespace zorv
