#include "Zorv_Host/Services/FSService.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "Platform/CancelToken.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Services/FileTransferSupport.hpp"

namespace zorv {

namespace fs = std::filesystem;
using filetransfer::resolvedCanonically;
using filetransfer::UniqueFd;

namespace {

std::string lowercasedAscii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isPermissionFailure(int err, std::string_view description) {
    return err == EACCES || err == EPERM ||
           lowercasedAscii(description).find("permission") != std::string::npos;
}

std::string childPath(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

}  // namespace

struct FSService::Core {
    Logger log{"com.zorv.remote.host", "fs-service"};
    fs::path home;
    std::string canonicalHome;
    fs::path canonicalHomePath;
    std::function<ssize_t(int, char*, std::size_t)> read;
    std::shared_ptr<Clock> clock;
    std::atomic<std::size_t> activeReads{0};

    Result<fs::path, AccessError> resolve(std::string_view requested) const {
        const std::string candidate = control::requestedPathOnHost(requested, canonicalHome);
        std::string resolved = resolvedCanonically(candidate);
        if (!control::isSameOrInside(resolved, canonicalHome)) return fail(AccessError{std::move(resolved)});
        return fs::path(resolved);
    }
};

struct FSService::SessionState {
    std::uint64_t generation = 0;
    CancelSource cancel;
    std::mutex lock;
    Replies replies;

    Replies snapshot() {
        std::lock_guard guard(lock);
        return replies;
    }
    void send(const ControlMessage& message) {
        if (auto s = snapshot().send) s(message);
    }
    void stop() {
        {
            std::lock_guard guard(lock);
            replies = {};
        }
        cancel.cancel();
    }
};

namespace {

// Counts a read from its start until its coroutine is gone, whichever way it ends.
struct ActiveRead {
    std::atomic<std::size_t>& count;
    explicit ActiveRead(std::atomic<std::size_t>& c) : count(c) {}
    ~ActiveRead() { --count; }
    ActiveRead(const ActiveRead&) = delete;
    ActiveRead& operator=(const ActiveRead&) = delete;
};

}  // namespace

FSService::FSService(Options options, std::shared_ptr<Clock> clock, Executor readExecutor)
    : core_(std::make_shared<Core>()), readExecutor_(std::move(readExecutor)) {
    core_->home = options.home;
    core_->canonicalHome = resolvedCanonically(options.home.empty() ? fs::path("/") : options.home);
    core_->canonicalHomePath = core_->canonicalHome;
    core_->read = options.readForTesting
                      ? std::move(options.readForTesting)
                      : [](int fd, char* buffer, std::size_t count) { return ::read(fd, buffer, count); };
    core_->clock = std::move(clock);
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

void FSService::attachSession(std::uint64_t generation, Replies replies) {
    auto session = std::make_shared<SessionState>();
    session->generation = generation;
    session->replies = std::move(replies);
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
        respondList(*core_, *session, *list);
    } else if (auto* read = message.as<ControlMessage::FsRead>()) {
        // Each read holds a file open until it ends: a client asking for thousands at once would
        // use up the process's descriptors.
        if (core_->activeReads.fetch_add(1) >= maxConcurrentReads) {
            --core_->activeReads;
            core_->log.error("fsRead {} refused: {} reads already running", pub(read->requestId),
                             pub(maxConcurrentReads));
            session->send(ControlMessage::FsReadEnd{read->requestId, 0,
                                                    std::string(control::fsError::openFailed), std::nullopt});
            return;
        }
        spawnDetached(readExecutor_, respondRead(core_, std::move(session), *read), "fsRead");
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

void FSService::respondList(const Core& core, SessionState& session, const ControlMessage::FsList& request) {
    using Response = ControlMessage::FsListResponse;
    auto resolved = core.resolve(request.path);
    if (!resolved) {
        core.log.error("fsList denied for {}: {}", request.path, resolved.error().description());
        session.send(
            Response{request.requestId, core.home.string(), {}, std::string(control::fsError::outsideHome)});
        return;
    }
    const std::string folder = resolved->string();
    auto failed = [&](int err, const std::string& what) {
        const std::string text = filetransfer::systemErrorText(what, folder, err);
        std::string code;
        if (isPermissionFailure(err, std::strerror(err))) {
            core.log.error("fsList permission denied for {}", folder);
            code = std::string(control::fsError::permissionDenied);
        } else {
            core.log.error("fsList failed for {}: {}", folder, text);
            code = text;
        }
        session.send(Response{request.requestId, folder, {}, std::move(code)});
    };

    // O_NONBLOCK: a FIFO planted where a folder was expected must not hold up the delivering thread.
    UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!dirFd) return failed(errno, "open");
    DIR* dir = ::fdopendir(dirFd.get());
    if (dir == nullptr) return failed(errno, "open");
    const int fd = dirFd.release();  // closedir closes it
    std::unique_ptr<DIR, int (*)(DIR*)> dirOwner(dir, ::closedir);

    std::vector<Response::Entry> entries;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (item == nullptr) {
            if (errno != 0) return failed(errno, "read");
            break;
        }
        const std::string_view name(item->d_name);
        if (name.empty() || name.front() == '.') continue;  // hidden entries, "." and ".." are never listed
        Response::Entry entry{std::string(name), childPath(folder, name), false, std::nullopt, std::nullopt};
        struct stat st {};
        if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isDirectory = S_ISDIR(st.st_mode);
            if (!entry.isDirectory) entry.sizeBytes = static_cast<std::int64_t>(st.st_size);
            entry.modifiedAt =
                static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
        }
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Response::Entry& a, const Response::Entry& b) {
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        return lowercasedAscii(a.name) < lowercasedAscii(b.name);
    });
    ControlMessage answer = Response{request.requestId, folder, std::move(entries), std::nullopt};
    if (const auto encoded = ControlWireCodec::encodeControl(answer);
        encoded && encoded->size() > maxListResponseBytes) {
        // Sent whole it would be refused by the channel and the client would wait for nothing.
        const std::size_t count = answer.as<Response>()->entries.size();
        core.log.error("fsList of {} too large: {} entries, {} bytes", folder, pub(count),
                       pub(encoded->size()));
        answer =
            Response{request.requestId,
                     folder,
                     {},
                     "listing_too_large: " + std::to_string(count) + " entries do not fit in one message"};
    }
    session.send(answer);
}

Task<void> FSService::respondRead(std::shared_ptr<Core> core, std::shared_ptr<SessionState> session,
                                  ControlMessage::FsRead request) {
    ActiveRead counted(core->activeReads);
    using End = ControlMessage::FsReadEnd;
    const CancelToken token = session->cancel.token();
    if (token.cancelled()) co_return;

    auto resolved = core->resolve(request.path);
    if (!resolved) {
        core->log.error("fsRead denied for {}: {}", request.path, resolved.error().description());
        session->send(End{request.requestId, 0, std::string(control::fsError::outsideHome), std::nullopt});
        co_return;
    }

    // O_NOFOLLOW: a link swapped in after the path was resolved is not followed. O_NONBLOCK: opening
    // a FIFO never waits for a writer; fstat then refuses anything that is not a regular file.
    UniqueFd file(::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        session->send(End{request.requestId, 0, std::string(control::fsError::openFailed), std::nullopt});
        co_return;
    }
    const std::int64_t totalBytes = static_cast<std::int64_t>(st.st_size);

    const std::int64_t offset = request.startOffset();
    if (offset != 0 && ::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        session->send(
            End{request.requestId, totalBytes, std::string(control::fsError::seekFailed), std::nullopt});
        co_return;
    }
    std::int64_t seq = request.firstChunkSeq();
    std::optional<Sha256> digest;
    if (offset == 0) digest.emplace();

    std::string buffer(static_cast<std::size_t>(chunkBytes), '\0');
    for (;;) {
        if (token.cancelled()) co_return;
        ssize_t n = 0;
        do n = core->read(file.get(), buffer.data(), buffer.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            // A failed read is not the end of the file: the client must not take a short copy as whole.
            core->log.error("fsRead {} seq={} read error: {}", pub(request.requestId), pub(seq),
                            std::strerror(errno));
            session->send(
                End{request.requestId, totalBytes, std::string(control::fsError::readFailed), std::nullopt});
            co_return;
        }
        if (n == 0) break;
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
        if (digest) digest->update(bytes);

        for (int attempt = 0;; ++attempt) {
            const Replies replies = session->snapshot();
            if (replies.sendReadChunk) {
                if (replies.sendReadChunk(request.requestId, seq, bytes)) break;
                if (attempt == stallRetries) {
                    core->log.error("fsRead {} seq={} stalled; client may resume", pub(request.requestId),
                                    pub(seq));
                    session->send(End{request.requestId, totalBytes,
                                      std::string(control::fsError::sendStalled), std::nullopt});
                    co_return;
                }
                if (!co_await core->clock->sleep(stallRetryInterval, token)) co_return;
            } else {
                if (replies.send)
                    replies.send(ControlMessage::FsReadChunk{request.requestId, seq, base64Encode(bytes)});
                break;
            }
        }
        ++seq;
    }

    std::optional<std::string> sha;
    if (digest) sha = base64Digest(digest->finish());
    session->send(End{request.requestId, totalBytes, std::nullopt, std::move(sha)});
    core->log.info("fsRead served to EOF from offset {} for {}", pub(offset), resolved->filename().string());
}

}  // namespace zorv
