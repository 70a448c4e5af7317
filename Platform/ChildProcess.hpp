#pragma once
// ChildProcess: how this program starts another one (xdg-open, loginctl, a private X server and
// its session, an AI agent's tool, the desktop's settings, the program itself again). The program
// is run from an argument vector, never through a shell.
//
// Every child starts as a program started from a login shell would: the default action for every
// signal and nothing blocked. This program ignores SIGPIPE for its own sake (BrokenPipeSignal.hpp)
// and an ignored signal survives exec; the threads of Asio's pools block every signal and the
// starting thread's mask survives exec too. A child that inherited them would carry on writing to a
// pipe whose reader is gone, or never hear SIGTERM.
//
// Any thread. startChild() does not wait for the child: whoever starts it reaps it, or
// startDetachedChild() leaves that to a thread of its own.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Result.hpp"

namespace zorv {

// Every member has an initializer, so that a designated initializer may name only what it needs.
struct ChildSpec {
    enum class Streams {
        inherited,  // this process's standard input, output and error
        discarded,  // all three on /dev/null
        logged,     // input from /dev/null, output and error appended to `logFile` (made with mode 0600)
    };
    enum class Group {
        same,             // this process's group and session
        ownProcessGroup,  // a group of its own (the child and what it starts can be ended together)
        ownSession,       // a session of its own (no terminal's hang-up reaches it)
    };

    // A path, or a name looked up in PATH.
    std::string program{};
    // What follows argv[0], which is `program`.
    std::vector<std::string> arguments{};
    // The whole environment ("NAME=value"); this process's when absent.
    std::optional<std::vector<std::string>> environment{};
    // Entries ("NAME=value") that replace those of the same name in the environment above.
    std::vector<std::string> environmentChanges{};
    Streams streams = Streams::inherited;
    std::filesystem::path logFile{};
    // Becomes the child's descriptor 3 when not negative (a pipe the child answers on).
    int descriptor3 = -1;
    Group group = Group::same;
    // The child gets SIGTERM when the thread that started it ends (the whole process killed
    // outright included).
    bool endsWithStartingThread = false;
};

// The child's pid, or why it could not be started ("could not start xdg-open: No such file or
// directory").
Result<pid_t, std::string> startChild(const ChildSpec& spec);
// As startChild(), and a thread of its own reaps the child once it ends: for programs nobody waits for.
Result<pid_t, std::string> startDetachedChild(const ChildSpec& spec);

// The full path of an executable program (a path, or a name looked up in PATH); empty when there is none.
std::string findProgram(const std::string& program);

}  // namespace zorv
