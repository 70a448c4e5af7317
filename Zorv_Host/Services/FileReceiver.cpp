#include "Zorv_Host/Services/FileReceiver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Files.hpp"
#include "ZorvShared/Wire/FileNames.hpp"
#include "Zorv_Host/Services/FileTransferSupport.hpp"

namespace zorv {

namespace fs = std::filesystem;
using filetransfer::systemErrorText;
using filetransfer::UniqueFd;
namespace errors = control::fileReceivedError;

namespace {

std::string temporaryName() {
    return ".zorv-part-" + hexEncode(randomBytes(8));
}

// Numbered names tried before a start gives up (each is one exclusive create; the remembered next
// number makes a collision rare: only files that appeared behind the receiver's back cause one).
constexpr int kMaxNameTries = 16;
// Room kept in a numbered name for " (N)" with any int N.
constexpr std::size_t kNumberRoom = 14;
// Names whose next number is remembered; past this the memory starts over (and the folder is
// looked at again when one of them is taken once more).
constexpr std::size_t kMaxRememberedNames = 4096;

// The cleaned name as its numbered forms are built from: short enough that any number fits.
std::string numberingBase(const std::string& cleaned) {
    return control::fittedFileName(cleaned, NAME_MAX - kNumberRoom);
}

}  // namespace

struct FileReceiver::Inflight {
    std::string name;       // the claimed final name
    std::int64_t size = 0;  // as announced
    fs::path finalPath;     // the claimed (empty) file the transfer is renamed onto
    fs::path tempPath;      // where the bytes go
    dev_t claimDevice = 0;  // identity of the claimed file, so only our own claim is ever removed
    ino_t claimInode = 0;
    UniqueFd file;
    std::unique_ptr<Sha256> wholeFile = std::make_unique<Sha256>();    // every byte from offset 0
    std::unique_ptr<Sha256> thisAttempt = std::make_unique<Sha256>();  // the bytes since this start
    std::int64_t receivedBytes = 0;
    std::int64_t lastSeq = -1;
    std::optional<std::string> failure;
    Duration lastActivity{0};
};

FileReceiver::Folders FileReceiver::Folders::system() {
    return Folders{paths::downloadDir(), paths::home()};
}

FileReceiver::FileReceiver(Folders folders, std::shared_ptr<Clock> clock, const Executor& executor)
    : folders_(std::move(folders)), clock_(std::move(clock)) {
    idleSweep_.start(
        executor,
        [this, clock = clock_](CancelToken token) -> Task<void> {
            // The handle is cancelled in the destructor, which may come before the loop first runs:
            // `this` is touched only while the token stands.
            // Awaited in a statement of its own: GCC 12 builds a broken coroutine frame for a
            // co_await inside && or ||.
            for (;;) {
                const bool slept = co_await clock->sleep(idleLimit / 4, token);
                if (!slept || token.cancelled()) co_return;
                closeIdle();
            }
        },
        "file-receiver-idle");
}

FileReceiver::~FileReceiver() {
    idleSweep_.cancel();
    std::map<Key, std::unique_ptr<Inflight>> all;
    {
        std::lock_guard guard(lock_);
        all.swap(inflight_);
    }
    for (auto& [key, transfer] : all) discard(*transfer);
}

fs::path FileReceiver::baseDirectory() const {
    const fs::path downloads = folders_.downloads.empty() ? folders_.home / "Downloads" : folders_.downloads;
    return downloads / "Zorv";
}

bool FileReceiver::roomForTransferLocked(const Key& key) const {
    if (inflight_.contains(key)) return true;  // a restart replaces it
    std::size_t count = 0;
    for (auto it = inflight_.lower_bound(Key{key.first, ""});
         it != inflight_.end() && it->first.first == key.first; ++it)
        ++count;
    return count < maxTransfersPerSession;
}

std::size_t FileReceiver::inflightCount() const {
    std::lock_guard guard(lock_);
    return inflight_.size();
}

void FileReceiver::discard(Inflight& transfer) const {
    transfer.file.reset();
    if (!transfer.tempPath.empty()) ::unlink(transfer.tempPath.c_str());
    struct stat st {};
    if (!transfer.finalPath.empty() && ::lstat(transfer.finalPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == transfer.claimDevice && st.st_ino == transfer.claimInode && st.st_size == 0)
        ::unlink(transfer.finalPath.c_str());
}

std::optional<ControlMessage::FileReceived> FileReceiver::begin(std::uint64_t session,
                                                                const ControlMessage::FileStart& start) {
    if (start.size < 0) {
        log_.error("file-start {}: invalid negative size {}", start.id, pub(start.size));
        return missing(start.id);
    }
    if (start.resumeOffset < 0 || start.resumeOffset > start.size) {
        log_.error("file-start {}: invalid resumeOffset {} for size {}", start.id, pub(start.resumeOffset),
                   pub(start.size));
        return missing(start.id);
    }
    const Key key{session, start.id};
    const Duration now = clock_->monotonic();

    if (start.resumeOffset > 0) {
        std::unique_ptr<Inflight> previous;
        {
            std::lock_guard guard(lock_);
            if (auto it = inflight_.find(key); it != inflight_.end()) {
                previous = std::move(it->second);
                inflight_.erase(it);
            }
        }
        // Only the partial file of this very transfer, holding exactly the bytes before the offset,
        // can be continued: anything else would save a file with a hole or someone else's bytes.
        struct stat st {};
        const bool continuable =
            previous && previous->receivedBytes == start.resumeOffset &&
            ::fstat(previous->file.get(), &st) == 0 && st.st_size == start.resumeOffset &&
            ::lseek(previous->file.get(), static_cast<off_t>(start.resumeOffset), SEEK_SET) ==
                static_cast<off_t>(start.resumeOffset);
        if (!continuable) {
            if (previous) discard(*previous);
            log_.error("file-start {}: no partial file of {} bytes to resume", start.id,
                       pub(start.resumeOffset));
            return missing(start.id);
        }
        previous->size = start.size;
        previous->thisAttempt = std::make_unique<Sha256>();
        previous->lastSeq = start.seqBeforeFirstChunk();
        previous->failure.reset();
        previous->lastActivity = now;
        const std::string name = previous->name;
        {
            std::lock_guard guard(lock_);
            inflight_[key] = std::move(previous);
        }
        log_.info("file-start {}: {} ({} bytes, {}, resumeOffset={})", start.id, name, pub(start.size),
                  start.mime, pub(start.resumeOffset));
        return std::nullopt;
    }

    bool room = false;
    {
        std::lock_guard guard(lock_);
        room = roomForTransferLocked(key);
    }
    if (!room) {
        log_.error("file-start {}: {} transfers already in flight in this session", start.id,
                   pub(maxTransfersPerSession));
        return missing(start.id);
    }
    const fs::path base = baseDirectory();
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) {
        log_.error("file-start failed: {}", "create " + base.string() + ": " + ec.message());
        return missing(start.id);
    }

    auto transfer = std::make_unique<Inflight>();
    transfer->size = start.size;
    transfer->lastActivity = now;

    if (!claimName(base, control::cleanedReceivedFileName(start.name), *transfer)) return missing(start.id);
    for (int attempt = 0; attempt < 8 && !transfer->file; ++attempt) {
        transfer->tempPath = base / temporaryName();
        transfer->file.reset(
            ::open(transfer->tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!transfer->file && errno != EEXIST) break;
    }
    if (!transfer->file) {
        log_.error("file-start failed: {}", systemErrorText("create", transfer->tempPath.string(), errno));
        transfer->tempPath.clear();
        discard(*transfer);
        return missing(start.id);
    }
    transfer->lastSeq = start.seqBeforeFirstChunk();

    const std::string name = transfer->name;
    std::unique_ptr<Inflight> replaced;
    bool refused = false;
    {
        std::lock_guard guard(lock_);
        // Another start of the session may have taken the last place meanwhile.
        refused = !roomForTransferLocked(key);
        if (!refused) {
            auto& slot = inflight_[key];
            replaced = std::move(slot);
            slot = std::move(transfer);
        }
    }
    if (refused) {
        discard(*transfer);
        log_.error("file-start {}: {} transfers already in flight in this session", start.id,
                   pub(maxTransfersPerSession));
        return missing(start.id);
    }
    if (replaced) {
        discard(*replaced);
        log_.error("file-start {}: replaced stale in-flight transfer", start.id);
    }
    log_.info("file-start {}: {} ({} bytes, {}, resumeOffset={})", start.id, name, pub(start.size),
              start.mime, pub(start.resumeOffset));
    return std::nullopt;
}

void FileReceiver::markFailed(const Key& key, std::string_view reason) {
    std::lock_guard guard(lock_);
    if (auto it = inflight_.find(key); it != inflight_.end()) {
        it->second->failure = std::string(reason);
        it->second->lastActivity = clock_->monotonic();
    }
}

void FileReceiver::chunk(std::uint64_t session, const ControlMessage::FileChunk& chunkMessage) {
    auto bytes = base64Decode(chunkMessage.base64);
    if (!bytes) {
        markFailed(Key{session, chunkMessage.id}, errors::badBase64);
        log_.error("file-chunk {} bad base64", chunkMessage.id);
        return;
    }
    chunk(session, chunkMessage.id, chunkMessage.seq, *bytes);
}

void FileReceiver::chunk(std::uint64_t session, std::string_view id, std::int64_t seq,
                         std::string_view data) {
    std::lock_guard guard(lock_);
    auto it = inflight_.find(Key{session, std::string(id)});
    if (it == inflight_.end()) return;
    Inflight& t = *it->second;
    t.lastActivity = clock_->monotonic();
    if (t.failure) return;
    if (seq != t.lastSeq + 1) {
        t.failure = std::string(errors::outOfOrderChunk);
        log_.error("file-chunk {} out of order (expected {}, got {})", std::string(id), pub(t.lastSeq + 1),
                   pub(seq));
        return;
    }
    // Bytes past the announced size can only end in "size_mismatch": they are never written, so a
    // peer cannot fill the disk beyond what it announced.
    if (static_cast<std::int64_t>(data.size()) > t.size - t.receivedBytes) {
        t.failure = std::string(errors::sizeMismatch);
        log_.error("file-chunk {} runs past the announced size {}", std::string(id), pub(t.size));
        return;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(t.file.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            log_.error("file-chunk write error: {}",
                       systemErrorText("write", t.tempPath.string(), n < 0 ? errno : EIO));
            t.failure = std::string(errors::writeFailed);
            // Drop the torn write so the file again holds exactly the bytes counted.
            if (::ftruncate(t.file.get(), static_cast<off_t>(t.receivedBytes)) == 0)
                ::lseek(t.file.get(), static_cast<off_t>(t.receivedBytes), SEEK_SET);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    t.wholeFile->update(data);
    t.thisAttempt->update(data);
    t.receivedBytes += static_cast<std::int64_t>(data.size());
    t.lastSeq = seq;
}

ControlMessage::FileReceived FileReceiver::end(std::uint64_t session,
                                               const ControlMessage::FileEnd& endMessage) {
    std::lock_guard guard(lock_);
    auto it = inflight_.find(Key{session, endMessage.id});
    if (it == inflight_.end()) return missing(endMessage.id);
    std::unique_ptr<Inflight> transfer = std::move(it->second);
    inflight_.erase(it);
    Inflight& t = *transfer;
    auto failed = [&](std::string_view code) -> ControlMessage::FileReceived {
        discard(t);
        return {endMessage.id, t.name, t.receivedBytes, std::nullopt, std::string(code)};
    };

    if (t.failure) return failed(*t.failure);
    if (t.receivedBytes != t.size) {
        log_.error("file-end {}: size mismatch (expected {}, got {})", endMessage.id, pub(t.size),
                   pub(t.receivedBytes));
        return failed(errors::sizeMismatch);
    }
    // The sender's digest may cover the whole file or, after a resume, only the bytes sent since; the
    // whole-file digest is always the host's own, so a file is never saved with bytes it did not check.
    const std::string whole = base64Digest(t.wholeFile->finish());
    const std::string attempt = base64Digest(t.thisAttempt->finish());
    if (endMessage.sha256Base64 && *endMessage.sha256Base64 != whole && *endMessage.sha256Base64 != attempt) {
        log_.error("file-end {}: hash mismatch (expected {}, got {})", endMessage.id,
                   *endMessage.sha256Base64, whole);
        return failed(errors::hashMismatch);
    }
    if (::fsync(t.file.get()) != 0 || ::close(t.file.release()) != 0 ||
        ::rename(t.tempPath.c_str(), t.finalPath.c_str()) != 0) {
        log_.error("file-end {}: {}", endMessage.id, systemErrorText("save", t.finalPath.string(), errno));
        return failed(errors::writeFailed);
    }
    log_.info("file-end {}: {} ({} bytes)", endMessage.id, t.name, pub(t.receivedBytes));
    return {endMessage.id, t.name, t.receivedBytes, t.finalPath.string(), std::nullopt};
}

ControlMessage::FileReceived FileReceiver::missing(std::string id) {
    return {std::move(id), "", 0, std::nullopt, std::string(errors::missingTransfer)};
}

std::optional<ControlMessage::FileReceived> FileReceiver::handle(std::uint64_t session,
                                                                 const ControlMessage& message) {
    if (auto* start = message.as<ControlMessage::FileStart>())
        return begin(session, *start);
    if (auto* piece = message.as<ControlMessage::FileChunk>())
        chunk(session, *piece);
    else if (auto* finish = message.as<ControlMessage::FileEnd>())
        return end(session, *finish);
    return std::nullopt;
}

void FileReceiver::closeSession(std::uint64_t session) {
    std::vector<std::pair<std::string, std::unique_ptr<Inflight>>> closed;
    {
        std::lock_guard guard(lock_);
        for (auto it = inflight_.lower_bound(Key{session, ""});
             it != inflight_.end() && it->first.first == session;) {
            closed.emplace_back(it->first.second, std::move(it->second));
            it = inflight_.erase(it);
        }
    }
    for (auto& [id, transfer] : closed) {
        discard(*transfer);
        log_.notice("file-transfer {}: closed unfinished at session end", id);
    }
}

std::size_t FileReceiver::closeIdle() {
    const Duration now = clock_->monotonic();
    std::vector<std::pair<std::string, std::unique_ptr<Inflight>>> closed;
    {
        std::lock_guard guard(lock_);
        for (auto it = inflight_.begin(); it != inflight_.end();) {
            if (now - it->second->lastActivity >= idleLimit) {
                closed.emplace_back(it->first.second, std::move(it->second));
                it = inflight_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [id, transfer] : closed) {
        discard(*transfer);
        log_.notice("file-transfer {}: closed after {} s without a message", id,
                    pub(std::chrono::duration_cast<std::chrono::seconds>(idleLimit).count()));
    }
    return closed.size();
}

int FileReceiver::nextNumberInFolder(const fs::path& base, const std::string& cleaned) {
    // A numbered form is prefix + digits + suffix; the sample shows where the digits go.
    const std::string sample = control::numberedFileName(numberingBase(cleaned), 7);
    const std::size_t marker = sample.rfind(" (7)");
    const std::string prefix = sample.substr(0, marker + 2);
    const std::string suffix = sample.substr(marker + 3);
    int highest = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        highest = std::max(highest, std::stoi(digits));
    }
    return highest + 1;
}

bool FileReceiver::claimName(const fs::path& base, const std::string& cleaned, Inflight& transfer) {
    // Claiming the name and creating the file are one step, so two transfers (or a file the user
    // saves meanwhile) can never end up with the same name, and a link planted there is never followed.
    auto claim = [&](const std::string& candidate) -> int {
        const fs::path path = base / candidate;
        UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file) return errno;
        struct stat st {};
        ::fstat(file.get(), &st);
        transfer.name = candidate;
        transfer.finalPath = path;
        transfer.claimDevice = st.st_dev;
        transfer.claimInode = st.st_ino;
        return 0;
    };
    auto failed = [&](const std::string& candidate, int err) {
        log_.error("file-start failed: {}", systemErrorText("create", (base / candidate).string(), err));
        return false;
    };
    const std::string plain = control::fittedFileName(cleaned, NAME_MAX);
    if (const int err = claim(plain); err != EEXIST) return err == 0 || failed(plain, err);

    int number = 0;
    {
        std::lock_guard guard(lock_);
        if (auto it = nextNumber_.find(cleaned); it != nextNumber_.end()) number = it->second;
    }
    bool looked = false;
    if (number == 0) {
        number = nextNumberInFolder(base, cleaned);
        looked = true;
    }
    const std::string numbered = numberingBase(cleaned);
    for (int tries = 0; tries < kMaxNameTries && number > 0; ++tries, ++number) {
        const std::string candidate = control::numberedFileName(numbered, number);
        const int err = claim(candidate);
        if (err == 0) {
            std::lock_guard guard(lock_);
            if (nextNumber_.size() >= kMaxRememberedNames && !nextNumber_.contains(cleaned))
                nextNumber_.clear();
            nextNumber_[cleaned] = number + 1;
            return true;
        }
        if (err != EEXIST) return failed(candidate, err);
        // Names appeared that the receiver did not make: the folder says where the free ones start.
        if (!looked) {
            number = nextNumberInFolder(base, cleaned) - 1;
            looked = true;
        }
    }
    log_.error("file-start failed: no free name for {}", cleaned);
    return false;
}

}  // namespace zorv
