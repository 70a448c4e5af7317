// What one hostile VNC server's updates cost a viewer, the same bytes directly over TCP and through a
// relay: peak memory growth, wall and CPU time, the frame-buffer changes the viewer saw and its state
// at the end. Not a timed test: a probe to run by hand in a Release build.
//
//   rfb_hostile_probe CASE WIDTH HEIGHT COUNT tcp|relay [--limit-mb N] [--seconds S]
//
// CASE: rre-cover (COUNT RRE rectangles over the whole picture, no subrectangles), zrle-cover (COUNT
// ZRLE rectangles of solid tiles over the whole picture), hextile-cover (COUNT Hextile rectangles over
// the whole picture, one byte a tile), rre-rows (one RRE rectangle with COUNT subrectangles that each
// leave one row out), rre-bands (one RRE rectangle with COUNT subrectangles one row high, each a row
// below the one before), raw-cover (COUNT Raw rectangles of the whole picture), empty (COUNT updates of
// 65535 rectangles of 0 × 0).
// --limit-mb caps the address space (RLIMIT_AS) as a small device would.

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "Platform/Clock.hpp"
#include "ZorvShared/Viewers/RFBViewerModel.hpp"
#include "ZorvShared/Viewers/RelayRFBTransport.hpp"
#include "rfb/HostileRFBScripts.hpp"
#include "rfb/ScriptedRFBServer.hpp"
#include "rfb/TcpRelaySocket.hpp"

namespace {

using namespace zorv;
namespace enc = zorv::testing::rfb;

long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string describe(const RFBState& s) {
    if (const auto* c = std::get_if<RFBState::Connected>(&s.value))
        return "connected " + std::to_string(c->width) + "x" + std::to_string(c->height);
    if (const auto* d = std::get_if<RFBState::Disconnected>(&s.value))
        return "disconnected: " + d->reason.value_or("(no reason)");
    return "connecting";
}

int usage() {
    std::fprintf(
        stderr,
        "usage: rfb_hostile_probe rre-cover|zrle-cover|hextile-cover|rre-rows|rre-bands|raw-cover|empty\n"
        "       WIDTH HEIGHT COUNT tcp|relay [--limit-mb N] [--seconds S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) return usage();
    const std::string kind = argv[1];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), count = std::atoi(argv[4]);
    const std::string via = argv[5];
    long limitMiB = 0;
    int seconds = 120;
    for (int i = 6; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--limit-mb") == 0) limitMiB = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    }
    std::string update;
    if (kind == "rre-cover")
        update = enc::rreCoveringUpdate(width, height, count);
    else if (kind == "zrle-cover")
        update = enc::zrleCoveringUpdate(width, height, count);
    else if (kind == "hextile-cover")
        update = enc::hextileCoveringUpdate(width, height, count);
    else if (kind == "rre-rows")
        update = enc::rreRowLeftOutUpdate(width, height, count);
    else if (kind == "rre-bands")
        update = enc::rreBandsUpdate(width, height, count);
    else if (kind == "raw-cover")
        update = enc::rawCoveringUpdate(width, height, count);
    else if (kind == "empty")
        update = enc::emptyRectangleUpdates(count, 65535);
    else
        return usage();
    if (via != "tcp" && via != "relay") return usage();

    testing::ScriptedRFBServer server(width, height, update + enc::unknownMessage());
    if (server.port() == 0) return std::fprintf(stderr, "cannot listen\n"), 1;
    if (limitMiB > 0) {
        const rlimit limit{static_cast<rlim_t>(limitMiB) << 20, static_cast<rlim_t>(limitMiB) << 20};
        setrlimit(RLIMIT_AS, &limit);
    }

    boost::asio::io_context io;
    auto clock = std::make_shared<SystemClock>();
    ConnectionProfile profile;
    profile.id = "hostile";
    profile.kind = ConnectionProfile::Kind::vnc;
    profile.host = "127.0.0.1";
    profile.port = server.port();
    std::shared_ptr<RFBTransport> transport;
    if (via == "relay")
        transport = std::make_shared<RelayRFBTransport>(
            io.get_executor(), testing::TcpRelaySocket::factory(io.get_executor(), server.port()), "host",
            "token", "https://backend.invalid");
    // No saved password: the bench stays away from the user's vault.
    auto model = RFBViewerModel::create(
        {io.get_executor(), clock, nullptr, nullptr, std::make_shared<InMemoryCredentialLookup>()}, profile,
        transport);
    std::uint64_t changes = 0;
    model->onChange = [&] { ++changes; };

    const long rssBefore = rssKiB();
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    boost::asio::co_spawn(
        io, [m = model]() -> Task<void> { co_await m->start(); }, boost::asio::detached);
    const auto deadline = start + std::chrono::seconds(seconds);
    bool ended = false;
    std::string endNote;
    try {
        while (std::chrono::steady_clock::now() < deadline) {
            io.run_one_for(std::chrono::milliseconds(50));
            if (std::holds_alternative<RFBState::Disconnected>(model->state().value)) {
                ended = true;
                break;
            }
        }
    } catch (const std::exception& e) {
        endNote = std::string(" (the executor threw: ") + e.what() + ")";
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuBefore;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%s %dx%d count %d over %s: %zu bytes sent\n", kind.c_str(), width, height, count,
                via.c_str(), update.size() + 1);
    std::printf("  peak RSS growth %.0f MiB, wall %.2f s, CPU %.2f s\n",
                static_cast<double>(u.ru_maxrss - rssBefore) / 1024.0, wall, cpu);
    std::printf("  frame-buffer generations %llu, model changes %llu\n",
                static_cast<unsigned long long>(model->frameBuffer().generation()),
                static_cast<unsigned long long>(changes));
    std::printf("  %s: %s%s\n", ended ? "ended" : "after the time limit", describe(model->state()).c_str(),
                endNote.c_str());
    model->stop();
    return 0;
}
