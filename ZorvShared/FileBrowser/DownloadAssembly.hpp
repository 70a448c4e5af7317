#pragma once
// DownloadAssembly: puts one streamed host file together on disk while its numbered chunks arrive.
//
// The file is never held whole in memory: each chunk that continues the unbroken run from chunk 0
// is written to a private temporary file at once and fed into a running SHA-256. A chunk that
// arrives ahead of its turn waits in memory until the gap before it closes, up to `Limits`, which
// bound what all the downloads sharing one HeldBudget hold together (an FSClient gives its downloads
// one, so one host connection holds at most that however many downloads run). A chunk that would
// pass them is let go as if it had been lost (lastLetGo() says so): the download it belongs to, the
// one whose chunk came when the budget was full, needs a resumed read to send it again (a resume
// always starts at the first missing byte) or ends "missing_chunk"; chunks already held by others are
// kept. A chunk sent again
// under a number already written replaces what was written when it has the same length (the file is patched
// in place and its digest taken again from disk at the end); one of another length is refused, since it would
// move every byte after it.
//
// A download given a declared size (the size the host listed) stops as soon as the bytes received
// pass it: add() says so, and the download ends "size_mismatch" without taking more. One without
// (a host may list a file without its size) stops the same way past Limits::maxUnlistedBytes and
// ends "too_large". Either way the total that ends the stream must be the bytes that arrived.
//
// finish() checks order, size and digest in that order, and only a download that passes all three
// is renamed from its temporary name to "zorv-<UUID>-<name>" in the same folder. Whatever does not
// finish is removed: a failed or abandoned download leaves nothing behind.
//
// Owned by one FSClient read; used on that client's executor only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/Result.hpp"

namespace zorv {

class DownloadAssembly {
public:
    struct Limits {
        std::size_t maxHeldBytes = 64u << 20;                   // chunks waiting for an earlier one, in bytes
        std::size_t maxHeldChunks = 8192;                       // and in count (a flood of empty chunks)
        std::int64_t maxUnlistedBytes = std::int64_t{1} << 30;  // a file whose size was not listed
    };
    // What the downloads sharing it hold ahead of their turn, together.
    struct HeldBudget {
        std::size_t bytes = 0;
        std::size_t chunks = 0;
    };

    // Makes sure `folder` is private (preparePrivateFolder) and creates the temporary file in it
    // (O_EXCL | O_NOFOLLOW, mode 0600). When either fails the download ends "write_failed". Without
    // a shared budget the download has one of its own.
    DownloadAssembly(std::filesystem::path folder, Limits limits,
                     std::shared_ptr<HeldBudget> budget = nullptr);
    ~DownloadAssembly();
    DownloadAssembly(const DownloadAssembly&) = delete;
    DownloadAssembly& operator=(const DownloadAssembly&) = delete;

    // The most bytes the file may have; none: at most Limits::maxUnlistedBytes.
    void setDeclaredSize(std::optional<std::int64_t> bytes) { declaredSize_ = bytes; }
    // Takes one chunk. A negative number is ignored. Once the bytes received pass the declared size
    // (or the cap on an unlisted one) the download is over: the failure code it ends with, here and
    // for every later chunk.
    [[nodiscard]] std::optional<std::string_view> add(std::int64_t seq, std::string_view data);

    // Whether any chunk was taken (held or written).
    bool receivedAny() const { return receivedAny_; }
    // The bytes of the chunk the last add() let go for want of room; none when it kept its chunk.
    std::optional<std::size_t> lastLetGo() const { return lastLetGo_; }
    // Whether a chunk let go for want of room is still missing: the stream's end then needs another
    // read from contiguousBytes() before the file can be whole.
    bool missesLetGo() const { return highestDropped_ >= static_cast<std::int64_t>(chunkEnds_.size()); }
    // Whether a budget has room for one more chunk of `bytes` under `limits`.
    static bool hasRoom(const HeldBudget& budget, const Limits& limits, std::size_t bytes) {
        return budget.bytes + bytes <= limits.maxHeldBytes && budget.chunks + 1 <= limits.maxHeldChunks;
    }
    // Bytes of the chunks 0, 1, 2, ... up to the first missing one: where a resumed read continues.
    std::int64_t contiguousBytes() const { return written_; }
    std::size_t heldChunks() const { return held_.size(); }

    // The checks and the final rename; the error is the failure code ("missing_chunk",
    // "size_mismatch", "checksum_mismatch", "write_failed"). Called once.
    Result<std::filesystem::path, std::string> finish(std::int64_t totalBytes,
                                                      const std::optional<std::string>& sha256Base64,
                                                      std::string_view fileName);

    // The private folder for downloads: created 0700 when missing; an existing one must be a real
    // folder (not a link) of this user, and loses any group or other permissions.
    static Result<void, std::string> preparePrivateFolder(const std::filesystem::path& folder);

private:
    void append(std::string_view data);
    void replaceWritten(std::int64_t seq, std::string_view data);
    void writeFailed(const char* what);
    bool pwriteAll(std::string_view data, std::int64_t offset);
    std::optional<std::string> digestFromDisk();
    void discard();
    void releaseHeld(std::size_t bytes, std::size_t chunks);

    std::filesystem::path folder_;
    std::string tempName_;
    Limits limits_;
    int dirFd_ = -1;
    int fd_ = -1;
    bool writeFailed_ = false;
    bool digestStale_ = false;
    std::int64_t highestDropped_ = -1;  // the highest chunk number dropped for the held limits
    std::optional<std::size_t> lastLetGo_;
    bool receivedAny_ = false;
    bool finished_ = false;
    Sha256 digest_;
    std::int64_t written_ = 0;
    std::vector<std::int64_t> chunkEnds_;  // end offset of every written chunk, by number
    std::map<std::int64_t, std::string> held_;
    std::size_t heldBytes_ = 0;
    std::shared_ptr<HeldBudget> budget_;
    std::optional<std::int64_t> declaredSize_;
    std::optional<std::string_view> overLimit_;  // the failure code once past the size
};

}  // namespace zorv
