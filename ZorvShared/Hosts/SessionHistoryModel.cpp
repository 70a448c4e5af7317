#include "ZorvShared/Hosts/SessionHistoryModel.hpp"

#include "Platform/TaskHandle.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "ZorvShared/Hosts/SessionHistoryPresentation.hpp"

namespace zorv {

SessionHistoryModel::Section SessionHistoryModel::State::section() const {
    if (!sessions.empty()) return Section::list;
    return !loadedOnce && cacheEmpty ? Section::loading : Section::empty;
}

SessionHistoryModel::Notice SessionHistoryModel::State::notice() const {
    if (!error) return Notice::none;
    return sessions.empty() ? Notice::error : Notice::warning;
}

std::shared_ptr<SessionHistoryModel> SessionHistoryModel::create(Executor executor, ListSessions listSessions,
                                                                 std::vector<RemoteSessionDTO>& cachedSessions) {
    return std::shared_ptr<SessionHistoryModel>(
        new SessionHistoryModel(std::move(executor), std::move(listSessions), cachedSessions));
}

SessionHistoryModel::SessionHistoryModel(Executor executor, ListSessions listSessions,
                                         std::vector<RemoteSessionDTO>& cachedSessions)
    : executor_(std::move(executor)),
      listSessions_(std::move(listSessions)),
      cache_(cachedSessions),
      sessions_(cachedSessions) {}

SessionHistoryModel::ListSessions SessionHistoryModel::forClient(std::shared_ptr<ZorvAPIClient> api) {
    return [api = std::move(api)](std::int64_t limit) { return api->listSessions(limit); };
}

Task<void> SessionHistoryModel::load() { return loadHeldWeakly(weak_from_this()); }

Task<void> SessionHistoryModel::loadHeldWeakly(std::weak_ptr<SessionHistoryModel> weak) {
    ListSessions list;
    if (auto self = weak.lock()) {
        self->error_.reset();
        self->changed();
        list = self->listSessions_;
    } else {
        co_return;
    }
    auto result = co_await list(pageLimit);
    auto self = weak.lock();
    if (!self) co_return;
    if (result) {
        self->sessions_ = std::move(*result);
        self->cache_ = self->sessions_;
    } else {
        self->error_ = std::string(SessionHistoryPresentation::refreshFailed);
    }
    self->loadedOnce_ = true;
    self->changed();
}

void SessionHistoryModel::refresh() {
    spawnDetached(executor_, loadHeldWeakly(weak_from_this()), "session history load");
}

SessionHistoryModel::State SessionHistoryModel::state() const {
    return State{sessions_, loadedOnce_, error_, cache_.empty()};
}

void SessionHistoryModel::changed() {
    if (onChange) onChange();
}

}  // namespace zorv
