#include "Platform/DesktopCallLane.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/Logger.hpp"

namespace zorv {

struct DesktopCallLane::State {
    std::string name;
    std::size_t maxWaiting = 0;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool busy = false;
    bool stopping = false;

    // The lane's thread: runs jobs until the lane is dropped. Holds the state itself, so a job
    // still stuck in a call when the lane goes finds it alive.
    static void run(const std::shared_ptr<State>& self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return self->stopping || !self->jobs.empty(); });
            if (self->stopping) return;
            auto job = std::move(self->jobs.front());
            self->jobs.pop_front();
            self->busy = true;
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                Logger("com.zorv.remote.platform", "desktop-lane")
                    .error("{} call failed: {}", pub(self->name), pub(std::string(e.what())));
            } catch (...) {
                Logger("com.zorv.remote.platform", "desktop-lane").error("{} call failed", pub(self->name));
            }
            job = nullptr;  // free what the job captured before waiting again
            lock.lock();
            self->busy = false;
        }
    }

    std::thread thread;
};

DesktopCallLane::DesktopCallLane(std::string name, std::size_t maxWaiting)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->maxWaiting = maxWaiting;
}

DesktopCallLane::~DesktopCallLane() {
    bool busy = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->jobs.clear();
        busy = state_->busy;
    }
    state_->wake.notify_all();
    if (!state_->thread.joinable()) return;
    // A call the service never answers must not hold up whoever drops the lane.
    if (busy)
        state_->thread.detach();
    else
        state_->thread.join();
}

bool DesktopCallLane::submit(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || state_->jobs.size() >= state_->maxWaiting + (state_->busy ? 0 : 1))
            return false;
        state_->jobs.push_back(std::move(job));
        if (!state_->thread.joinable()) state_->thread = std::thread([self = state_] { State::run(self); });
    }
    state_->wake.notify_one();
    return true;
}

std::size_t DesktopCallLane::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->jobs.size();
}

const std::string& DesktopCallLane::name() const {
    return state_->name;
}

namespace detail {

namespace asio = boost::asio;

// Not a coroutine: the initiation holds everything by value.
Task<bool> awaitLaneJob(DesktopCallLane& lane, std::function<void()> body) {
    auto work = std::make_shared<std::function<void()>>(std::move(body));
    DesktopCallLane* lanePtr = &lane;
    auto initiate = [work, lanePtr](auto handler) {
        using Handler = decltype(handler);
        const Executor executor = asio::get_associated_executor(handler);
        auto slot = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto resume = [slot, executor](std::exception_ptr error, bool ran) {
            asio::post(executor, [slot, error, ran] {
                Handler h = std::move(**slot);
                slot->reset();
                h(error, ran);
            });
        };
        const bool queued = lanePtr->submit([work, resume] {
            std::exception_ptr error;
            try {
                (*work)();
            } catch (...) {
                error = std::current_exception();
            }
            resume(error, true);
        });
        if (!queued) resume(nullptr, false);
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, bool)>(
        std::move(initiate), asio::use_awaitable);
}

}  // namespace detail

}  // namespace zorv
