#pragma once
// VaultFileQueue: the vault folder's file changes, run one at a time on a BlockingPool thread in
// the order they were queued, so that a later save can never be overtaken by an earlier one.
//
// A replaceable write that has not started yet is dropped when a newer replaceable write of the
// same file is queued (latest wins). A write may ask for the file it replaces to be moved aside
// first; until that move has succeeded, no write reaches that file (each one fails with the move's
// error and the move is tried again by the next). Results are delivered
// on the owner's executor. Owned through a shared_ptr by one CredentialVault; queued work keeps the
// queue alive until it has run, and a result whose owner is gone is dropped.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/BlockingPool.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Files.hpp"
#include "Platform/Result.hpp"

namespace zorv {

class VaultFileQueue : public std::enable_shared_from_this<VaultFileQueue> {
public:
    using Done = std::function<void(Result<void, FileError>)>;

    struct Change {
        enum class Kind { write, remove, barrier };
        Kind kind = Kind::write;
        std::filesystem::path path;
        std::string bytes;
        // write: rename the current file to this path first (a missing file is fine; an existing
        // target gets a numbered name instead).
        std::optional<std::filesystem::path> setAsideTo;
        // write: may be dropped for a newer replaceable write of the same path (its Done is not called).
        bool replaceable = false;
        Done done;  // on the executor; may be empty

        static Change writing(std::filesystem::path path, std::string bytes,
                              std::optional<std::filesystem::path> setAsideTo = std::nullopt) {
            Change c;
            c.path = std::move(path);
            c.bytes = std::move(bytes);
            c.setAsideTo = std::move(setAsideTo);
            return c;
        }
        static Change removing(std::filesystem::path path) {
            Change c;
            c.kind = Kind::remove;
            c.path = std::move(path);
            return c;
        }
    };

    VaultFileQueue(Executor executor, BlockingPool& pool) : executor_(std::move(executor)), pool_(pool) {}

    void submit(Change change);
    // Queues the change and resumes with its result once it has run.
    Task<Result<void, FileError>> perform(Change change);
    // Resumes once everything queued before it has run.
    Task<void> drain();

private:
    void runJobs();
    Result<void, FileError> apply(const Change& change);

    Executor executor_;
    BlockingPool& pool_;
    std::mutex mutex_;
    std::deque<Change> queue_;
    std::map<std::filesystem::path, std::filesystem::path> setAside_;  // file -> where it goes
    bool running_ = false;
};

}  // namespace zorv
