// Bulk data from the host program to the browser against the browser's own ceiling, all in one run
// (not a timed test): the dev backend (in this process), ZorvHost --headless and headless Chromium
// on the web client, driven through DevTools.
//
// The anchor is the browser itself: two peer connections of the same page sending the same bytes
// over a data channel in messages of the SCTP transport's largest size, refilled on
// bufferedAmountLowThreshold. Beside it, each from the same run and the same cores:
//   - a file-browser download of 64 MiB (the client's file read, SHA-256 checked), goal 0.7x;
//   - an AI tunnel fetch of 40 MiB (the client's aiFetchFile, SHA-256 checked), goal 0.5x;
//   - folder listings' round trips during a 256 MiB download (median, p95, max), goal p95 <= 100 ms;
//   - on a delayed path (a UDP forwarder of this process adding a fixed delay each way, see
//     UdpDelayPath.hpp): the anchor through it and a 64 MiB download through it, goal 0.7x.
// Each figure comes with the host's, the browser's and this process's CPU use while it ran, the
// CPU sets of every thread of the three processes, and, round by round, the datagrams dropped on
// the delayed path and at the receive buffers of the peers' sockets.
//
//   host_speed [--host ZorvHost] [--rounds N] [--delay-ms ONE_WAY] [--only download,listing,fetch,delayed]
//
// --host measures another build's host; the web client page is always this build's (the dev backend
// compiles it in). --only measures the figures named (the file-browser session is opened either
// way). Run it through bench/host_speed.sh, which gives it a loopback-only network namespace, a
// private keyring, an Xvfb and its cores.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "HostSpeedPage.hpp"
#include "Platform/Crypto.hpp"
#include "ProcessCpu.hpp"
#include "UdpDelayPath.hpp"
#include "UdpDropCount.hpp"
#include "support/agent/FakeAgentServer.hpp"
#include "support/e2e/HostEndToEnd.hpp"

namespace {

using namespace zorv::testing;
using namespace zorv::testing::e2e;
using namespace zorv::bench;

constexpr const char* kEmail = "speed@example.com";
constexpr const char* kCode = "246801";
constexpr std::uint64_t kMiB = 1u << 20;

int fail(const std::string& why) {
    std::printf("host_speed: FAILED: %s\n", why.c_str());
    return 1;
}

// Between the two nearest samples: the median of two rounds is their mean.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double at = p * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const auto above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

// A file of `mib` MiB of pseudo-random bytes (nothing on the way could shrink them); its SHA-256.
std::string writeRandomFile(const std::filesystem::path& path, std::uint64_t mib, std::uint64_t seed) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    zorv::Sha256 digest;
    std::string block(kMiB, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t i = 0; i < mib; ++i) {
        for (std::size_t at = 0; at < block.size(); at += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(block.data() + at, &x, 8);
        }
        digest.update(block);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const auto d = digest.finish();
    return zorv::hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// CPU use of the host, the browser (its whole process group) and this process (the dev backend,
// the agent, the forwarder) over one measurement, in percent of one core.
struct CpuUse {
    double host = 0, browser = 0, bench = 0;
};

class CpuWatch {
public:
    CpuWatch(pid_t host, pid_t browserGroup) : host_(host), browser_(browserGroup) {}
    void start() {
        h0_ = cpuSecondsOf(host_);
        b0_ = groupCpuSeconds(browser_);
        s0_ = cpuSecondsOf(::getpid());
        t0_ = Clock::now();
    }
    CpuUse stop() const {
        const double wall = std::chrono::duration<double>(Clock::now() - t0_).count();
        return {100 * (cpuSecondsOf(host_) - h0_) / wall, 100 * (groupCpuSeconds(browser_) - b0_) / wall,
                100 * (cpuSecondsOf(::getpid()) - s0_) / wall};
    }

private:
    pid_t host_, browser_;
    double h0_ = 0, b0_ = 0, s0_ = 0;
    Clock::time_point t0_;
};

// The datagrams dropped during one measurement: on the delayed path (by the forwarder, and at its
// mirrors' receive buffers) and at the receive buffers of the peers' sockets.
struct Drops {
    std::uint64_t path = 0, receivers = 0;
};

// A moment's counts of the drops.
struct DropCounts {
    UdpDropCount::Counts kernel;
    std::uint64_t forwarder = 0;
};

// The rounds of one figure and of its anchor, taken in turns, with their drops.
struct Figure {
    std::string name;
    std::string goal;
    double goalRatio = 0;  // 0: a figure without a ratio goal
    std::vector<double> mbps, anchor;
    std::vector<CpuUse> cpu, anchorCpu;
    std::vector<Drops> drops, anchorDrops;
};

Figure figureNamed(std::string name, std::string goal, double goalRatio) {
    Figure f;
    f.name = std::move(name);
    f.goal = std::move(goal);
    f.goalRatio = goalRatio;
    return f;
}

CpuUse medianCpu(const std::vector<CpuUse>& all) {
    std::vector<double> h, b, s;
    for (const auto& c : all) {
        h.push_back(c.host);
        b.push_back(c.browser);
        s.push_back(c.bench);
    }
    return {percentile(h, 0.5), percentile(b, 0.5), percentile(s, 0.5)};
}

struct Run {
    DevTools& page;
    HostProcess& host;
    ChromiumProcess& chromium;
    std::string hostId;
    CpuWatch watch;

    // Every measurement runs on this process's CPUs: threads that set their own CPU set (the
    // browser puts a few of its threads on the first cores) are put back and named.
    std::string cpus;
    std::vector<std::string> repinned;
    // The drops of the whole run, the delayed path while one is in use, and what was dropped during
    // the last measurement.
    UdpDropCount& drops;
    UdpDelayPath* path = nullptr;
    Drops lastDrops;
    DropCounts dropCounts() const { return {drops.counts(), path ? path->counts().dropped : 0}; }
    void keepOnCpus() {
        auto pids = groupMembers(chromium.pid());
        pids.push_back(host.pid());
        for (auto& t : threadsOffCpuSet(pids, cpus, true))
            if (std::find(repinned.begin(), repinned.end(), t) == repinned.end()) repinned.push_back(t);
    }
    nlohmann::json timed(const std::string& expression, CpuUse& cpu) {
        keepOnCpus();
        const auto before = dropCounts();
        watch.start();
        auto result = page.evaluate(expression);
        cpu = watch.stop();
        const auto after = dropCounts();
        lastDrops = {after.forwarder - before.forwarder + after.kernel.mirrors - before.kernel.mirrors,
                     after.kernel.peers - before.kernel.peers};
        return result;
    }
    std::string dropsText() const {
        return "; dropped " + std::to_string(lastDrops.receivers) + " at the receivers" +
               (path ? ", " + std::to_string(lastDrops.path) + " on the path" : "");
    }
    bool startSession(const std::string& type) {
        return page.evaluate("(async () => { zorvClient.start('" + hostId + "', 0, 0, 0, '" + type +
                             "'); return await zorvClient.connected(); })()") == true;
    }
    // The anchor's next round into `f`: the channel in messages of the transport's largest size
    // and in 64 KiB messages, the better of the two counting (large messages cost the browser
    // more than they save on some machines); false when the browser's own channel gave nothing.
    bool anchorRound(Figure& f, std::uint64_t bytes) {
        double best = 0;
        CpuUse bestCpu;
        Drops bestDrops;
        for (const char* size : {"0", "65536"}) {
            CpuUse cpu;
            const auto a = timed("speed.anchor(" + std::to_string(bytes) + ", " + size + ")", cpu);
            if (!a.is_object()) return false;
            std::printf("  anchor: %.1f MB/s in %d-byte messages via %s; CPU host %.0f%%, browser %.0f%%%s\n",
                        a.value("mbps", 0.0), a.value("messageBytes", 0), a.value("remote", "").c_str(),
                        cpu.host, cpu.browser, dropsText().c_str());
            if (a.value("mbps", 0.0) > best) {
                best = a.value("mbps", 0.0);
                bestCpu = cpu;
                bestDrops = lastDrops;
            }
        }
        f.anchor.push_back(best);
        f.anchorCpu.push_back(bestCpu);
        f.anchorDrops.push_back(bestDrops);
        return true;
    }
};

// "0+12, 3+0" (path + receivers, round by round).
std::string describeDrops(const std::vector<Drops>& rounds) {
    std::string out;
    for (const auto& d : rounds)
        out += (out.empty() ? "" : ", ") + std::to_string(d.path) + "+" + std::to_string(d.receivers);
    return out;
}

void printFigure(const Figure& f) {
    const double m = percentile(f.mbps, 0.5), a = percentile(f.anchor, 0.5);
    const auto cpu = medianCpu(f.cpu), anchorCpu = medianCpu(f.anchorCpu);
    const std::string drops = describeDrops(f.drops) + " (anchor " + describeDrops(f.anchorDrops) + ")";
    std::printf(
        "| %s | %.1f MB/s | %.1f MB/s | %.2fx | %s%s | host %.0f%%, browser %.0f%%, bench %.0f%% | browser "
        "%.0f%% | %s |\n",
        f.name.c_str(), m, a, a > 0 ? m / a : 0.0, f.goal.c_str(),
        f.goalRatio > 0 ? (a > 0 && m / a >= f.goalRatio ? " met" : " NOT met") : "", cpu.host, cpu.browser,
        cpu.bench, anchorCpu.browser, drops.c_str());
}

// Downloads of `path` (SHA-256 `sha`), each after its anchor round.
bool downloadRounds(Run& run, Figure& f, int rounds, const std::string& path, std::uint64_t bytes,
                    const std::string& sha) {
    for (int i = 0; i < rounds; ++i) {
        if (!run.anchorRound(f, bytes)) return false;
        CpuUse cpu;
        const auto d = run.timed("speed.download('" + path + "')", cpu);
        if (!d.is_object()) return false;
        const bool whole =
            d.value("length", 0ull) == bytes && d.value("sha256", "") == sha && d.value("error", "").empty();
        std::printf("  download: %.1f MB/s, %.1f s, %s; CPU host %.0f%%, browser %.0f%%, bench %.0f%%%s\n",
                    d.value("mbps", 0.0), d.value("seconds", 0.0),
                    whole ? "SHA-256 matches" : ("NOT WHOLE: " + d.dump()).c_str(), cpu.host, cpu.browser,
                    cpu.bench, run.dropsText().c_str());
        std::fflush(stdout);
        if (!whole) return false;
        f.mbps.push_back(d.value("mbps", 0.0));
        f.cpu.push_back(cpu);
        f.drops.push_back(run.lastDrops);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string hostProgram = ZORV_HOST_PROGRAM;
    int rounds = 3;
    int delayMs = 25;
    std::string only;  // the figures to measure, by name; empty: all
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--host")
            hostProgram = value;
        else if (flag == "--rounds")
            rounds = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--delay-ms")
            delayMs = std::atoi(value.c_str());
        else if (flag == "--only")
            only = value;
        else
            return fail("unknown option " + flag);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("host: %s\n", hostProgram.c_str());

    ScratchDir home;
    const auto probe = home.path / "probe";
    const auto sha64 = writeRandomFile(probe / "t64.bin", 64, 1);
    writeRandomFile(probe / "t256.bin", 256, 2);
    const auto sha40 = writeRandomFile(probe / "f40.mp4", 40, 3);
    std::filesystem::create_directories(home.path / "listing");
    for (int i = 0; i < 200; ++i) std::ofstream(home.path / "listing" / ("entry-" + std::to_string(i)));

    // The AI agent the host finds on loopback, so that an AI session has its tunnel.
    boost::asio::io_context agentIo;
    FakeAgentServer agent(agentIo.get_executor(), FakeAgentServer::Kind::openClaw);
    FakeAgentServer::Feed feed;
    feed.then = FakeAgentServer::Feed::Then::stayOpen;
    agent.setFeed(feed);
    std::filesystem::create_directories(home.path / ".openclaw");
    std::ofstream(home.path / ".openclaw" / "openclaw.json")
        << R"({"gateway":{"port":)" << agent.port() << R"(,"auth":{"token":"speed-agent-token"}}})";
    auto guard = boost::asio::make_work_guard(agentIo);
    std::thread agentThread([&] { agentIo.run(); });
    struct StopAgent {
        boost::asio::io_context& io;
        std::thread& thread;
        ~StopAgent() {
            io.stop();
            thread.join();
        }
    } stopAgent{agentIo, agentThread};

    zorv::devbackend::DevBackend backend(quietDevBackendOptions(kCode));
    if (const auto error = backend.start(); !error.empty()) return fail(error);
    HostProcess host(hostProgram, backend.baseURL(), home.path, kEmail, {"--no-recording"});
    std::string failure;
    const auto hostId = signInHost(host, kCode, failure);
    if (!hostId) return fail(failure);
    ChromiumProcess chromium(backend.baseURL() + "/client/");
    DevTools page;
    page.onError = [](const std::string& error) { std::printf("host_speed: page: %s\n", error.c_str()); };
    if (!openClientPage(page, chromium, std::chrono::seconds(30))) return fail("the web client did not load");
    if (!signInClient(page, kEmail, kCode, *hostId))
        return fail("the client did not see the host; the page's log: " +
                    page.evaluate("zorvClient.events.slice(-20).join('\\n')").dump());
    if (page.evaluate(zorv::bench::kHostSpeedPage) != true) return fail("the page's probe did not install");
    UdpDropCount drops;
    drops.start();
    Run run{page, host, chromium, *hostId, CpuWatch(host.pid(), chromium.pid()), {}, {}, drops, nullptr, {}};
    {
        const auto own = threadCpuSets({::getpid()});
        run.cpus = own.empty() ? "" : own.begin()->first;
    }

    const auto wants = [&](const char* figure) {
        return only.empty() || only.find(figure) != std::string::npos;
    };
    std::vector<Figure> figures;
    // File-browser downloads, then listings during a long one.
    figures.push_back(figureNamed("download 64 MiB", ">= 0.7x", 0.7));
    std::printf("file-browser session:\n");
    if (!run.startSession("file")) return fail("no file-browser session");
    std::printf("  the session sends to %s\n", page.evaluate("speed.sessionRemote()").dump().c_str());
    if (wants("download") &&
        !downloadRounds(run, figures.back(), rounds, "~/probe/t64.bin", 64 * kMiB, sha64))
        return fail("the downloads failed");
    CpuUse listingCpu;
    Drops listingDrops;
    std::vector<double> rtts, ahead;
    if (wants("listing")) {
        const auto l = run.timed("speed.listingsDuring('~/probe/t256.bin', 50, '~/listing')", listingCpu);
        if (!l.is_object() || !l.value("error", "").empty() || l.value("bytes", 0ull) != 256 * kMiB)
            return fail("the long download failed: " + l.dump());
        listingDrops = run.lastDrops;
        for (const auto& t : l["rtts"]) rtts.push_back(t.get<double>());
        for (const auto& b : l.value("ahead", nlohmann::json::array()))
            ahead.push_back(b.get<double>() / 1e3);
        std::printf(
            "  listings during a 256 MiB download (%.1f MB/s): %zu, median %.0f ms, p95 %.0f ms, max %.0f "
            "ms; "
            "download bytes that came while one was on its way: median %.0f kB, p95 %.0f kB; "
            "CPU host %.0f%%, browser %.0f%%%s\n",
            l.value("mbps", 0.0), rtts.size(), percentile(rtts, 0.5), percentile(rtts, 0.95),
            percentile(rtts, 1), percentile(ahead, 0.5), percentile(ahead, 0.95), listingCpu.host,
            listingCpu.browser, run.dropsText().c_str());
    }
    const std::string sets = describeCpuSets(threadCpuSets({host.pid()})) + " (host); " +
                             describeCpuSets(threadCpuSets(groupMembers(chromium.pid()))) + " (browser, " +
                             std::to_string(groupMembers(chromium.pid()).size()) + " processes); " +
                             describeCpuSets(threadCpuSets({::getpid()})) + " (dev backend, agent, bench)";
    if (!endClientSession(page, host)) return fail("the file-browser session did not end");

    // AI tunnel fetches.
    if (wants("fetch")) {
        figures.push_back(figureNamed("AI fetch 40 MiB", ">= 0.5x", 0.5));
        std::printf("AI session:\n");
        if (!run.startSession("zorvAI")) return fail("no AI session");
        const auto info = page.evaluate("zorvClient.aiProviderInfo()");
        if (!info.is_object() || info.value("provider", "") != "claw")
            return fail("the host has no agent: " + info.dump());
        for (int i = 0; i < rounds; ++i) {
            auto& f = figures.back();
            if (!run.anchorRound(f, 40 * kMiB)) return fail("the anchor failed");
            CpuUse cpu;
            const auto r = run.timed("speed.fetch('~/probe/f40.mp4')", cpu);
            const bool whole =
                r.is_object() && r.value("length", 0ull) == 40 * kMiB && r.value("sha256", "") == sha40;
            if (!whole) return fail("the fetch failed: " + r.dump());
            std::printf(
                "  fetch: %.1f MB/s to the last piece (%.1f MB/s with the client's decoding), %d pieces, "
                "SHA-256 "
                "matches; CPU host %.0f%%, browser %.0f%%%s\n",
                r.value("mbps", 0.0), r.value("mbpsWithDecode", 0.0), r.value("pieces", 0), cpu.host,
                cpu.browser, run.dropsText().c_str());
            f.mbps.push_back(r.value("mbps", 0.0));
            f.cpu.push_back(cpu);
            f.drops.push_back(run.lastDrops);
    }
    if (!endClientSession(page, host)) return fail("the AI session did not end");
    }

    // The delayed path: the anchor and the downloads through the forwarder.
    if (wants("delayed")) {
        std::printf("delayed path, %d ms each way:\n", delayMs);
        UdpDelayPath path{std::chrono::milliseconds(delayMs)};
        if (const auto why = path.start(); !why.empty()) return fail("no delayed path: " + why);
        std::printf("  the path's forwarder runs %s\n", path.placement().c_str());
        run.path = &path;
        page.evaluate("speed.delayed = true");
        figures.push_back(figureNamed("download 64 MiB, +" + std::to_string(2 * delayMs) + " ms round trip",
                                      ">= 0.7x", 0.7));
        if (!run.startSession("file")) return fail("no file-browser session on the delayed path");
        std::printf("  the session sends to %s\n", page.evaluate("speed.sessionRemote()").dump().c_str());
        if (!downloadRounds(run, figures.back(), rounds, "~/probe/t64.bin", 64 * kMiB, sha64))
            return fail("the delayed downloads failed");
        const auto counts = path.counts();
        std::printf(
            "  the path carried %llu datagrams, %.1f MB; the forwarder dropped %llu; at most %.1f MB queued; "
            "%llu datagrams left more than 1 ms after they were due (the latest %.1f ms); %llu sockets "
            "mirrored\n",
            static_cast<unsigned long long>(counts.datagrams), static_cast<double>(counts.bytes) / 1e6,
            static_cast<unsigned long long>(counts.dropped),
            static_cast<double>(counts.mostQueuedBytes) / 1e6,
            static_cast<unsigned long long>(counts.lateDatagrams),
            static_cast<double>(counts.mostLateMicroseconds) / 1e3,
            static_cast<unsigned long long>(counts.mirrors));
        endClientSession(page, host);
        run.path = nullptr;
    }

    std::printf("\nCPU sets during the listings: %s\n", sets.c_str());
    run.keepOnCpus();
    std::printf("threads found off %s and put back before a measurement: %zu", run.cpus.c_str(),
                run.repinned.size());
    for (std::size_t i = 0; i < run.repinned.size(); ++i)
        std::printf("%s%s", i == 0 ? " (" : ", ", run.repinned[i].c_str());
    std::printf("%s\n\n", run.repinned.empty() ? "" : ")");
    std::printf(
        "| figure | measured (median of %d) | anchor (median) | ratio | goal | CPU while measured (%% of one "
        "core) | anchor's CPU | drops per round: path + receivers |\n",
        rounds);
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const auto& f : figures)
        if (!f.mbps.empty()) printFigure(f);
    if (!rtts.empty())
        std::printf(
            "| listing round trip during a 256 MiB download | median %.0f ms, p95 %.0f ms, max %.0f ms (%zu) "
            "| | "
            "| p95 <= 100 ms%s | host %.0f%%, browser %.0f%% | | %s |\n",
            percentile(rtts, 0.5), percentile(rtts, 0.95), percentile(rtts, 1), rtts.size(),
            percentile(rtts, 0.95) <= 100 ? " met" : " NOT met", listingCpu.host, listingCpu.browser,
            describeDrops({listingDrops}).c_str());
    host.terminate();
    return 0;
}
