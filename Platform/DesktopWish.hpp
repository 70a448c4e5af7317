#pragma once
// DesktopWish: the newest of a stream of wishes to a desktop service that may stand still (stopped,
// hung), carried out on a DesktopCallLane so that the service holds up nobody but the wish. A try
// that finds the service standing still leaves the wish in force: it is tried again after a pause,
// doubled from `firstPause` up to `maxPause` (each try of a service that still stands still costs
// no more than a look), until a try carries it out or a newer wish takes its place. Only the newest
// counts: a wish made while another waits replaces it, and a try already under way finishes first.
//
// Owned by whoever makes the wishes (the runtime); wish() and end() from any thread. Tries run on
// the lane, which may outlive the owner (see DesktopCallLane): a try owns what it touches. After
// end() (the owner is going), a wish the service did not answer is dropped instead of tried again;
// one made later is still tried, once.

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Clock.hpp"
#include "Platform/DesktopCallLane.hpp"

namespace zorv {

class DesktopWish {
public:
    // One try of a wish: true once it is carried out, false when the service did not answer.
    using Try = std::function<bool()>;

    DesktopWish(std::shared_ptr<DesktopCallLane> lane, Duration firstPause, Duration maxPause);
    // end().
    ~DesktopWish();
    DesktopWish(const DesktopWish&) = delete;
    DesktopWish& operator=(const DesktopWish&) = delete;

    // Makes `attempt` the wish to carry out, in place of one not yet carried out.
    void wish(Try attempt);
    void end();

private:
    struct State;
    std::shared_ptr<DesktopCallLane> lane_;
    std::shared_ptr<State> state_;
};

struct DesktopWish::State {
    Duration firstPause{};
    Duration maxPause{};
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Try> next;
    bool ended = false;

    // The lane's job: carries out the newest wish, trying again while the service stands still,
    // until none is left.
    static void run(const std::shared_ptr<State>& self) {
        std::optional<Try> pending;
        Duration pause = self->firstPause;
        for (;;) {
            {
                std::unique_lock lock(self->mutex);
                if (pending) {
                    self->changed.wait_for(lock, pause, [&self] { return self->next || self->ended; });
                    pause = std::min<Duration>(pause * 2, self->maxPause);
                    if (self->ended && !self->next) return;
                }
                if (self->next) {
                    pending.swap(self->next);
                    self->next.reset();
                    pause = self->firstPause;
                }
                if (!pending) return;
            }
            if ((*pending)()) pending.reset();
        }
    }
};

inline DesktopWish::DesktopWish(std::shared_ptr<DesktopCallLane> lane, Duration firstPause, Duration maxPause)
    : lane_(std::move(lane)), state_(std::make_shared<State>()) {
    state_->firstPause = firstPause;
    state_->maxPause = maxPause;
}

inline DesktopWish::~DesktopWish() {
    end();
}

inline void DesktopWish::wish(Try attempt) {
    {
        std::lock_guard lock(state_->mutex);
        state_->next = std::move(attempt);
    }
    state_->changed.notify_all();
    // A job already running or waiting carries the newest wish out, and the lane refuses another.
    (void)lane_->submit([state = state_] { State::run(state); });
}

inline void DesktopWish::end() {
    {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
    }
    state_->changed.notify_all();
}

}  // namespace zorv
