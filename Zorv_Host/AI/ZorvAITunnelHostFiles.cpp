// The AI tunnel's file services: a media file of this computer fetched by path, an attachment
// staged here from its pieces, and the opt-in debug log.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "Platform/BlockingCall.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/TaskHandle.hpp"
#include "Zorv_Host/AI/ZorvAITunnelHost.hpp"
#include "Zorv_Host/Services/FileTransferSupport.hpp"

namespace zorv {

namespace fs = std::filesystem;
using filetransfer::resolvedCanonically;
using filetransfer::UniqueFd;

namespace {

std::optional<std::string_view> mediaType(const fs::path& path) {
    std::string ext = path.extension().string();
    if (ext.empty()) return std::nullopt;
    return control::zorvAIMediaMimeType(std::string_view(ext).substr(1));
}

constexpr std::string_view kNotFound = "File not found.";
constexpr std::string_view kCouldNotRead = "Couldn't read the file.";
constexpr std::string_view kTooManyFetches = "Too many files are being fetched at once.";
// The bytes of one piece: its Base64 text is exactly one piece of text, so a file's pieces are the
// pieces of its whole Base64 text.
constexpr std::size_t kFetchPieceBytes = ZorvAITunnelHost::kFetchPieceChars / 4 * 3;

// A file opened for a fetch, or why it cannot be.
struct FetchSource {
    std::shared_ptr<UniqueFd> fd;
    std::uintmax_t size = 0;
    std::string_view failure;
};

// Opens the resolved path without following a link and checks it against the size limit. Only a
// path with nothing behind it (or a folder) is "not found": a file this user may not read, or a
// host out of descriptors or memory, is a failure to read.
FetchSource openForFetch(const std::string& resolved, std::uintmax_t maxBytes) {
    FetchSource out;
    UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        out.failure = errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? kNotFound : kCouldNotRead;
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        out.failure = kCouldNotRead;
    } else if (!S_ISREG(st.st_mode)) {
        out.failure = kNotFound;
    } else if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        out.failure = "File is too large.";
    } else if (st.st_size == 0) {
        out.failure = kCouldNotRead;
    } else {
        out.fd = std::make_shared<UniqueFd>(std::move(fd));
        out.size = static_cast<std::uintmax_t>(st.st_size);
    }
    return out;
}

// Bytes [offset, offset + length) of the file; none when it ended early or a read failed.
std::optional<std::string> readPiece(int fd, std::uintmax_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

control::ZorvAIFileData fetchFailure(const std::string& requestId, std::string_view message) {
    return {requestId, std::nullopt, std::nullopt, 0, 1, std::string(message)};
}

bool isInside(const std::string& path, const std::string& folder) {
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

std::string shortestDouble(double value) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : std::to_string(value);
}

}  // namespace

// One open fetch: its file and the piece it sends next.
struct ZorvAITunnelHost::Fetch {
    std::string requestId;
    std::string path;  // as the client asked, for the log
    std::string_view mime;
    std::shared_ptr<UniqueFd> fd;
    std::uintmax_t size = 0;
    std::size_t pieces = 0;
    std::size_t next = 0;
};

void ZorvAITunnelHost::setBulkPath(BulkPath path) {
    boost::asio::dispatch(executor_, [weak = weak_from_this(), path = std::move(path)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        if (path.watchRoom) {
            // The word of room comes from the channel's thread: the waiting piece is woken here.
            path.watchRoom([weak, executor = self->executor_] {
                boost::asio::post(executor, [weak] {
                    if (auto host = weak.lock()) host->roomWake_.cancel();
                });
            });
        }
        self->bulk_ = std::move(path);
    });
}

void ZorvAITunnelHost::startFetch(control::ZorvAIFetchFile request) {
    if (runningFetches_ < options_.maxRunningFetches) {
        ++runningFetches_;
        spawnDetached(executor_, openFetch(weak_from_this(), std::move(request), session_.token()),
                      "ai tunnel fetch");
    } else if (waitingFetches_.size() < options_.maxWaitingFetches) {
        waitingFetches_.push_back(std::move(request));
    } else {
        dbg("FETCH req path=" + request.path);
        dbg("FETCH FAIL path=" + request.path + ": " + std::string(kTooManyFetches));
        sendWaitingForRoom({fetchFailure(request.requestId, kTooManyFetches)});
    }
}

void ZorvAITunnelHost::fetchEnded() {
    if (runningFetches_ > 0) --runningFetches_;
    if (waitingFetches_.empty()) return;
    auto next = std::move(waitingFetches_.front());
    waitingFetches_.pop_front();
    startFetch(std::move(next));
}

Task<void> ZorvAITunnelHost::openFetch(std::weak_ptr<ZorvAITunnelHost> weak, control::ZorvAIFetchFile request,
                                       CancelToken session) {
    const std::string& path = request.path;
    auto failure = [&](std::string_view message) -> ControlMessage {
        if (auto self = weak.lock()) self->dbg("FETCH FAIL path=" + path + ": " + std::string(message));
        return fetchFailure(request.requestId, message);
    };
    // A refused fetch is over once its refusal is out (or its session is).
    auto refuse = [&](std::string_view message) -> Task<void> {
        const ControlMessage refusal = failure(message);
        (void)co_await deliver(weak, refusal, session);
        if (auto self = weak.lock(); self && !session.cancelled()) self->fetchEnded();
    };

    std::optional<std::string_view> mime;
    std::string resolved;
    {
        auto self = weak.lock();
        if (!self || session.cancelled()) co_return;
        self->dbg("FETCH req path=" + path);
        std::string expanded = path;
        if (expanded == "~" || expanded.rfind("~/", 0) == 0)
            expanded = self->options_.homeDirectory.string() + expanded.substr(1);
        const fs::path standardized = fs::path(expanded).lexically_normal();
        mime = mediaType(standardized);
        if (mime) {
            // Checked where the path really leads: a link inside the home folder to a file elsewhere
            // is outside.
            resolved = resolvedCanonically(standardized);
            const auto& o = self->options_;
            const bool allowed = standardized.is_absolute() &&
                                 (isInside(resolved, resolvedCanonically(o.homeDirectory)) ||
                                  isInside(resolved, resolvedCanonically(o.sharedTemporaryFolder)) ||
                                  isInside(resolved, resolvedCanonically(o.temporaryDirectory)));
            if (!allowed) resolved.clear();
        }
    }
    if (!mime || resolved.empty()) {
        co_await refuse(!mime ? "Unsupported media type." : "File is outside an allowed location.");
        co_return;
    }

    auto open = [resolved] { return openForFetch(resolved, kMaxFetchBytes); };
    const FetchSource source = co_await runBlocking(BlockingPool::shared(), open);
    if (session.cancelled()) co_return;
    if (!source.fd) {
        co_await refuse(source.failure);
        co_return;
    }
    auto self = weak.lock();
    if (!self) co_return;
    // Piece by piece, in turn with the other fetches: one piece of the file and its text are all a
    // fetch holds, however large the file, and each piece waits for room on the channel.
    auto fetch = std::make_shared<Fetch>();
    fetch->requestId = request.requestId;
    fetch->path = path;
    fetch->mime = *mime;
    fetch->fd = source.fd;
    fetch->size = source.size;
    fetch->pieces = static_cast<std::size_t>((source.size + kFetchPieceBytes - 1) / kFetchPieceBytes);
    self->fetchTurns_.push_back(std::move(fetch));
    if (!self->fetchPumpRunning_) {
        self->fetchPumpRunning_ = true;
        spawnDetached(self->executor_, pumpFetches(weak, session), "ai tunnel fetch pieces");
    }
}

Task<void> ZorvAITunnelHost::pumpFetches(std::weak_ptr<ZorvAITunnelHost> weak, CancelToken session) {
    for (;;) {
        std::shared_ptr<Fetch> fetch;
        {
            auto self = weak.lock();
            if (!self || session.cancelled()) co_return;
            if (self->fetchTurns_.empty()) {
                self->fetchPumpRunning_ = false;
                co_return;
            }
            fetch = std::move(self->fetchTurns_.front());
            self->fetchTurns_.pop_front();
        }
        const std::uintmax_t offset = static_cast<std::uintmax_t>(fetch->next) * kFetchPieceBytes;
        const auto length =
            static_cast<std::size_t>(std::min<std::uintmax_t>(kFetchPieceBytes, fetch->size - offset));
        auto readOne = [fd = fetch->fd, offset, length] { return readPiece(fd->get(), offset, length); };
        const auto bytes = co_await runBlocking(BlockingPool::shared(), readOne);
        if (session.cancelled()) co_return;

        auto fail = [&](std::string_view message) -> Task<void> {
            ControlMessage refusal = fetchFailure(fetch->requestId, message);
            if (auto self = weak.lock()) self->dbg("FETCH FAIL path=" + fetch->path + ": " + std::string(message));
            (void)co_await deliver(weak, refusal, session);
            if (auto self = weak.lock(); self && !session.cancelled()) self->fetchEnded();
        };
        if (!bytes) {
            co_await fail(kCouldNotRead);
            continue;
        }
        const ControlMessage piece = control::ZorvAIFileData{fetch->requestId,
                                                             std::string(fetch->mime),
                                                             base64Encode(*bytes),
                                                             static_cast<std::int64_t>(fetch->next),
                                                             static_cast<std::int64_t>(fetch->pieces),
                                                             std::nullopt};
        const Flush sent = co_await sendFetchPiece(weak, piece, session);
        if (sent == Flush::cancelled) co_return;
        if (sent == Flush::refused) {
            // The client would be left with a file with holes: it hears why it stops instead.
            co_await fail("Couldn't send the file.");
            continue;
        }
        auto self = weak.lock();
        if (!self || session.cancelled()) co_return;
        if (++fetch->next < fetch->pieces) {
            self->fetchTurns_.push_back(std::move(fetch));  // to the back: the others go first
            continue;
        }
        self->dbg("FETCH ok path=" + fetch->path + " size=" + std::to_string(fetch->size) +
                  " mime=" + std::string(fetch->mime) + " chunks=" + std::to_string(fetch->pieces));
        self->fetchEnded();
    }
}

Task<ZorvAITunnelHost::Flush> ZorvAITunnelHost::sendFetchPiece(std::weak_ptr<ZorvAITunnelHost> weak,
                                                                const ControlMessage& piece,
                                                                const CancelToken& token) {
    std::shared_ptr<Clock> clock;
    std::vector<Duration> waits;
    std::uint64_t seen = 0;
    std::size_t step = 0;
    bool woken = false;
    // As flushWithWaits, but the channel's word of room ends a wait at once, and the waiting starts
    // over then: a channel that drains is making progress.
    for (;;) {
        CancelToken room;
        {
            auto self = weak.lock();
            if (!self || token.cancelled()) co_return Flush::cancelled;
            const bool sent = self->bulk_.send ? self->bulk_.send(piece)
                                               : self->sendControl_ && self->sendControl_(piece);
            if (sent) {
                ++self->delivered_;
                co_return Flush::sent;
            }
            if (!self->sendControl_ && !self->sendChunk_ && !self->bulk_.send) co_return Flush::cancelled;
            if (!clock) {
                clock = self->options_.clock;
                waits = self->options_.channelWaitSteps;
            } else {
                step = woken || self->delivered_ != seen ? 0 : step + 1;
            }
            seen = self->delivered_;
            self->roomWake_ = CancelSource();
            room = self->roomWake_.token();
        }
        if (step >= waits.size()) co_return Flush::refused;
        woken = !co_await clock->sleep(waits[step], room);
    }
}

std::size_t ZorvAITunnelHost::stagedTextChars() const {
    std::size_t total = 0;
    for (const auto& [id, buffer] : stageBuffers_) total += buffer.textChars;
    return total;
}

void ZorvAITunnelHost::dropExpiredStageBuffers() {
    const Duration now = options_.clock->monotonic();
    for (auto it = stageBuffers_.begin(); it != stageBuffers_.end();) {
        if (now - it->second.lastPieceAt >= options_.stageBufferLifetime) {
            log_.notice("staged attachment expired before its last piece req={}", pub(it->first));
            it = stageBuffers_.erase(it);
        } else {
            ++it;
        }
    }
}

void ZorvAITunnelHost::failStage(const std::string& requestId, const std::string& message) {
    stageBuffers_.erase(requestId);
    dbg("STAGE FAIL req=" + requestId + ": " + message);
    send(control::ZorvAIStagedFile{requestId, std::nullopt, message});
}

void ZorvAITunnelHost::handleStageFile(control::ZorvAIStageFile piece) {
    dropExpiredStageBuffers();
    auto it = stageBuffers_.find(piece.requestId);
    if (it == stageBuffers_.end()) {
        // A count no attachment within the size limit needs, or one buffer too many, is refused
        // before anything is kept.
        if (piece.totalChunks > static_cast<std::int64_t>(options_.maxStagePieces) ||
            stageBuffers_.size() >= options_.maxStageBuffers) {
            failStage(piece.requestId, "Attachment is too large.");
            return;
        }
        StageBuffer buffer;
        buffer.fileName = piece.fileName;
        buffer.mimeType = piece.mimeType;
        buffer.slots = static_cast<std::size_t>(std::max<std::int64_t>(piece.totalChunks, 1));
        it = stageBuffers_.emplace(piece.requestId, std::move(buffer)).first;
    }
    auto& buffer = it->second;
    buffer.lastPieceAt = options_.clock->monotonic();
    if (piece.chunkIndex >= 0 && static_cast<std::uint64_t>(piece.chunkIndex) < buffer.slots) {
        const auto index = static_cast<std::size_t>(piece.chunkIndex);
        std::size_t replaced = 0;
        if (auto old = buffer.pieces.find(index); old != buffer.pieces.end()) replaced = old->second.size();
        const std::size_t after = buffer.textChars - replaced + piece.base64.size();
        const std::size_t sessionAfter = stagedTextChars() - replaced + piece.base64.size();
        if (after > kMaxStagedTextChars || sessionAfter > options_.maxStagedTextPerSession) {
            failStage(piece.requestId, "Attachment is too large.");
            return;
        }
        buffer.textChars = after;
        buffer.pieces[index] = std::move(piece.base64);
    }
    if (buffer.pieces.size() < buffer.slots) return;

    auto done = std::move(buffer);
    stageBuffers_.erase(it);
    std::string joined;
    joined.reserve(done.textChars);
    for (auto& [index, text] : done.pieces) joined += text;
    done.pieces.clear();
    finishStage(piece.requestId, done.fileName, joined);
}

void ZorvAITunnelHost::finishStage(const std::string& requestId, const std::string& fileName,
                                   const std::string& text) {
    std::string name = fs::path(fileName).filename().string();
    if (name.empty()) name = "attachment";
    if (name == "." || name == ".." || !mediaType(fs::path(name))) {
        failStage(requestId, "Unsupported media type.");
        return;
    }
    const auto bytes = base64Decode(text);
    if (!bytes || bytes->empty()) {
        failStage(requestId, "Couldn't decode the attachment.");
        return;
    }
    if (bytes->size() > kMaxStagedBytes) {
        failStage(requestId, "Attachment is too large.");
        return;
    }
    const fs::path root = options_.temporaryDirectory / "zorv-ai-staged";
    const fs::path dir = root / makeUuidString();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec || ::mkdir(dir.c_str(), 0700) != 0) {
        failStage(requestId, "Couldn't write the attachment.");
        return;
    }
    const fs::path file = dir / name;
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool written = fd.valid();
    for (std::size_t done = 0; written && done < bytes->size();) {
        const ssize_t n = ::write(fd.get(), bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            written = false;
        else
            done += static_cast<std::size_t>(n);
    }
    if (written) written = ::close(fd.release()) == 0;
    if (!written) {
        failStage(requestId, "Couldn't write the attachment.");
        return;
    }
    stagedDirs_.push_back(dir);
    send(control::ZorvAIStagedFile{requestId, file.string(), std::nullopt});
    dbg("STAGE ok req=" + requestId + " path=" + file.string() + " size=" + std::to_string(bytes->size()));
}

void ZorvAITunnelHost::dbg(std::string_view event) const {
    if (!options_.debugLogFile) return;
    const auto seconds = std::chrono::duration<double>(options_.clock->wall().time_since_epoch()).count();
    const std::string line = shortestDouble(seconds) + " " + std::string(event) + "\n";
    UniqueFd fd(
        ::open(options_.debugLogFile->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // The log names files and sockets: it stays private even when an older one had wider rights.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) return;
    if (static_cast<std::uintmax_t>(st.st_size) + line.size() > options_.maxDebugLogBytes) {
        if (::ftruncate(fd.get(), 0) != 0) return;
    }
    const ssize_t ignored = ::write(fd.get(), line.data(), line.size());
    (void)ignored;
}

}  // namespace zorv
