#include "ZorvShared/Vault/VaultFileQueue.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/asio/post.hpp>

#include "Platform/AsyncLatch.hpp"

namespace zorv {

namespace {

FileError errnoError(const char* what, const std::filesystem::path& path, int code) {
    return FileError{code, std::string(what) + " " + path.string() + ": " + std::strerror(code)};
}

// Moves path to target, or to target-2, target-3 ... when target exists already: an earlier file
// set aside is never replaced. A missing path has nothing to move.
Result<void, FileError> setAside(const std::filesystem::path& path, const std::filesystem::path& target) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {};
    std::filesystem::path free = target;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(free, ec)); ++n) {
        if (n > 1000) return fail(FileError{EEXIST, "rename " + path.string() + ": no free name beside it"});
        free = target;
        free += "-" + std::to_string(n);
    }
    if (std::rename(path.c_str(), free.c_str()) != 0 && errno != ENOENT)
        return fail(errnoError("rename", path, errno));
    return {};
}

}  // namespace

Result<void, FileError> VaultFileQueue::apply(const Change& change) {
    switch (change.kind) {
        case Change::Kind::barrier:
            return {};
        case Change::Kind::remove:
            if (std::remove(change.path.c_str()) != 0 && errno != ENOENT)
                return fail(errnoError("remove", change.path, errno));
            return {};
        case Change::Kind::write: {
            std::optional<std::filesystem::path> target;
            {
                std::lock_guard lock(mutex_);
                if (auto it = setAside_.find(change.path); it != setAside_.end()) target = it->second;
            }
            if (target) {
                if (auto moved = setAside(change.path, *target); !moved) return moved;
                std::lock_guard lock(mutex_);
                setAside_.erase(change.path);
            }
            return writeFileAtomically(change.path, change.bytes, 0600);
        }
    }
    return {};
}

void VaultFileQueue::submit(Change change) {
    std::lock_guard lock(mutex_);
    if (change.kind == Change::Kind::write && change.setAsideTo) {
        setAside_.emplace(change.path, *change.setAsideTo);  // the first request names the file
    }
    if (change.kind == Change::Kind::write && change.replaceable) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->kind == Change::Kind::write && it->replaceable && it->path == change.path) {
                queue_.erase(it);
                break;
            }
        }
    }
    queue_.push_back(std::move(change));
    if (running_) return;
    running_ = true;
    pool_.submit([self = shared_from_this()] { self->runJobs(); });
}

void VaultFileQueue::runJobs() {
    for (;;) {
        Change change;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                running_ = false;
                return;
            }
            change = std::move(queue_.front());
            queue_.pop_front();
        }
        auto result = apply(change);
        if (change.done) {
            boost::asio::post(executor_, [done = std::move(change.done),
                                          result = std::move(result)]() mutable { done(std::move(result)); });
        }
    }
}

Task<Result<void, FileError>> VaultFileQueue::perform(Change change) {
    auto latch = std::make_shared<AsyncLatch>(executor_);
    auto slot = std::make_shared<std::optional<Result<void, FileError>>>();
    change.replaceable = false;
    change.done = [latch, slot](Result<void, FileError> r) {
        slot->emplace(std::move(r));
        latch->open();
    };
    submit(std::move(change));
    co_await latch->wait();
    co_return std::move(**slot);
}

Task<void> VaultFileQueue::drain() {
    Change barrier;
    barrier.kind = Change::Kind::barrier;
    barrier.replaceable = false;
    (void)co_await perform(std::move(barrier));
}

}  // namespace zorv
