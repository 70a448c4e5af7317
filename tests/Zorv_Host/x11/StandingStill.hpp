#pragma once
// What the X11 tests of a server that stands still share: an X server of the test's own stopped
// (SIGSTOP) for a while, and a call made on a thread of its own, so that one that waits on the
// stopped server for good cannot hold the test.

#include <signal.h>

#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace zorv::testing {

// Runs `work` on a thread of its own: the future is ready once it returned. The work must own what
// it touches.
template <class Work>
auto onOwnThread(Work work) -> std::future<decltype(work())> {
    auto result = std::make_shared<std::promise<decltype(work())>>();
    auto future = result->get_future();
    std::thread([work = std::move(work), result]() mutable { result->set_value(work()); }).detach();
    return future;
}

// An X server of the test's own stopped (SIGSTOP) while this lives, and running again when it goes.
struct StoppedServer {
    explicit StoppedServer(pid_t server) : pid(server), stopped(::kill(server, SIGSTOP) == 0) {}
    ~StoppedServer() { ::kill(pid, SIGCONT); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    pid_t pid;
    bool stopped;
};

}  // namespace zorv::testing
