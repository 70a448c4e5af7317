#pragma once
// Observable<T>: one field of a model that a view watches. Observers are told of every real change:
// set() compares first, and writing the value the field already holds stores nothing and tells
// nobody. modify() changes the value in place (no copy of a large list per change) and tells the
// observers when the change function reports that it changed something.
//
// Observers get the new value by reference, during the notification only. An observation lasts as
// long as the Observation handle observe() returns; an observer may end its own or another one's
// observation while being notified. Not thread-safe: the owning model's executor reads, writes and
// observes it, and a view on another thread is handed copies by posting.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zorv {

// Ends an observation when destroyed or reset.
class Observation {
public:
    Observation() = default;
    explicit Observation(std::function<void()> end) : end_(std::move(end)) {}
    Observation(Observation&& o) noexcept : end_(std::exchange(o.end_, nullptr)) {}
    Observation& operator=(Observation&& o) noexcept {
        if (this != &o) {
            reset();
            end_ = std::exchange(o.end_, nullptr);
        }
        return *this;
    }
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    ~Observation() { reset(); }
    void reset() {
        if (auto end = std::exchange(end_, nullptr)) end();
    }

private:
    std::function<void()> end_;
};

template <class T>
class Observable {
public:
    using Observer = std::function<void(const T&)>;

    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    // Stores value; true (and the observers told) only when it differs from the current one.
    bool set(T value) {
        if (value_ == value) return false;
        value_ = std::move(value);
        notify();
        return true;
    }

    // Runs change(T&) on the stored value; it returns whether it changed anything, and only then are
    // the observers told.
    template <class F>
    bool modify(F&& change) {
        if (!change(value_)) return false;
        notify();
        return true;
    }

    // Observing does not change the value: a view holding a const model may watch it.
    [[nodiscard]] Observation observe(Observer observer) const {
        const std::uint64_t id = observers_->nextId++;
        observers_->entries.push_back({id, std::make_shared<Observer>(std::move(observer))});
        std::weak_ptr<Observers> weak = observers_;
        return Observation([weak, id] {
            if (auto list = weak.lock()) std::erase_if(list->entries, [id](const Entry& e) { return e.id == id; });
        });
    }

    std::size_t observerCount() const { return observers_->entries.size(); }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Observer> observer;
    };
    struct Observers {
        std::uint64_t nextId = 1;
        std::vector<Entry> entries;
    };

    void notify() {
        if (observers_->entries.empty()) return;
        // A snapshot of the list: an observer may add or end observations while it is told.
        const auto snapshot = observers_->entries;
        const auto list = observers_;
        for (const auto& entry : snapshot) {
            const bool stillObserving = std::any_of(list->entries.begin(), list->entries.end(),
                                                    [&](const Entry& e) { return e.id == entry.id; });
            if (stillObserving) (*entry.observer)(value_);
        }
    }

    T value_{};
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

}  // namespace zorv
