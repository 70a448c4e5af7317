// Where the logger's lines go. systemd hands JOURNAL_STREAM ("device:inode" of the stream it gave a
// program) to every program a unit starts, and it passes on to whatever those start: a script run
// from such a shell carries it with its standard error on a file or pipe of its own. The journal is
// used only when standard error is that very stream (or, under a service, no file or pipe at all);
// a file or pipe someone chose gets every line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Crypto.hpp"

extern char** environ;

namespace zorv {
namespace {

// systemd's form: the stream's device and inode in decimal.
std::string streamName(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// Runs the log-line program with `stderrFd` as its standard error and this environment without the
// journal's variables but for `added`; its exit status.
int runLogLine(int stderrFd, const std::vector<std::string>& added) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("JOURNAL_STREAM=") || entry.starts_with("INVOCATION_ID=")) continue;
        environment.push_back(entry);
    }
    environment.insert(environment.end(), added.begin(), added.end());
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = ZORV_LOG_LINE_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(LoggerOutput, TheJournalOnlyWhenStandardErrorIsTheStreamItNames) {
    const auto folder = std::filesystem::temp_directory_path() / ("zorv-log-" + makeUuidString());
    std::filesystem::create_directories(folder);
    const std::string line = "[com.zorv.remote.test:output] notice: one line from the log-line program";
    // Another stream of this process: what a shell started by a unit hands down while its script's
    // standard error goes elsewhere.
    const int other = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    enum class Variable { absent, namingStderr, namingAnother, serviceOnly };
    const struct {
        const char* name;
        Variable variable;
        bool onStderr;
    } rows[] = {
        {"no JOURNAL_STREAM", Variable::absent, true},
#ifdef ZORV_TEST_HAVE_JOURNAL
        // (No journal runs here: the line goes to the journal and is lost.)
        {"JOURNAL_STREAM naming standard error", Variable::namingStderr, false},
#endif
        {"JOURNAL_STREAM naming another stream", Variable::namingAnother, true},
        {"INVOCATION_ID alone (a service)", Variable::serviceOnly, true},
    };
    for (const bool pipe : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) +
                         (pipe ? ", standard error a pipe" : ", standard error a file"));
            int writeEnd = -1, readEnd = -1;
            const auto file = folder / "stderr.txt";
            if (pipe) {
                int fds[2];
                ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
                readEnd = fds[0];
                writeEnd = fds[1];
            } else {
                writeEnd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                ASSERT_GE(writeEnd, 0);
            }
            std::vector<std::string> variables;
            if (row.variable == Variable::namingStderr)
                variables.push_back("JOURNAL_STREAM=" + streamName(writeEnd));
            if (row.variable == Variable::namingAnother)
                variables.push_back("JOURNAL_STREAM=" + streamName(other));
            if (row.variable != Variable::absent)
                variables.push_back("INVOCATION_ID=0123456789abcdef0123456789abcdef");
            const int status = runLogLine(writeEnd, variables);
            ::close(writeEnd);
            std::string said;
            if (pipe) {
                char buffer[4096];
                for (ssize_t n; (n = ::read(readEnd, buffer, sizeof buffer)) > 0;) said.append(buffer, n);
                ::close(readEnd);
            } else {
                std::ifstream in(file);
                said.assign(std::istreambuf_iterator<char>(in), {});
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(said.find(line) != std::string::npos, row.onStderr) << "standard error: " << said;
        }
    }
    ::close(other);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zorv
