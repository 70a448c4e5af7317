#include "ZorvShared/Vault/VaultFileQueue.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Holds the advisory lock on the vault folder: one writer at a time across processes. Without a
// folder (it could not be made) there is nothing to lock, and the change fails on its own.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder)
        : fd_(folder.empty() ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

VaultFileIdentity identityOfStat(const struct stat& st) {
    VaultFileIdentity id;
    id.exists = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return id;
}

}  // namespace

VaultFileIdentity VaultFileIdentity::of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return identityOfStat(st);
}

VaultFileRead VaultFileRead::read(const std::filesystem::path& path, std::size_t limit) {
    // The identity of what is read, taken from the open file itself: a rename between a stat and the
    // read cannot pair one file's identity with another file's bytes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        VaultFileRead out{fail(errnoError("open", path, err)), {}};
        if (err != ENOENT) out.identity = VaultFileIdentity::of(path);
        return out;
    }
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    VaultFileRead out{readWholeFile(path, limit), stated ? identityOfStat(st) : VaultFileIdentity{}};
    if (out.bytes && VaultFileIdentity::of(path) != out.identity) {
        // Replaced between the two opens: the next write is refused and reads again.
        out.identity = VaultFileIdentity{true, 0, 0, -1, -1};
    }
    return out;
}

Result<void, FileError> VaultFileQueue::moveAside(const std::filesystem::path& path,
                                                  const std::filesystem::path& target) {
    return setAside(path, target);
}

void VaultFileQueue::noteRead(const std::filesystem::path& path, VaultFileIdentity identity) {
    std::lock_guard lock(mutex_);
    known_[path] = identity;
}

void VaultFileQueue::forgetKnown(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    known_[path] = VaultFileIdentity{true, 0, 0, -1, -1};  // matches no real file
}

Result<void, FileError> VaultFileQueue::applyKeyChange(Change& change) {
    const std::filesystem::path enc = folder_ / "vault.enc";
    std::optional<VaultFileIdentity> expected;
    {
        std::lock_guard lock(mutex_);
        if (auto it = known_.find(enc); it != known_.end()) expected = it->second;
    }
    const bool changedElsewhere = expected && VaultFileIdentity::of(enc) != *expected;
    if (change.prepare) {
        if (auto prepared = change.prepare(change.entries); !prepared) return prepared;
    }
    auto committed = VaultKeyChange::commit(folder_, change.entries, onStep_);
    std::lock_guard lock(mutex_);
    // A file another process wrote was re-sealed as it stood: this process's memory does not hold
    // that content, so its next save reads and merges it first.
    known_[enc] = changedElsewhere ? VaultFileIdentity{true, 0, 0, -1, -1} : VaultFileIdentity::of(enc);
    return committed;
}

Result<void, FileError> VaultFileQueue::apply(Change& change) {
    if (change.kind == Change::Kind::barrier) return {};
    FolderLock folderLock(folder_);
    switch (change.kind) {
        case Change::Kind::barrier:
            return {};
        case Change::Kind::recover:
            VaultKeyChange::recover(folder_, onStep_);
            return {};
        case Change::Kind::keyChange:
            return applyKeyChange(change);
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
            if (change.ifUnchanged) {
                std::optional<VaultFileIdentity> expected;
                {
                    std::lock_guard lock(mutex_);
                    if (auto it = known_.find(change.path); it != known_.end()) expected = it->second;
                }
                // A file removed meanwhile holds nothing to merge; one written meanwhile does.
                const VaultFileIdentity now = VaultFileIdentity::of(change.path);
                if (expected && now.exists && now != *expected) {
                    return fail(FileError{conflictCode, "write " + change.path.string() +
                                                            ": the file was replaced by another process"});
                }
            }
            if (target) {
                if (auto moved = setAside(change.path, *target); !moved) return moved;
                std::lock_guard lock(mutex_);
                setAside_.erase(change.path);
            }
            auto written = writeFileAtomically(change.path, change.bytes, 0600);
            if (written) {
                std::lock_guard lock(mutex_);
                known_[change.path] = VaultFileIdentity::of(change.path);
            }
            return written;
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
