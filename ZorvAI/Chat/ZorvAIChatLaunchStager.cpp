// The local attachment stager of ZorvAIChatLaunch: the user's files, kept private.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/BlockingCall.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"
#include "Platform/OwnFolder.hpp"
#include "ZorvAI/Chat/ZorvAIChatLaunch.hpp"

namespace zorv::ZorvAIChatLaunch {

namespace {

const Logger& stagerLog() {
    static const Logger logger("com.zorv.remote.client", "zorvai.chat.staging");
    return logger;
}

// One open descriptor, closed when it goes.
class StagingFd {
public:
    explicit StagingFd(int fd = -1) : fd_(fd) {}
    StagingFd(StagingFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    StagingFd& operator=(StagingFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~StagingFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

std::string stagedFileName(std::string_view fileName) {
    while (!fileName.empty() && fileName.back() == '/') fileName.remove_suffix(1);
    if (const auto slash = fileName.rfind('/'); slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    // ".", ".." and names a file system cannot hold are no file's own name.
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('\0') != std::string_view::npos)
        return "attachment";
    return std::string(fileName);
}

bool writeStagedBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> stageFile(const std::filesystem::path& runtimeFolder, std::string_view fileName,
                                               std::string_view bytes) {
    auto runtime = OwnFolder::open(AT_FDCWD, runtimeFolder.c_str(), OwnFolder::Mode::asFound);
    if (!runtime) {
        stagerLog().error("staging refused: the runtime folder is missing or not this user's own");
        return std::nullopt;
    }
    auto staged = OwnFolder::make(runtime.fd(), "zorv-ai-staged");
    const std::string folderName = makeUuidString();
    auto folder = staged ? OwnFolder::make(staged.fd(), folderName.c_str()) : OwnFolder();
    if (!folder) {
        stagerLog().error("staging refused: could not make a private staging folder");
        return std::nullopt;
    }
    const std::string name = stagedFileName(fileName);
    StagingFd file(
        ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return std::nullopt;
    if (!writeStagedBytes(file.get(), bytes)) {
        // A partial copy is no attachment: the folder stays, the piece goes.
        ::unlinkat(folder.fd(), name.c_str(), 0);
        return std::nullopt;
    }
    return runtimeFolder / "zorv-ai-staged" / folderName / name;
}

const ZorvAIAttachmentStager localFileStager = [](std::string fileName, std::string,
                                                  std::string bytes) -> Task<std::optional<std::string>> {
    auto job = [name = std::move(fileName), content = std::move(bytes)]() -> std::optional<std::string> {
        auto path = stageFile(paths::runtimeDir(), name, content);
        if (!path) return std::nullopt;
        return path->string();
    };
    co_return co_await runBlocking(BlockingPool::shared(), std::move(job));
};

}  // namespace zorv::ZorvAIChatLaunch
