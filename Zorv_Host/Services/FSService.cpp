#include "Zorv_Host/Services/FSService.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "Platform/CancelToken.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Services/FileTransferSupport.hpp"
#include "Zorv_Host/Services/FolderListing.hpp"

namespace zorv {

namespace fs = std::filesystem;
using filetransfer::resolvedCanonically;
using filetransfer::UniqueFd;
using End = ControlMessage::FsReadEnd;

namespace {

bool isPermissionFailure(int err, std::string_view description) {
    std::string lowered(description);
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return err == EACCES || err == EPERM || lowered.find("permission") != std::string::npos;
}

// Counts a read from its start until it is gone, whichever way it ends.
struct ActiveRead {
    std::atomic<std::size_t>& count;
    explicit ActiveRead(std::atomic<std::size_t>& c) : count(c) { ++count; }
    ~ActiveRead() { --count; }
    ActiveRead(const ActiveRead&) = delete;
    ActiveRead& operator=(const ActiveRead&) = delete;
};

// How many chunks and replies one turn of a session sends before it lets other work in.
constexpr int kSendsPerTurn = 16;

}  // namespace

struct FSService::Core {
    Logger log{"com.zorv.remote.host", "fs-service"};
    fs::path home;
    std::string canonicalHome;
    fs::path canonicalHomePath;
    std::function<ssize_t(int, char*, std::size_t)> read;
    std::shared_ptr<Clock> clock;
    Executor executor;
    std::atomic<std::size_t> activeReads{0};

    Result<fs::path, AccessError> resolve(std::string_view requested) const {
        const std::string candidate = control::requestedPathOnHost(requested, canonicalHome);
        std::string resolved = resolvedCanonically(candidate);
        if (!control::isSameOrInside(resolved, canonicalHome)) return fail(AccessError{std::move(resolved)});
        return fs::path(resolved);
    }

    ControlMessage::FsListResponse list(const ControlMessage::FsList& request,
                                        std::size_t maxMessageBytes) const;
};

// One download: its file, where it stands and the chunk it sends next.
struct FSService::Read {
    ActiveRead counted;
    std::string requestId;
    std::string name;  // the file's last path component, for the log
    UniqueFd file;
    std::int64_t totalBytes = 0;
    std::int64_t offset = 0;
    std::int64_t position = 0;  // where the next chunk starts in the file
    std::int64_t seq = 0;
    std::size_t chunkBytes = static_cast<std::size_t>(FSService::chunkBytes);
    std::optional<Sha256> digest;
    std::string chunk;

    explicit Read(std::atomic<std::size_t>& count) : counted(count) {}
};

// One session's replies and reads. The replies are set and cleared under the lock from any thread;
// everything else belongs to the service's executor.
struct FSService::SessionState : std::enable_shared_from_this<SessionState> {
    std::shared_ptr<Core> core;
    std::uint64_t generation = 0;

    std::mutex lock;
    Replies replies;
    ReadChunkBytes readChunkBytes;
    bool stopped = false;

    std::deque<ControlMessage> waitingReplies;  // in the order they were made; before any chunk
    std::deque<ControlMessage::FsList> waitingListings;
    std::deque<std::unique_ptr<Read>> turns;  // reads with a chunk to send, the next one first
    std::optional<Duration> refusedSince;     // since when the transport has taken nothing
    bool retryArmed = false;
    CancelSource cancel;

    Replies snapshot() {
        std::lock_guard guard(lock);
        return replies;
    }

    // Any thread: runs pump() on the executor.
    void wake() {
        boost::asio::post(core->executor, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->pump();
        });
    }

    void stop() {
        {
            std::lock_guard guard(lock);
            replies = {};
            readChunkBytes = {};
            stopped = true;
        }
        cancel.cancel();
        // Closes the session's files on the executor, where they belong.
        boost::asio::post(core->executor, [self = shared_from_this()] {
            self->turns.clear();
            self->waitingReplies.clear();
            self->waitingListings.clear();
        });
    }

    bool isStopped() {
        std::lock_guard guard(lock);
        return stopped;
    }

    // ---- executor only

    bool mayWait(std::string_view what, const std::string& requestId) {
        if (waitingReplies.size() + waitingListings.size() < maxWaitingReplies) return true;
        core->log.error("{} {} dropped: {} replies wait for the client", pub(std::string(what)),
                        pub(requestId), pub(waitingReplies.size() + waitingListings.size()));
        return false;
    }

    void reply(ControlMessage message) { waitingReplies.push_back(std::move(message)); }

    void startListing(const ControlMessage::FsList& request) {
        if (isStopped() || !mayWait("fsList", request.requestId)) return;
        waitingListings.push_back(request);
        pump();
    }

    void startRead(const ControlMessage::FsRead& request);
    // Reads the read's next chunk; false when the read has ended (its end is then a reply).
    bool loadChunk(Read& read);
    void pump();
    // The reads give up when the transport has refused everything for the stall limit; true then.
    bool stallIfOverdue();
    // pump() again on the retry interval, unless the transport's word of room comes first.
    void waitForRoom();
};

// ---- Listing

ControlMessage::FsListResponse FSService::Core::list(const ControlMessage::FsList& request,
                                                     std::size_t maxMessageBytes) const {
    using Response = ControlMessage::FsListResponse;
    auto resolved = resolve(request.path);
    if (!resolved) {
        log.error("fsList denied for {}: {}", request.path, resolved.error().description());
        return Response{request.requestId, home.string(), {}, std::string(control::fsError::outsideHome)};
    }
    const std::string folder = resolved->string();
    auto failed = [&](int err, const std::string& what) {
        const std::string text = filetransfer::systemErrorText(what, folder, err);
        if (isPermissionFailure(err, std::strerror(err))) {
            log.error("fsList permission denied for {}", folder);
            return Response{request.requestId, folder, {}, std::string(control::fsError::permissionDenied)};
        }
        log.error("fsList failed for {}: {}", folder, text);
        return Response{request.requestId, folder, {}, text};
    };

    // O_NONBLOCK: a FIFO planted where a folder was expected must not hold up the executor.
    UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!dirFd) return failed(errno, "open");
    DIR* dir = ::fdopendir(dirFd.get());
    if (dir == nullptr) return failed(errno, "open");
    dirFd.release();  // closedir closes it
    std::unique_ptr<DIR, int (*)(DIR*)> dirOwner(dir, ::closedir);

    auto listing = FolderListing::read(dir, folder, request.requestId, {maxMessageBytes});
    if (!listing) return failed(listing.error(), "read");
    if (listing->error)
        log.info("fsList of {}: {} listed, {}", folder, pub(listing->entries.size()), pub(*listing->error));
    return std::move(*listing);
}

// ---- Reading

void FSService::SessionState::startRead(const ControlMessage::FsRead& request) {
    if (isStopped() || !mayWait("fsRead", request.requestId)) return;
    // Each read holds a file open until it ends: a client asking for thousands at once would use up
    // the process's descriptors.
    if (core->activeReads.load() >= maxConcurrentReads) {
        core->log.error("fsRead {} refused: {} reads already running", pub(request.requestId),
                        pub(maxConcurrentReads));
        reply(End{request.requestId, 0, std::string(control::fsError::openFailed), std::nullopt});
        return pump();
    }
    auto read = std::make_unique<Read>(core->activeReads);
    read->requestId = request.requestId;
    auto resolved = core->resolve(request.path);
    if (!resolved) {
        core->log.error("fsRead denied for {}: {}", request.path, resolved.error().description());
        reply(End{request.requestId, 0, std::string(control::fsError::outsideHome), std::nullopt});
        return pump();
    }
    read->name = resolved->filename().string();

    // O_NOFOLLOW: a link swapped in after the path was resolved is not followed. O_NONBLOCK: opening
    // a FIFO never waits for a writer; fstat then refuses anything that is not a regular file.
    read->file = UniqueFd(::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!read->file || ::fstat(read->file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reply(End{request.requestId, 0, std::string(control::fsError::openFailed), std::nullopt});
        return pump();
    }
    read->totalBytes = static_cast<std::int64_t>(st.st_size);
    read->offset = request.startOffset();
    if (read->offset != 0 && ::lseek(read->file.get(), static_cast<off_t>(read->offset), SEEK_SET) < 0) {
        reply(End{request.requestId, read->totalBytes, std::string(control::fsError::seekFailed),
                  std::nullopt});
        return pump();
    }
    const Replies r = snapshot();
    ReadChunkBytes peerChunk;
    {
        std::lock_guard guard(lock);
        peerChunk = readChunkBytes;
    }
    if (peerChunk) {
        std::size_t chunk = std::clamp(peerChunk(), read->chunkBytes, maxChunkBytes);
        // A chunk travels in one message with its frame header, whose request id the client chose:
        // the whole frame stays within the largest message the peer takes.
        const std::size_t peerLimit = r.maxMessageBytes ? r.maxMessageBytes() : defaultPeerMessageBytes;
        const std::size_t frameRoom = 64 + 6 * request.requestId.size();  // JSON may escape each byte
        if (peerLimit > frameRoom) chunk = std::min(chunk, peerLimit - frameRoom);
        read->chunkBytes = std::max(chunk, read->chunkBytes);
    }
    read->position = read->offset;
    read->seq = read->offset / static_cast<std::int64_t>(read->chunkBytes);
    if (read->offset == 0) read->digest.emplace();
    if (loadChunk(*read)) turns.push_back(std::move(read));
    // The first chunk waits for the requests already queued behind this one: reads asked for
    // together start together and take turns from their first chunk on.
    boost::asio::post(core->executor, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pump();
    });
}

bool FSService::SessionState::loadChunk(Read& read) {
    read.chunk.resize(read.chunkBytes);
    ssize_t n = 0;
    do n = core->read(read.file.get(), read.chunk.data(), read.chunk.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        // A failed read is not the end of the file: the client must not take a short copy as whole.
        core->log.error("fsRead {} seq={} read error: {}", pub(read.requestId), pub(read.seq),
                        std::strerror(errno));
        reply(End{read.requestId, read.totalBytes, std::string(control::fsError::readFailed), std::nullopt});
        return false;
    }
    if (n == 0 && read.position < read.totalBytes) {
        // The file was cut short while it was read: what was sent is not the file announced.
        core->log.error("fsRead {}: {} ended at {} of the {} bytes it had when opened", pub(read.requestId),
                        read.name, pub(read.position), pub(read.totalBytes));
        reply(End{read.requestId, read.totalBytes, std::string(control::fsError::readFailed), std::nullopt});
        return false;
    }
    if (n == 0) {
        std::optional<std::string> sha;
        if (read.digest) sha = base64Digest(read.digest->finish());
        reply(End{read.requestId, read.totalBytes, std::nullopt, std::move(sha)});
        core->log.info("fsRead served to EOF from offset {} for {}", pub(read.offset), read.name);
        return false;
    }
    read.chunk.resize(static_cast<std::size_t>(n));
    read.position += n;
    if (read.digest) read.digest->update(read.chunk);
    return true;
}

// ---- Sending

// Sends what waits, replies first, then one chunk per read in turn, until the transport refuses.
void FSService::SessionState::pump() {
    if (isStopped()) return;
    for (int sent = 0; sent < kSendsPerTurn;) {
        const Replies r = snapshot();
        if (!waitingReplies.empty()) {
            // Without a reply path the reply is dropped, as it would be once the session is gone.
            if (r.send && !r.send(waitingReplies.front())) {
                stallIfOverdue();
                return waitForRoom();
            }
            waitingReplies.pop_front();
            ++sent;
        } else if (!waitingListings.empty()) {
            // Made only once the replies before it are out: at most one listing's answer waits.
            const std::size_t peerLimit = r.maxMessageBytes ? r.maxMessageBytes() : defaultPeerMessageBytes;
            reply(core->list(waitingListings.front(), std::min(peerLimit, maxListResponseBytes)));
            waitingListings.pop_front();
        } else if (!turns.empty()) {
            Read& read = *turns.front();
            bool accepted = true;
            if (r.sendReadChunk)
                accepted = r.sendReadChunk(read.requestId, read.seq, read.chunk);
            else if (r.send)
                accepted =
                    r.send(ControlMessage::FsReadChunk{read.requestId, read.seq, base64Encode(read.chunk)});
            if (!accepted) {
                if (stallIfOverdue()) continue;  // their ends go out now if they can
                return waitForRoom();
            }
            ++sent;
            auto next = std::move(turns.front());
            turns.pop_front();
            ++next->seq;
            if (loadChunk(*next)) turns.push_back(std::move(next));  // to the back: the others go first
        } else {
            refusedSince.reset();
            return;
        }
        refusedSince.reset();
    }
    // More waits: let requests, listings and the transport's signals in before the next turn.
    boost::asio::post(core->executor, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pump();
    });
}

bool FSService::SessionState::stallIfOverdue() {
    const Duration now = core->clock->monotonic();
    if (!refusedSince) refusedSince = now;
    if (now - *refusedSince < stallRetryInterval * stallRetries || turns.empty()) return false;
    // The transport has taken nothing for the whole limit: the reads give up and say so, and the
    // client may resume them. Their ends wait like every reply.
    for (const auto& read : turns) {
        core->log.error("fsRead {} seq={} stalled; client may resume", pub(read->requestId), pub(read->seq));
        reply(
            End{read->requestId, read->totalBytes, std::string(control::fsError::sendStalled), std::nullopt});
    }
    turns.clear();
    return true;
}

void FSService::SessionState::waitForRoom() {
    if (retryArmed) return;
    retryArmed = true;
    spawnDetached(
        core->executor,
        [](std::weak_ptr<SessionState> weak, std::shared_ptr<Clock> clock, CancelToken token) -> Task<void> {
            const bool slept = co_await clock->sleep(stallRetryInterval, token);
            auto self = weak.lock();
            if (!self) co_return;
            self->retryArmed = false;
            if (slept) self->pump();
        }(weak_from_this(), core->clock, cancel.token()),
        "fsService.retry");
}

// ---- The service

FSService::FSService(Options options, std::shared_ptr<Clock> clock, Executor readExecutor)
    : core_(std::make_shared<Core>()) {
    core_->home = options.home;
    core_->canonicalHome = resolvedCanonically(options.home.empty() ? fs::path("/") : options.home);
    core_->canonicalHomePath = core_->canonicalHome;
    core_->read = options.readForTesting
                      ? std::move(options.readForTesting)
                      : [](int fd, char* buffer, std::size_t count) { return ::read(fd, buffer, count); };
    core_->clock = std::move(clock);
    core_->executor = std::move(readExecutor);
}

FSService::~FSService() {
    std::shared_ptr<SessionState> session;
    {
        std::lock_guard guard(lock_);
        session = std::move(session_);
    }
    if (session) session->stop();
}

const fs::path& FSService::canonicalHome() const {
    return core_->canonicalHomePath;
}

void FSService::attachSession(std::uint64_t generation, Replies replies, ReadChunkBytes readChunkBytes) {
    auto session = std::make_shared<SessionState>();
    session->core = core_;
    session->generation = generation;
    session->replies = replies;
    session->readChunkBytes = std::move(readChunkBytes);
    if (replies.watchRoom)
        replies.watchRoom([weak = std::weak_ptr<SessionState>(session)] {
            if (auto s = weak.lock()) s->wake();
        });
    std::shared_ptr<SessionState> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(session_, std::move(session));
    }
    if (previous) previous->stop();
}

void FSService::detachSession(std::uint64_t generation) {
    std::shared_ptr<SessionState> session;
    {
        std::lock_guard guard(lock_);
        if (!session_ || session_->generation != generation) return;
        session = std::move(session_);
    }
    session->stop();
}

void FSService::handle(std::uint64_t generation, const ControlMessage& message) {
    std::shared_ptr<SessionState> session;
    {
        std::lock_guard guard(lock_);
        if (session_ && session_->generation == generation) session = session_;
    }
    if (!session) return;
    if (auto* list = message.as<ControlMessage::FsList>()) {
        boost::asio::post(core_->executor, [session, request = *list] { session->startListing(request); });
    } else if (auto* read = message.as<ControlMessage::FsRead>()) {
        boost::asio::post(core_->executor, [session, request = *read] { session->startRead(request); });
    }
}

Result<fs::path, FSService::AccessError> FSService::resolvedPath(std::string_view requested) const {
    return core_->resolve(requested);
}

std::size_t FSService::activeReads() const {
    return core_->activeReads.load();
}

FSService::SendReadChunk FSService::framedChunkSender(SendFramedChunk sendChunk) {
    return [sendChunk = std::move(sendChunk)](const std::string& requestId, std::int64_t seq,
                                              std::string_view bytes) {
        if (!sendChunk) return false;
        return sendChunk(
            [&]() -> std::optional<std::string> {
                auto frame = ControlWireCodec::encodeFSReadChunk(requestId, seq, bytes);
                if (!frame) return std::nullopt;
                return std::move(*frame);
            },
            [&] {
                return ControlMessage(ControlMessage::FsReadChunk{requestId, seq, base64Encode(bytes)});
            });
    };
}

}  // namespace zorv
