#include "Platform/DesktopCallLane.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "Platform/HandedJob.hpp"
#include "Platform/Logger.hpp"

namespace zorv {

struct DesktopCallLane::State {
    std::string name;
    std::size_t maxWaiting = 0;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool busy = false;
    std::chrono::steady_clock::time_point busySince;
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
            self->busySince = std::chrono::steady_clock::now();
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

std::chrono::steady_clock::duration DesktopCallLane::busyFor() const {
    std::lock_guard lock(state_->mutex);
    return state_->busy ? std::chrono::steady_clock::now() - state_->busySince
                        : std::chrono::steady_clock::duration::zero();
}

const std::string& DesktopCallLane::name() const {
    return state_->name;
}

namespace detail {

Task<bool> awaitLaneJob(DesktopCallLane& lane, std::function<void()> body) {
    JobQueue toLane = [lanePtr = &lane](std::function<void()> job) {
        return lanePtr->submit(std::move(job));
    };
    return awaitHandedJob(std::move(toLane), std::move(body));
}

}  // namespace detail

}  // namespace zorv
