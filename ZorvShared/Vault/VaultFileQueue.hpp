#pragma once
// VaultFileQueue: the vault folder's file changes, run one at a time on a BlockingPool thread in
// the order they were queued, so that a later save can never be overtaken by an earlier one.
//
// A replaceable write that has not started yet is dropped when a newer replaceable write of the
// same file is queued (latest wins). A write may ask for the file it replaces to be moved aside
// first; until that move has succeeded, no write reaches that file (each one fails with the move's
// error and the move is tried again by the next). Results are delivered
// on the owner's executor.
//
// Other processes may open the same vault folder. Every change runs under an advisory lock on the
// folder (flock), so that no two writers interleave, and a write marked ifUnchanged is refused with
// conflictCode when "vault.enc" is no longer the file this process last read or wrote: the owner
// then reads the other process's file, merges it and saves again. Owned through a shared_ptr by one
// CredentialVault; queued work keeps the queue alive until it has run, and a result whose owner is gone is
// dropped.

#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/BlockingPool.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Files.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/Vault/VaultKeyChange.hpp"

namespace zorv {

// What one stat of a file says. Every write here renames a new file into place, so a file that
// another process wrote meanwhile has another identity.
struct VaultFileIdentity {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const VaultFileIdentity&) const = default;
    static VaultFileIdentity of(const std::filesystem::path& path);
};

// A whole file as read, with the identity of what was read.
struct VaultFileRead {
    Result<std::string, FileError> bytes;
    VaultFileIdentity identity;
    // Without blocking on a FIFO or a device: only a regular file is read.
    static VaultFileRead read(const std::filesystem::path& path, std::size_t limit);
};

class VaultFileQueue : public std::enable_shared_from_this<VaultFileQueue> {
public:
    using Done = std::function<void(Result<void, FileError>)>;

    struct Change {
        enum class Kind { write, remove, barrier, keyChange, recover };
        Kind kind = Kind::write;
        std::filesystem::path path;
        std::string bytes;
        // write: rename the current file to this path first (a missing file is fine; an existing
        // target gets a numbered name instead).
        std::optional<std::filesystem::path> setAsideTo;
        // write: may be dropped for a newer replaceable write of the same path (its Done is not called).
        bool replaceable = false;
        // write: refused with conflictCode when the file is not the one this process last read or
        // wrote (see noteRead).
        bool ifUnchanged = false;
        // keyChange: the files to change together (VaultKeyChange). prepare, when set, runs first
        // with the lock held and may fill or change the entries from the files as they are then.
        std::vector<VaultKeyChange::Entry> entries;
        std::function<Result<void, FileError>(std::vector<VaultKeyChange::Entry>&)> prepare;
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

    // The FileError code of a write refused because another process replaced the file.
    static constexpr int conflictCode = ESTALE;

    VaultFileQueue(Executor executor, BlockingPool& pool, std::filesystem::path folder,
                   VaultKeyChange::StepHook onStep = {})
        : executor_(std::move(executor)),
          pool_(pool),
          folder_(std::move(folder)),
          onStep_(std::move(onStep)) {}

    // Moves path to target (target-2, target-3 ... when taken); a missing path has nothing to move.
    static Result<void, FileError> moveAside(const std::filesystem::path& path,
                                             const std::filesystem::path& target);

    // What this process read of the file; the next ifUnchanged write expects it there.
    void noteRead(const std::filesystem::path& path, VaultFileIdentity identity);
    // The next ifUnchanged write of the file is refused (its content is not what this process holds).
    void forgetKnown(const std::filesystem::path& path);

    void submit(Change change);
    // Queues the change and resumes with its result once it has run.
    Task<Result<void, FileError>> perform(Change change);
    // Resumes once everything queued before it has run.
    Task<void> drain();

private:
    void runJobs();
    Result<void, FileError> apply(Change& change);
    Result<void, FileError> applyKeyChange(Change& change);

    Executor executor_;
    BlockingPool& pool_;
    std::mutex mutex_;
    std::deque<Change> queue_;
    std::map<std::filesystem::path, std::filesystem::path> setAside_;  // file -> where it goes
    std::filesystem::path folder_;
    VaultKeyChange::StepHook onStep_;
    // file -> what this process last read or wrote there; absent: nothing expected yet
    std::map<std::filesystem::path, VaultFileIdentity> known_;
    bool running_ = false;
};

}  // namespace zorv
