#include "ZorvShared/FileBrowser/DownloadAssembly.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "Platform/Encoding.hpp"
#include "ZorvShared/FileBrowser/FileBrowserLog.hpp"
#include "ZorvShared/Wire/ControlFileMessages.hpp"
#include "ZorvShared/Wire/FileNames.hpp"

namespace zorv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMissingChunk = "missing_chunk";
constexpr std::string_view kSizeMismatch = "size_mismatch";
constexpr std::string_view kChecksumMismatch = "checksum_mismatch";
constexpr std::string_view kWriteFailed = "write_failed";
constexpr std::string_view kTooLarge = "too_large";
constexpr std::size_t kCopyBlock = 1u << 16;

bool preadAll(int fd, char* out, std::size_t count, std::int64_t offset) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

Result<void, std::string> DownloadAssembly::preparePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("mkdir " + folder.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return fail("stat " + folder.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) return fail(folder.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return fail("chmod " + folder.string() + ": " + std::strerror(errno));
    return {};
}

DownloadAssembly::DownloadAssembly(fs::path folder, Limits limits, std::shared_ptr<HeldBudget> budget)
    : folder_(std::move(folder)),
      limits_(limits),
      budget_(budget ? std::move(budget) : std::make_shared<HeldBudget>()) {
    if (auto prepared = preparePrivateFolder(folder_); !prepared) {
        fileBrowserLog().error("download folder unusable: {}", prepared.error());
        writeFailed("folder");
        return;
    }
    // Everything below goes through the folder's descriptor, so the folder cannot be swapped for a
    // link between the check and the use.
    dirFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd_ < 0) {
        writeFailed("open folder");
        return;
    }
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
        tempName_ = ".zorv-download-" + hexEncode(randomBytes(8));
        fd_ = ::openat(dirFd_, tempName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        tempName_.clear();
        writeFailed("create");
    }
}

DownloadAssembly::~DownloadAssembly() {
    releaseHeld(heldBytes_, held_.size());
    if (!finished_) discard();
    if (dirFd_ >= 0) ::close(dirFd_);
}

void DownloadAssembly::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempName_.empty() && dirFd_ >= 0) ::unlinkat(dirFd_, tempName_.c_str(), 0);
    tempName_.clear();
}

void DownloadAssembly::releaseHeld(std::size_t bytes, std::size_t chunks) {
    budget_->bytes -= bytes;
    budget_->chunks -= chunks;
}

void DownloadAssembly::writeFailed(const char* what) {
    if (!writeFailed_)
        fileBrowserLog().error("download {} failed in {}: {}", pub(tempName_), pub(what),
                               std::strerror(errno));
    writeFailed_ = true;
    // The checks still run on what arrives (byte count and digest need no file); only saving fails.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool DownloadAssembly::pwriteAll(std::string_view data, std::int64_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

void DownloadAssembly::append(std::string_view data) {
    if (!writeFailed_ && !pwriteAll(data, written_)) writeFailed("write");
    digest_.update(data);
    written_ += static_cast<std::int64_t>(data.size());
    chunkEnds_.push_back(written_);
}

void DownloadAssembly::replaceWritten(std::int64_t seq, std::string_view data) {
    const auto index = static_cast<std::size_t>(seq);
    const std::int64_t start = index == 0 ? 0 : chunkEnds_[index - 1];
    const std::int64_t oldLength = chunkEnds_[index] - start;
    if (writeFailed_) return;
    if (static_cast<std::int64_t>(data.size()) != oldLength) {
        // Taking it would move every byte written after it: a host re-reading the same file sends
        // the same chunk lengths, so this one is refused (the digest check judges what was kept).
        fileBrowserLog().error("download chunk {} sent again with {} bytes instead of {}; refused", pub(seq),
                               pub(data.size()), pub(oldLength));
        return;
    }
    std::string old(static_cast<std::size_t>(oldLength), '\0');
    if (!preadAll(fd_, old.data(), old.size(), start)) return writeFailed("read");
    if (old == data) return;  // the same chunk again (a re-sent request answered twice)
    if (!pwriteAll(data, start)) return writeFailed("write");
    digestStale_ = true;
}

std::optional<std::string_view> DownloadAssembly::add(std::int64_t seq, std::string_view data) {
    lastLetGo_.reset();
    if (overLimit_) return overLimit_;
    if (seq < 0 || finished_) return std::nullopt;
    receivedAny_ = true;
    const auto next = static_cast<std::int64_t>(chunkEnds_.size());
    if (seq >= next) {
        const auto held = held_.find(seq);
        const std::size_t replaced = held == held_.end() ? 0 : held->second.size();
        const std::int64_t limit = declaredSize_.value_or(limits_.maxUnlistedBytes);
        if (written_ + static_cast<std::int64_t>(heldBytes_ - replaced + data.size()) > limit) {
            overLimit_ = declaredSize_ ? kSizeMismatch : kTooLarge;
            return overLimit_;
        }
    }
    if (seq < next) {
        replaceWritten(seq, data);
        return std::nullopt;
    }
    if (seq > next) {
        auto it = held_.find(seq);
        const std::size_t previous = it == held_.end() ? 0 : it->second.size();
        const bool added = it == held_.end();
        // Checked against what every download sharing the budget holds, this one included.
        const std::size_t bytes = budget_->bytes - previous + data.size();
        const std::size_t count = budget_->chunks + (added ? 1 : 0);
        if (bytes > limits_.maxHeldBytes || count > limits_.maxHeldChunks) {
            // Lost as far as this download knows: a resumed read sends it again.
            if (!added) {
                heldBytes_ -= previous;
                releaseHeld(previous, 1);
                held_.erase(it);
            }
            highestDropped_ = std::max(highestDropped_, seq);
            lastLetGo_ = data.size();
            return std::nullopt;
        }
        held_[seq] = std::string(data);
        heldBytes_ = heldBytes_ - previous + data.size();
        budget_->bytes = bytes;
        budget_->chunks = count;
        return std::nullopt;
    }
    append(data);
    // The gap before the held chunks may be closed now.
    for (auto it = held_.begin();
         it != held_.end() && it->first == static_cast<std::int64_t>(chunkEnds_.size());
         it = held_.erase(it)) {
        heldBytes_ -= it->second.size();
        releaseHeld(it->second.size(), 1);
        append(it->second);
    }
    return std::nullopt;
}

std::optional<std::string> DownloadAssembly::digestFromDisk() {
    if (fd_ < 0) return std::nullopt;
    Sha256 digest;
    std::string block(kCopyBlock, '\0');
    for (std::int64_t at = 0; at < written_;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kCopyBlock, written_ - at));
        if (!preadAll(fd_, block.data(), n, at)) return std::nullopt;
        digest.update(std::string_view(block.data(), n));
        at += static_cast<std::int64_t>(n);
    }
    return base64Digest(digest.finish());
}

Result<fs::path, std::string> DownloadAssembly::finish(std::int64_t totalBytes,
                                                       const std::optional<std::string>& sha256Base64,
                                                       std::string_view fileName) {
    finished_ = true;
    struct Discard {
        DownloadAssembly& self;
        bool keep = false;
        ~Discard() {
            if (!keep) self.discard();
        }
    } guard{*this};

    const auto contiguousChunks = static_cast<std::int64_t>(chunkEnds_.size());
    if (!held_.empty() || highestDropped_ >= contiguousChunks) return fail(std::string(kMissingChunk));
    if (written_ != totalBytes) return fail(std::string(kSizeMismatch));
    if (sha256Base64) {
        std::optional<std::string> actual;
        if (digestStale_)
            actual = digestFromDisk();
        else
            actual = base64Digest(digest_.finish());
        if (!actual) return fail(std::string(kWriteFailed));
        if (*actual != *sha256Base64) return fail(std::string(kChecksumMismatch));
    }
    if (writeFailed_ || fd_ < 0) return fail(std::string(kWriteFailed));

    // One safe component: no "/", no control characters, never "." or "..", short enough for the
    // file system with the prefix in front.
    const std::string prefix = "zorv-" + makeUuidString() + "-";
    const std::string name =
        control::fittedFileName(control::cleanedReceivedFileName(fileName), NAME_MAX - prefix.size());
    const fs::path finalPath = folder_ / (prefix + name);
    if (::fdatasync(fd_) != 0) {
        writeFailed("sync");
        return fail(std::string(kWriteFailed));
    }
    ::close(fd_);
    fd_ = -1;
    const std::string finalName = prefix + name;
    if (::renameat2(dirFd_, tempName_.c_str(), dirFd_, finalName.c_str(), RENAME_NOREPLACE) != 0) {
        writeFailed("rename");
        return fail(std::string(kWriteFailed));
    }
    tempName_.clear();
    guard.keep = true;
    return finalPath;
}

}  // namespace zorv
