#include "Platform/TerminationSignals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zorv {
namespace {

int g_pipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already says that a signal is waiting.
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

int TerminationSignals::install() {
    if (g_pipe[0] >= 0) return g_pipe[0];
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return g_pipe[0];
}

int TerminationSignals::readFd() {
    return g_pipe[0];
}

bool TerminationSignals::drain() {
    if (g_pipe[0] < 0) return false;
    bool any = false;
    char buffer[64];
    while (true) {
        const ssize_t n = ::read(g_pipe[0], buffer, sizeof(buffer));
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

}  // namespace zorv
