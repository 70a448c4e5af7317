// A stand-in for the Hermes agent's command-line tool, started by the launcher tests in its place.
// It records how it was started (every argument, one per line after a count, and HERMES_DASHBOARD_TUI)
// in $FAKE_HERMES_RECORD, writes a line to its standard output (the launcher's log file), waits
// $FAKE_HERMES_DELAY_MS, then answers every HTTP request on 127.0.0.1:$FAKE_HERMES_PORT with 200 until
// it is terminated.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const char* record = std::getenv("FAKE_HERMES_RECORD");
    const char* port = std::getenv("FAKE_HERMES_PORT");
    const char* delay = std::getenv("FAKE_HERMES_DELAY_MS");
    const char* tui = std::getenv("HERMES_DASHBOARD_TUI");
    if (record) {
        std::ofstream out(record, std::ios::trunc);
        out << argc << "\n";
        for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
        out << "HERMES_DASHBOARD_TUI=" << (tui ? tui : "<unset>") << "\n";
    }
    std::printf("fake hermes dashboard starting\n");
    std::fflush(stdout);
    if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    if (!port) return 2;

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) return 3;
    for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhermes";
        (void)::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ::close(c);
    }
}
