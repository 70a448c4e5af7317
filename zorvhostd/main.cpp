// zorvhostd: keeps one WebSocket to the backend's host relay and joins one relayed viewer at a time
// to the local VNC server. It takes no options; the relay URL is fixed when it is built.

#include <csignal>
#include <exception>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "zorvhostd/Clock.hpp"
#include "zorvhostd/Daemon.hpp"
#include "zorvhostd/Log.hpp"

int main(int argc, char** argv) {
    // A peer that goes away mid-write must be an error on that socket, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    boost::asio::io_context io;
    zorv::hostd::SteadyClock clock(io);
    zorv::hostd::Daemon daemon(io, clock, zorv::hostd::RelayConfig::builtIn());
    daemon.start(argc > 0 && argv[0] ? argv[0] : "");
    auto work = boost::asio::make_work_guard(io);
    for (;;) {
        try {
            io.run();
        } catch (const std::exception& e) {
            zorv::hostd::emit(std::string("unexpected error, continuing: ") + e.what(), zorv::hostd::LogLevel::error);
        }
        io.restart();
    }
}
