// The AI tunnel's file services: a media file of this computer fetched by path, an attachment
// staged here from its pieces, and the opt-in debug log.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "Platform/BlockingCall.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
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

// What a fetch read: the Base64 text of the file, or the failure's message.
struct FetchedFile {
    std::optional<std::string> base64;
    std::uintmax_t bytes = 0;
    std::string failure;
};

// Opens the resolved path without following a link and reads it whole, within the size limit.
FetchedFile readForFetch(const std::string& resolved, std::uintmax_t maxBytes) {
    FetchedFile out;
    UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.failure = "File not found.";
        return out;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        out.failure = "File is too large.";
        return out;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done == 0 || done != bytes.size()) {
        out.failure = "Couldn't read the file.";
        return out;
    }
    out.bytes = done;
    out.base64 = base64Encode(bytes);
    return out;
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

Task<void> ZorvAITunnelHost::handleFetchFile(control::ZorvAIFetchFile request) {
    auto self = shared_from_this();
    const std::string& path = request.path;
    dbg("FETCH req path=" + path);
    auto failWith = [&](const std::string& message) {
        dbg("FETCH FAIL path=" + path + ": " + message);
        send(control::ZorvAIFileData{request.requestId, std::nullopt, std::nullopt, 0, 1, message});
    };

    std::string expanded = path;
    if (expanded == "~" || expanded.rfind("~/", 0) == 0)
        expanded = options_.homeDirectory.string() + expanded.substr(1);
    const fs::path standardized = fs::path(expanded).lexically_normal();
    const auto mime = mediaType(standardized);
    if (!mime) {
        failWith("Unsupported media type.");
        co_return;
    }
    // Checked where the path really leads: a link inside the home folder to a file elsewhere is outside.
    const std::string resolved = resolvedCanonically(standardized);
    const bool allowed = standardized.is_absolute() &&
                         (isInside(resolved, resolvedCanonically(options_.homeDirectory)) ||
                          isInside(resolved, resolvedCanonically(options_.sharedTemporaryFolder)) ||
                          isInside(resolved, resolvedCanonically(options_.temporaryDirectory)));
    if (!allowed) {
        failWith("File is outside an allowed location.");
        co_return;
    }
    auto read = [resolved] { return readForFetch(resolved, kMaxFetchBytes); };
    const FetchedFile file = co_await runBlocking(BlockingPool::shared(), read);
    if (!file.base64) {
        failWith(file.failure);
        co_return;
    }
    const std::string& text = *file.base64;
    const std::size_t pieces = (text.size() + kFetchPieceChars - 1) / kFetchPieceChars;
    const std::weak_ptr<ZorvAITunnelHost> weak = self;
    for (std::size_t i = 0; i < pieces; ++i) {
        const ControlMessage piece =
            control::ZorvAIFileData{request.requestId,
                                    std::string(*mime),
                                    text.substr(i * kFetchPieceChars, kFetchPieceChars),
                                    static_cast<std::int64_t>(i),
                                    static_cast<std::int64_t>(pieces),
                                    std::nullopt};
        // A large file fills the channel: each piece waits for room, and a piece that never fits
        // ends the fetch with an error instead of leaving the client a file with holes.
        const Flush sent = co_await flushWithWaits(
            weak,
            [&piece](const ZorvAITunnelHost& host) { return host.sendControl_ && host.sendControl_(piece); },
            {});
        if (sent == Flush::cancelled) co_return;
        if (sent == Flush::refused) {
            failWith("Couldn't send the file.");
            co_return;
        }
    }
    dbg("FETCH ok path=" + path + " size=" + std::to_string(file.bytes) + " mime=" + std::string(*mime) +
        " chunks=" + std::to_string(pieces));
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
