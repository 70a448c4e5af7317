// How a program is found and started: only a regular executable file is a program (a folder of
// the same name earlier in PATH is passed over, as the shell's own search does), a program that
// cannot be started says why, and a child holds only the descriptors it is given.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "Platform/ChildProcess.hpp"
#include "Platform/Crypto.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

// PATH set for one scope.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        if (const char* old = std::getenv("PATH")) old_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() {
        if (old_)
            ::setenv("PATH", old_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    std::optional<std::string> old_;
};

TEST(ChildProcess, OnlyARegularExecutableFileIsAProgram) {
    const fs::path folder = fs::temp_directory_path() / ("zorv-child-" + makeUuidString());
    // Earlier in PATH: a folder named like the program, a file named like it that cannot be run.
    fs::create_directories(folder / "first" / "cat");
    fs::create_directories(folder / "second");
    std::ofstream(folder / "second" / "cat") << "not a program\n";
    fs::permissions(folder / "second" / "cat", fs::perms::owner_read | fs::perms::owner_write);
    const char* path = std::getenv("PATH");
    ScopedPath searched((folder / "first").string() + ":" + (folder / "second").string() + ":" +
                        (path ? path : "/usr/bin:/bin"));

    const std::string found = findProgram("cat");
    EXPECT_FALSE(found.starts_with(folder.string())) << found;
    struct stat st {};
    EXPECT_TRUE(::stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode)) << found;
    EXPECT_EQ(findProgram((folder / "first" / "cat").string()), "") << "a folder given by its path";

    const auto started =
        startChild({.program = "cat", .arguments = {"/dev/null"}, .streams = ChildSpec::Streams::discarded});
    ASSERT_TRUE(started.ok()) << started.error();
    int status = -1;
    while (::waitpid(*started, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // What cannot be started says why, in the words of the system.
    const struct {
        std::string program;
        std::string says;
    } refused[] = {
        {(folder / "first" / "cat").string(),
         "could not start " + (folder / "first" / "cat").string() + ": Permission denied"},
        {(folder / "second" / "cat").string(),
         "could not start " + (folder / "second" / "cat").string() + ": Permission denied"},
        {"zorv-no-such-program", "could not start zorv-no-such-program: No such file or directory"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.program);
        const auto result = startChild({.program = r.program, .streams = ChildSpec::Streams::discarded});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), r.says);
    }
    fs::remove_all(folder);
}

// The host's connections (Boost.Asio opens its sockets without close-on-exec) and pipes must not
// reach the programs it starts: a virtual display's terminal would hold the host's signed-in
// connection to the backend, and a connection the host closes would stay open in the child.
TEST(ChildProcess, TheChildHoldsOnlyItsStandardStreamsAndDescriptor3) {
    // Above the child's own numbers, and without close-on-exec.
    const auto high = [](int fd) {
        const int copy = ::fcntl(fd, F_DUPFD, 20);
        ::close(fd);
        return copy;
    };
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int leakedPipe[2] = {high(pipeEnds[0]), high(pipeEnds[1])};
    const int leakedSocket = high(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_GE(std::min({leakedPipe[0], leakedPipe[1], leakedSocket}), 20);
    int given[2];
    ASSERT_EQ(::pipe2(given, O_CLOEXEC), 0);
    const fs::path out = fs::temp_directory_path() / ("zorv-child-fds-" + makeUuidString());
    // The shell says, for each descriptor, whether it has it.
    std::string script = "for fd in 3";
    for (const int fd : {leakedPipe[0], leakedPipe[1], leakedSocket}) script += " " + std::to_string(fd);
    script += "; do if [ -e /proc/$$/fd/$fd ]; then echo \"$fd open\"; else echo \"$fd closed\"; fi; done > " +
              out.string();
    auto started = startChild({.program = "/bin/sh", .arguments = {"-c", script}, .descriptor3 = given[1]});
    ASSERT_TRUE(started.ok()) << started.error();
    int status = 0;
    ASSERT_EQ(::waitpid(*started, &status, 0), *started);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(out);
    const std::string seen{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string expected = "3 open\n";
    for (const int fd : {leakedPipe[0], leakedPipe[1], leakedSocket}) expected += std::to_string(fd) + " closed\n";
    EXPECT_EQ(seen, expected);
    for (const int fd : {leakedPipe[0], leakedPipe[1], leakedSocket, given[0], given[1]}) ::close(fd);
    fs::remove(out);
}

}  // namespace
}  // namespace zorv
