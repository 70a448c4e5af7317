#include "Platform/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace zorv {
namespace {

std::vector<std::string> environmentOf(const ChildSpec& spec) {
    std::vector<std::string> env;
    if (spec.environment)
        env = *spec.environment;
    else
        for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& change : spec.environmentChanges) {
        const auto equals = change.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = change.substr(0, equals + 1);
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name); });
        env.push_back(change);
    }
    return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::string cannotStart(const ChildSpec& spec, int error) {
    return "could not start " + spec.program + ": " + std::strerror(error);
}

// A copy of `fd` at 10 or above, closed on exec: out of the way of the descriptors 0 to 3 that the
// child's own are put on.
int aside(int fd) {
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

void closeAll(std::initializer_list<int> fds) {
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
}

// The child of forkChild(), between fork() and exec: async-signal-safe calls only. Never returns.
[[noreturn]] void becomeChild(const ChildSpec& spec, pid_t parent, int report, int three, int input,
                              int output, int descriptorLimit, const char* path, char* const argv[],
                              char* const envp[]) {
    // A handler of the parent's must not run here; the mask goes last, right before exec.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &defaultAction, nullptr);
    if (spec.endsWithStartingThread) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);  // the starting thread ended before the line above
    }
    if (spec.group == ChildSpec::Group::ownSession) ::setsid();
    if (spec.group == ChildSpec::Group::ownProcessGroup) ::setpgid(0, 0);
    // dup2 clears close-on-exec on the copies.
    if (three >= 0) ::dup2(three, 3);
    if (input >= 0) ::dup2(input, 0);
    if (output >= 0) {
        ::dup2(output, 1);
        ::dup2(output, 2);
    }
    // Nothing of this process's beyond what the child is given: its sockets (Boost.Asio opens them
    // without close-on-exec, the backend's signed-in connections among them) and pipes close at
    // exec. The report's end stays open until then, to tell a failed exec.
    const int firstOther = three >= 0 ? 4 : 3;
    if (::close_range(static_cast<unsigned>(firstOther), ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = firstOther; fd < descriptorLimit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, envp);
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// fork() and exec rather than posix_spawn: glibc's spawn leaves its own two signals (32 and 33)
// ignored in the child whatever it is asked, and cannot tie a child to the starting thread's life.
// Everything the child needs (paths, argument and environment vectors, descriptors) is made before
// the fork; the child only makes system calls until exec, and reports a failed exec's error on a
// pipe that closes at exec, so that the caller learns why the program could not start.
Result<pid_t, std::string> forkChild(const ChildSpec& spec, const std::string& path, char* const argv[],
                                     char* const envp[]) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(cannotStart(spec, errno));
    const int report = aside(pipeFds[1]);
    ::close(pipeFds[1]);
    const int three = aside(spec.descriptor3);
    int input = -1, output = -1;
    if (spec.streams != ChildSpec::Streams::inherited) {
        input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        output = spec.streams == ChildSpec::Streams::logged
                     ? ::open(spec.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)
                     : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int movedInput = aside(input), movedOutput = aside(output);
        closeAll({input, output});
        input = movedInput;
        output = movedOutput;
    }
    if (report < 0 || (spec.descriptor3 >= 0 && three < 0) ||
        (spec.streams != ChildSpec::Streams::inherited && (input < 0 || output < 0))) {
        const int error = errno;
        closeAll({pipeFds[0], report, three, input, output});
        return fail(cannotStart(spec, error));
    }
    // For a kernel without close_range: every descriptor number this process may hold.
    struct rlimit files {};
    const int descriptorLimit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                    ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                                    : 1 << 16;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        becomeChild(spec, parent, report, three, input, output, descriptorLimit, path.c_str(), argv, envp);
    const int forkError = errno;
    closeAll({report, three, input, output});
    if (pid < 0) {
        ::close(pipeFds[0]);
        return fail(cannotStart(spec, forkError));
    }
    // The report's end closes at exec; an error number comes first when exec failed.
    int error = 0;
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(pipeFds[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(cannotStart(spec, error));
    }
    return pid;
}

// Only a regular file that may be run is a program: a folder of the program's name earlier in PATH
// is passed over, as the shell's own search does.
bool isProgramFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findProgram(const std::string& program) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return isProgramFile(program) ? program : std::string();
    const char* variable = std::getenv("PATH");
    const std::string all = variable ? variable : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= all.size()) {
        const auto end = std::min(all.find(':', start), all.size());
        const std::string folder = end > start ? all.substr(start, end - start) : std::string(".");
        const std::string candidate = folder + "/" + program;
        if (isProgramFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

Result<pid_t, std::string> startChild(const ChildSpec& spec) {
    // A path is given to exec as it is, so that exec says why it cannot run it.
    const std::string path =
        spec.program.find('/') != std::string::npos ? spec.program : findProgram(spec.program);
    if (path.empty()) return fail(cannotStart(spec, ENOENT));
    std::vector<std::string> argStrings{spec.program};
    argStrings.insert(argStrings.end(), spec.arguments.begin(), spec.arguments.end());
    auto envStrings = environmentOf(spec);
    const auto argv = pointersTo(argStrings);
    const auto envp = pointersTo(envStrings);
    return forkChild(spec, path, argv.data(), envp.data());
}

Result<pid_t, std::string> startDetachedChild(const ChildSpec& spec) {
    auto started = startChild(spec);
    if (!started.ok()) return started;
    std::thread([pid = *started] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return started;
}

}  // namespace zorv
