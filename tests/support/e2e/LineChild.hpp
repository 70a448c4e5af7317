#pragma once
// LineChild: a program of an end-to-end run as a child of the test (the host program in either of
// its forms, the desktop stand-in), its standard input and output pipes that carry lines. Killed
// and reaped when dropped, unless it has ended. Free of GoogleTest.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorv::testing::e2e {

// The host program's last line (on its standard error), written once its own clean-up is done.
inline constexpr const char* kHostProgramEndsLine = "the host's clean-up is done; the program ends";

// How long a program may take from its last line to its exit status. What is left then is the
// process's exit: static destructors, the toolkit's clean-up and, in the sanitizer build, the leak
// check, which walks every allocation of a Qt and GStreamer process with full stacks: seconds on a
// quiet machine, tens of seconds on a loaded one. A test bounds what the program does by its lines,
// and gives its exit this much, so that a slow exit is not taken for a program that does not end.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::seconds kExitAfterLastLine{180};
#else
inline constexpr std::chrono::seconds kExitAfterLastLine{15};
#endif

// The size of a file (0 when there is none): where lines written from now on start.
inline std::uintmax_t fileEnd(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Whether `needle` shows up in the file (a child's standard error, say) after its first `from`
// bytes within `limit`.
inline bool fileGetsText(const std::filesystem::path& path, const std::string& needle,
                         std::chrono::milliseconds limit, std::uintmax_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            in.seekg(static_cast<std::streamoff>(from));
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (text.find(needle) != std::string::npos) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 50);  // a file being written has no descriptor to wait on
    }
}

// What a child runs with.
struct ChildStart {
    std::vector<std::string> argv{};  // argv[0] is looked up on PATH unless it holds a '/'
    std::vector<std::pair<std::string, std::string>> environment{};  // set over the test's own
    // Its standard error: appended to this file when one is named, else interleaved with its
    // standard output when errorsWithOutput, else the test's own.
    std::filesystem::path errorLog{};
    bool errorsWithOutput = false;
};

class LineChild {
public:
    explicit LineChild(const ChildStart& start) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (!start.errorLog.empty()) {
                const int err = ::open(start.errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                if (err >= 0) ::dup2(err, 2);
            } else if (start.errorsWithOutput) {
                ::dup2(out[1], 2);
            }
            // Nothing of the test's own goes with it: a listening socket of the test's backend
            // held open by the child would keep the port from being listened on again.
            ::close_range(3, ~0U, 0);
            for (const auto& [name, value] : start.environment) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<std::string> args = start.argv;
            std::vector<char*> raw;
            for (auto& a : args) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execvp(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        ::fcntl(stdout_, F_SETFL, O_NONBLOCK);
    }
    ~LineChild() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
    }
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    // -1 when it could not be started.
    pid_t pid() const { return pid_; }
    bool writeLine(const std::string& line) {
        const std::string text = line + "\n";
        return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // The next line, waiting up to `limit`; nothing when none came or the child is gone.
    std::optional<std::string> readLine(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto at = partial_.find('\n'); at != std::string::npos) {
                std::string line = partial_.substr(0, at);
                partial_.erase(0, at + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[8192];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            partial_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The whole lines the child has written by now, without waiting for more.
    std::vector<std::string> readWrittenLines() {
        for (;;) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            char buffer[8192];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) break;
            partial_.append(buffer, static_cast<std::size_t>(n));
        }
        std::vector<std::string> lines;
        for (auto at = partial_.find('\n'); at != std::string::npos; at = partial_.find('\n')) {
            lines.push_back(partial_.substr(0, at));
            partial_.erase(0, at + 1);
        }
        return lines;
    }
    // The exit status (128 + the signal when a signal ended it); nothing when it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 20);  // the child's exit has no descriptor to wait on
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string partial_;
};

}  // namespace zorv::testing::e2e
