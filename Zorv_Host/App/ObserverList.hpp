#pragma once
// ObserverList: the observers of one model of the application shell, each called with what
// changed. Used on the model's executor only; an observer may add or remove observers while it is
// called (the call goes over a copy of the list).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace zorv {

template <class... Args>
class ObserverList {
public:
    using Observer = std::function<void(Args...)>;

    std::uint64_t add(Observer observer) {
        const std::uint64_t id = nextId_++;
        observers_.emplace_back(id, std::move(observer));
        return id;
    }
    void remove(std::uint64_t id) {
        std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
    }
    void notify(Args... args) const {
        const auto observers = observers_;
        for (const auto& entry : observers) entry.second(args...);
    }

private:
    std::vector<std::pair<std::uint64_t, Observer>> observers_;
    std::uint64_t nextId_ = 1;
};

}  // namespace zorv
