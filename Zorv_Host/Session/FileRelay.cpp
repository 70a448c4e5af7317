#include "Zorv_Host/Session/FileRelay.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>

#include "Zorv_Host/Services/FSService.hpp"

namespace zorv {

namespace {

// The last component of the path as the client wrote it ("a/b/" gives "b").
std::string relayFileName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string relayErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string relayApiErrorText(const ZorvAPIError& error) {
    std::ostringstream os;
    os << error;
    return os.str();
}

class RelayFile {
public:
    explicit RelayFile(int fd) : fd_(fd) {}
    ~RelayFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    RelayFile(const RelayFile&) = delete;
    RelayFile& operator=(const RelayFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Opens the resolved file for reading without following a link, and checks that what was opened is
// the regular file whose attributes were read. Non-blocking, so that a FIFO put in its place cannot
// hold the relay; a regular file ignores the flag.
int openResolvedRegularFile(const std::filesystem::path& path, const struct stat& expected) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != expected.st_dev ||
        opened.st_ino != expected.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Task<ControlMessage::FileRelayReady> runFileRelay(FileRelayJob job) {
    const auto& request = job.request;
    const std::string name = relayFileName(request.path);
    const Logger& log = job.log;
    log.info("[relay] request received path={}", pub(request.path));

    // `logged` says more than the client may hear (where a link points): for the log only.
    auto failure = [&](std::string error, std::optional<std::string> logged = std::nullopt) {
        log.error("[relay] FAIL {}", pub(logged.value_or(error)));
        return ControlMessage::FileRelayReady{request.requestId, std::nullopt, name, std::string(kFileRelayMime), 0,
                                              std::nullopt, std::move(error)};
    };

    if (!job.hostDeviceId || !job.backend || !job.fsService) co_return failure("host_not_ready");
    auto resolved = job.fsService->resolvedPath(request.path);
    if (!resolved.ok())
        co_return failure(std::string(control::fsError::outsideHome), resolved.error().description());
    const std::filesystem::path path = resolved.value();
    struct stat attributes {};
    if (::stat(path.c_str(), &attributes) != 0) co_return failure(relayErrnoText(errno));
    const std::int64_t size = attributes.st_size;

    auto backend = job.backend;
    auto created = co_await backend->createFileTransfer(*job.hostDeviceId, job.clientDeviceId, name,
                                                        std::string(kFileRelayMime), size);
    if (!created.ok()) co_return failure(relayApiErrorText(created.error()));
    const std::string transferId = created.value().transferId;
    log.info("[relay] created id={} size={} uploading\u2026", pub(transferId), pub(size));
    // A relay that fails from here on gives its transfer back: the backend holds few per account,
    // and one left half-uploaded would keep the next relays out.
    auto failureAfterCreate = [&](std::string error) -> Task<ControlMessage::FileRelayReady> {
        auto answer = failure(std::move(error));
        auto released = co_await backend->deleteFileTransfer(transferId);
        if (!released.ok())
            log.error("[relay] transfer {} not released: {}", pub(transferId),
                      pub(relayApiErrorText(released.error())));
        co_return answer;
    };

    const RelayFile file(openResolvedRegularFile(path, attributes));
    if (file.fd() < 0) co_return co_await failureAfterCreate("open_failed");

    const std::int64_t chunk = std::max(created.value().chunkSize, kFileRelayMinimumChunk);
    auto readSome = [&job, &file](char* buffer, std::size_t count) -> ssize_t {
        return job.readForTesting ? job.readForTesting(file.fd(), buffer, count) : ::read(file.fd(), buffer, count);
    };
    std::string bytes;
    std::int64_t offset = 0;
    while (offset < size) {
        // Never more than the size announced to the backend, even when the file has grown since.
        const auto want = static_cast<std::size_t>(std::min(chunk, size - offset));
        bytes.resize(want);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = readSome(bytes.data() + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) co_return co_await failureAfterCreate("read_failed: " + relayErrnoText(errno));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A file that ends early has shrunk since its size was taken: the backend could never
        // receive the size the answer would announce.
        if (got < want) co_return co_await failureAfterCreate("file_truncated");

        for (int attempt = 1;; ++attempt) {
            auto put = co_await backend->putFileChunk(transferId, bytes, offset, size);
            if (put.ok()) break;
            if (attempt == kFileRelayChunkAttempts)
                co_return co_await failureAfterCreate(relayApiErrorText(put.error()));
            auto clock = job.clock;
            const bool slept = co_await clock->sleep(kFileRelayRetryPause);
            (void)slept;  // an interrupted pause is no error
        }
        offset += static_cast<std::int64_t>(got);
    }

    log.info("[relay] uploaded id={} \u2014 sending READY", pub(transferId));
    co_return ControlMessage::FileRelayReady{request.requestId, transferId, name, std::string(kFileRelayMime), size,
                                             std::nullopt, std::nullopt};
}

}  // namespace zorv
