// How a program is found and started: only a regular executable file is a program (a folder of
// the same name earlier in PATH is passed over, as the shell's own search does), and a program that
// cannot be started says why.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace zorv
