// The host program's per-host services end to end, as a user of the web client meets them: one dev
// backend, one ZorvHost --headless (its home a scratch folder holding the test's files and an
// OpenClaw configuration that points at a fake agent on loopback) and one headless Chromium on the
// web client serve every scenario of this program in turn:
// - the snapshot the host uploads after signing in (a JPEG of its X display, 640 pixels wide);
// - a file-browser session: listing in the locale's order, a multi-MiB read whose bytes arrive
//   whole (SHA-256), a path outside the home folder refused, 2000 reads at once answered every one
//   while the host's descriptors stay bounded, reads at once sharing the channel (each moving, each
//   whole, each ended, a listing passing them), folders of 1000 and 100,000 entries shown as far as
//   one message carries, with the count of those left out;
// - file relays through the backend: the bytes the backend then serves match, and relays that fail
//   after their transfer was made give it back (later relays are not refused as too many);
// - an AI-agent session: provider information, one HTTP request and one WebSocket exchange relayed
//   to the fake agent, and a 40 MiB file fetched through the tunnel piece by piece, whole;
// - the agent's messages: a burst of 2000 x 16 KiB arrives whole and in order, and a message too
//   large for one data-channel message ends its socket with an error the page sees;
// - the host's status lines: sessions that end as soon as they are up each show their start and end;
// - a session's limits: of 3000 sockets asked for at once 64 open and the rest are refused while
//   the host's descriptors stay bounded, and 20 fetches of a 50 MiB file leave its memory flat.
//
// The wrapper gives it a network namespace of its own with an ordinary interface (a veth pair), a
// private GNOME Keyring with its session bus and a private Xvfb; without Chromium, an X display or a keyring
// it is skipped loudly.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "support/agent/FakeAgentServer.hpp"
#include "support/e2e/AgentHostRun.hpp"
#include "support/e2e/AgentHostRunTest.hpp"
#include "support/e2e/HostEndToEnd.hpp"
#include "support/webrtc/ChromiumProcess.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv::testing {
namespace {

using namespace e2e;

constexpr const char* kEmail = "grace@example.com";
constexpr const char* kCode = "135790";
constexpr int kScreenWidth = 1280;  // the wrapper's Xvfb screen
constexpr int kScreenHeight = 800;
constexpr std::size_t kSampleBytes = 4 * 1024 * 1024 + 12345;  // many read chunks, back-pressure
constexpr std::size_t kLargeFetchBytes = 40 * 1024 * 1024;     // 933 pieces through the AI tunnel
// Reads at once: each many chunks, so that they compete for the channel.
constexpr std::size_t kParallelReadBytes = 2 * 1024 * 1024 + 77;
constexpr int kParallelReads = 8;
constexpr std::size_t kManyReadBytes = 64 * 1024 + 5;
constexpr int kManyReads = 64;
constexpr int kLargeFolderEntries = 1000;
constexpr int kHugeFolderEntries = 100000;

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng() & 0xff);
    return out;
}

std::string sha256Hex(const std::string& bytes) {
    Sha256 hash;
    hash.update(bytes);
    const auto digest = hash.finish();
    return hexEncode(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string js(const std::string& text) {
    return nlohmann::json(text).dump();
}

// What the agent sends on each socket unless a scenario says otherwise: a greeting, then it listens.
FakeAgentServer::Feed greetingFeed() {
    FakeAgentServer::Feed feed;
    feed.messages.push_back({R"({"type":"event","event":"hello"})", false, 1});
    feed.then = FakeAgentServer::Feed::Then::stayOpen;
    return feed;
}

// Everything the scenarios share: made once for the whole program.
struct World : AgentHostRun {
    World() : AgentHostRun(kEmail, kCode) {}

    std::string sample;
    std::string large;
    std::string parallel;
    std::string many;
    std::chrono::steady_clock::time_point signedInAt;

    bool make() {
        // The agent: OpenClaw on a loopback port.
        if (!startBackendAndAgent(greetingFeed())) return false;
        sample = randomBytes(kSampleBytes, 7);
        writeFile(home.path / "e2e-data" / "sample.bin", sample);
        large = randomBytes(kLargeFetchBytes, 11);
        writeFile(home.path / "e2e-data" / "large.mp4", large);
        writeFile(home.path / "e2e-data" / "small.txt", "a small file relayed after the failures");
        if (::mkfifo((home.path / "e2e-data" / "pipe").c_str(), 0600) != 0) return fail("mkfifo failed");
        parallel = randomBytes(kParallelReadBytes, 13);
        writeFile(home.path / "e2e-data" / "parallel.bin", parallel);
        many = randomBytes(kManyReadBytes, 17);
        writeFile(home.path / "e2e-data" / "many.bin", many);
        for (const char* name : {"Zebra", "zulu", "\u00c4pfel", "apple", "\u00c9clair", "eclair"})
            writeFile(home.path / "e2e-data" / "order" / name, "");
        if (!makeFolder(home.path / "e2e-data" / "large", kLargeFolderEntries) ||
            !makeFolder(home.path / "e2e-data" / "huge", kHugeFolderEntries))
            return fail("the large folders could not be made");

        // The listing's order is the locale's: the host runs in the one the expectations are for,
        // whatever the caller's (LC_ALL outranks LANG and LC_COLLATE).
        if (!launchHost(ZORV_HOST_PROGRAM, {"--no-recording"}, false, {{"LC_ALL", "en_US.UTF-8"}}))
            return false;
        signedInAt = std::chrono::steady_clock::now();
        return openBrowser(std::chrono::seconds(30));
    }
    // A folder of `count` empty files named "file-000001" and on.
    static bool makeFolder(const std::filesystem::path& folder, int count) {
        std::filesystem::create_directories(folder);
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "file-%06d", i);
            const int fd = ::open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0) return false;
            ::close(fd);
        }
        return true;
    }

    bool endSession() { return endClientSession(page, *host); }
    // An AI-agent session whose host has found the agent (the provider information request looks).
    bool startWithAgent() {
        if (!startHeadless("zorvAI")) return false;
        const auto info = page.evaluate("zorvClient.aiProviderInfo()");
        return info.is_object() && info.value("provider", "") == "claw";
    }
};

class HostServicesEndToEnd : public AgentHostRunTest<World> {
protected:
    // A scenario that failed half-way leaves its session running: the next starts afresh.
    void startAfresh() override {
        if (w().page.evaluate("!!zorvClient.session") == true) {
            EXPECT_TRUE(w().endSession());
        }
    }
};

// Runs first: the upload happens at sign-in.
TEST_F(HostServicesEndToEnd, SnapshotOfTheScreenReachesTheBackendSoonAfterSignIn) {
    // The page asks the backend for the host's snapshot until one is there, and decodes it.
    const auto snapshot = w().page.evaluate(
        "waitUntil(async () => { const r = await fetch('/v1/snapshot/' + " + js(w().hostId) +
        ", { headers: { Authorization: 'Bearer ' + zorvClient.token } });"
        " if (r.status !== 200) return null;"
        " const blob = await r.blob(); const bitmap = await createImageBitmap(blob);"
        " return { type: r.headers.get('content-type'), width: bitmap.width, height: bitmap.height }; }, "
        "20000)");
    const auto waited = std::chrono::steady_clock::now() - w().signedInAt;
    ASSERT_TRUE(snapshot.is_object()) << "no snapshot on the backend" << w().host->transcript();
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_EQ(snapshot.value("type", ""), "image/jpeg");
    EXPECT_EQ(snapshot.value("width", 0), 640);
    EXPECT_EQ(snapshot.value("height", 0), 640 * kScreenHeight / kScreenWidth);
}

TEST_F(HostServicesEndToEnd, TheApplicationDataFolderIsTheUsersOwn) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(dataHome, nullptr);
    struct stat st {};
    ASSERT_EQ(::lstat((std::filesystem::path(dataHome) / "Zorv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HostServicesEndToEnd, FileSessionListsReadsAndRefusesWhatLiesOutsideTheHome) {
    ASSERT_TRUE(w().startHeadless("file")) << w().pageLog() << w().host->transcript();

    const auto listing = w().page.evaluate("zorvClient.fsList('~/e2e-data')");
    ASSERT_TRUE(listing.is_object()) << w().pageLog();
    EXPECT_FALSE(listing.contains("error")) << listing.dump();
    std::vector<std::string> names;
    for (const auto& entry : listing["entries"]) names.push_back(entry.value("name", ""));
    EXPECT_NE(std::find(names.begin(), names.end(), "sample.bin"), names.end()) << listing.dump();
    for (const auto& entry : listing["entries"])
        if (entry.value("name", "") == "sample.bin") {
            EXPECT_EQ(entry.value("sizeBytes", 0u), kSampleBytes);
        }

    // Names as people read them in the host's locale (American English): letter case apart, an
    // accented letter beside its plain one.
    const auto order = w().page.evaluate("zorvClient.fsList('~/e2e-data/order')");
    ASSERT_TRUE(order.is_object()) << w().pageLog();
    std::vector<std::string> ordered;
    for (const auto& entry : order["entries"]) ordered.push_back(entry.value("name", ""));
    EXPECT_EQ(ordered,
              (std::vector<std::string>{"\u00c4pfel", "apple", "eclair", "\u00c9clair", "Zebra", "zulu"}));

    const auto read = w().page.evaluate("zorvClient.fsRead('~/e2e-data/sample.bin')");
    ASSERT_TRUE(read.is_object()) << w().pageLog();
    EXPECT_FALSE(read["end"].contains("error")) << read.dump();
    EXPECT_EQ(read.value("length", 0u), kSampleBytes);
    EXPECT_EQ(read.value("sha256", ""), sha256Hex(w().sample));
    EXPECT_EQ(read["end"].value("totalBytes", 0u), kSampleBytes);

    // Outside the home folder: an answer carrying the refusal, for a listing and for a read.
    const auto outsideList = w().page.evaluate("zorvClient.fsList('/etc')");
    ASSERT_TRUE(outsideList.is_object());
    EXPECT_EQ(outsideList.value("error", ""), "outside_home");
    const auto outsideRead = w().page.evaluate("zorvClient.fsRead('/etc/hostname')");
    ASSERT_TRUE(outsideRead.is_object());
    EXPECT_EQ(outsideRead["end"].value("error", ""), "outside_home");
    EXPECT_EQ(outsideRead.value("length", -1), 0);

    EXPECT_TRUE(w().endSession()) << w().host->transcript();
}

TEST_F(HostServicesEndToEnd, TwoThousandReadsAtOnceAreEachAnsweredWithinBoundedDescriptors) {
    ASSERT_TRUE(w().startHeadless("file")) << w().pageLog();
    const long before = hostFigures(w().host->pid()).fds;
    // Sent in one go; the page collects the answers while the test watches the host's descriptors.
    ASSERT_EQ(w().page.evaluate("window.crowd = Promise.all(Array.from({ length: 2000 }, () =>"
                                " zorvClient.fsRead('~/e2e-data/small.txt'))); true"),
              true);
    long peak = before;
    for (int i = 0; i < 40; ++i) {
        peak = std::max(peak, hostFigures(w().host->pid()).fds);
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 25);  // sampling the host's descriptors while the reads run
    }
    const auto outcome = w().page.evaluate(
        "window.crowd.then((all) => ({ answered: all.length,"
        " whole: all.filter((r) => !r.end.error && r.length === r.end.totalBytes).length,"
        " refused: all.filter((r) => r.end.error === 'open_failed').length }))");
    ASSERT_TRUE(outcome.is_object()) << w().pageLog();
    EXPECT_EQ(outcome.value("answered", 0), 2000);
    EXPECT_EQ(outcome.value("whole", 0) + outcome.value("refused", 0), 2000) << outcome.dump();
    EXPECT_GT(outcome.value("whole", 0), 0);
    EXPECT_LT(peak - before, 200) << "descriptors before " << before << ", peak " << peak;
    EXPECT_TRUE(w().endSession());
}

// The page counts the read-chunk bytes it receives and notes, chunk by chunk, which read each one
// belongs to (installed once; reset by each test).
const char* const kFlowProbe = R"JS(
(() => {
  const c = zorvClient;
  if (!c.flow) {
    const onControl = c.onControl.bind(c);
    c.onControl = (data) => {
      if (data instanceof ArrayBuffer && data.byteLength > 10 && new Uint8Array(data)[4] === 2) {
        c.flow.bytes += data.byteLength;
        const length = new DataView(data).getUint32(6);
        c.flow.order.push(JSON.parse(new TextDecoder().decode(new Uint8Array(data, 10, length))).requestId);
      }
      onControl(data);
    };
  }
  c.flow = { bytes: 0, order: [] };
  return true;
})())JS";

// How reads shared the channel, from the order their chunks arrived in: the most that ran at once,
// and the largest difference in chunks between two reads over the span both ran.
struct ChunkSharing {
    std::size_t mostAtOnce = 0;
    long worstDifference = 0;
};
ChunkSharing chunkSharing(const std::vector<std::string>& order) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> span;  // first and last chunk of each read
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto [at, fresh] = span.try_emplace(order[i], i, i);
        if (!fresh) at->second.second = i;
    }
    ChunkSharing out;
    for (std::size_t i = 0; i < order.size(); ++i)
        out.mostAtOnce = std::max<std::size_t>(
            out.mostAtOnce, std::count_if(span.begin(), span.end(), [i](const auto& read) {
                return read.second.first <= i && i <= read.second.second;
            }));
    for (auto a = span.begin(); a != span.end(); ++a)
        for (auto b = std::next(a); b != span.end(); ++b) {
            const std::size_t from = std::max(a->second.first, b->second.first);
            const std::size_t to = std::min(a->second.second, b->second.second);
            if (from >= to) continue;
            const auto count = [&](const std::string& id) {
                return std::count(order.begin() + static_cast<long>(from), order.begin() + static_cast<long>(to) + 1, id);
            };
            out.worstDifference = std::max<long>(out.worstDifference, std::labs(count(a->first) - count(b->first)));
        }
    return out;
}

// Reads at once share the channel: each moves while the others run, every one arrives whole, and a
// listing asked for meanwhile is answered ahead of the bulk data waiting to go out.
TEST_F(HostServicesEndToEnd, ParallelReadsMoveTogetherArriveWholeAndLetAnswersPass) {
    ASSERT_TRUE(w().startHeadless("file")) << w().pageLog();
    ASSERT_EQ(w().page.evaluate(kFlowProbe), true);
    const auto outcome = w().page.evaluate(
        "(async () => { const c = zorvClient;"
        " const reads = Array.from({ length: " +
        std::to_string(kParallelReads) +
        " }, () =>"
        "   c.fsRead('~/e2e-data/parallel.bin'));"
        " await waitUntil(() => c.flow.bytes > (1 << 20), 30000);"
        " const before = c.flow.bytes, t0 = performance.now(); const listing = await c.fsList('~/e2e-data');"
        " const ahead = c.flow.bytes - before, ms = performance.now() - t0;"
        " const all = await Promise.all(reads);"
        " return { before, ahead, ms, listed: listing.entries.length, order: c.flow.order,"
        "   reads: all.map((r) => ({ length: r.length, sha256: r.sha256, error: r.end.error || '' })) }; "
        "})()");
    ASSERT_TRUE(outcome.is_object()) << w().pageLog() << w().host->transcript();
    const auto sharing = chunkSharing(outcome["order"].get<std::vector<std::string>>());
    std::printf("%zu reads at most ran at once, chunks apart at most %ld; listing answered after %.0f ms behind %zu "
                "bytes\n",
                sharing.mostAtOnce, sharing.worstDifference, outcome.value("ms", 0.0),
                outcome.value("ahead", std::size_t{0}));
    ASSERT_EQ(outcome["reads"].size(), static_cast<std::size_t>(kParallelReads));
    for (const auto& read : outcome["reads"]) {
        EXPECT_EQ(read.value("error", "?"), "");
        EXPECT_EQ(read.value("length", 0u), kParallelReadBytes);
        EXPECT_EQ(read.value("sha256", ""), sha256Hex(w().parallel));
    }
    // Reads running at the same time take turns: over the span any two ran together, each got as
    // many chunks as the other, give or take the ones in flight. When each begins is up to how soon
    // its request reaches the host (on a busy machine the first may be well on its way, or done,
    // before the last request is read), so the span is what counts, not the first read's end; most
    // of the reads must still have run together for the turns to mean anything.
    EXPECT_GE(sharing.mostAtOnce, static_cast<std::size_t>(kParallelReads / 2)) << outcome["order"].dump();
    EXPECT_LE(sharing.worstDifference, 2) << outcome["order"].dump();
    // The listing's answer overtook the downloads: the host hands the channel no more bulk data than
    // about 100 ms of what it drains (at most 8 MiB), so what comes first is that, the SCTP stack's
    // own send buffer (webrtcbin's, 256 KiB) and what is in flight; the rest of the downloads comes
    // after the answer. How many bytes that is follows the rate, so the test asks that a good part
    // of the downloads was still behind the answer. Before, the host queued every download (up to
    // 16 MiB) ahead of any answer.
    EXPECT_GT(outcome.value("listed", 0), 0);
    const std::size_t total = kParallelReads * kParallelReadBytes;
    const std::size_t sentFirst = outcome.value("before", std::size_t{0}) + outcome.value("ahead", std::size_t{0});
    EXPECT_GT(total - std::min(total, sentFirst), std::size_t{4} << 20)
        << "bytes of downloads ahead of the answer, " << outcome.value("ms", 0.0) << " ms";
    EXPECT_TRUE(w().endSession());
}

// As many reads at once as the host runs: every one gets its end, and whole.
TEST_F(HostServicesEndToEnd, SixtyFourReadsAtOnceEachGetTheirEnd) {
    ASSERT_TRUE(w().startHeadless("file")) << w().pageLog();
    const auto outcome = w().page.evaluate(
        "(async () => { const c = zorvClient;"
        " const ids = Array.from({ length: " +
        std::to_string(kManyReads) +
        " }, () => crypto.randomUUID());"
        " const ends = await Promise.all(ids.map((requestId) => c.request({ fsRead: { _0: { requestId,"
        "   path: '~/e2e-data/many.bin' } } }, (n, p) => n === 'fsReadEnd' && p.requestId === requestId, "
        "60000)"
        "   .then((a) => a.payload, () => null)));"
        " const out = { ended: 0, whole: 0, errors: [] };"
        " for (let i = 0; i < ids.length; i++) { const bytes = c.takeChunks(ids[i]); if (!ends[i]) continue;"
        "   out.ended++; if (ends[i].error) { out.errors.push(ends[i].error); continue; }"
        "   if (bytes.length === " +
        std::to_string(kManyReadBytes) + " && await c.sha256Hex(bytes) === " + js(sha256Hex(w().many)) +
        ") out.whole++; }"
        " return out; })()");
    ASSERT_TRUE(outcome.is_object()) << w().pageLog();
    EXPECT_EQ(outcome.value("ended", 0), kManyReads) << outcome.dump();
    EXPECT_EQ(outcome.value("whole", 0), kManyReads) << outcome.dump();
    EXPECT_TRUE(w().endSession());
}

// Folders of 1000 and 100,000 entries: as many of their first entries as one message carries, in
// order, and how many are left out; the web client's Files panel shows both.
TEST_F(HostServicesEndToEnd, LargeFoldersListAsFarAsOneMessageCarriesAndSayWhatIsLeftOut) {
    ASSERT_TRUE(w().startHeadless("file")) << w().pageLog();
    for (const auto& [folder, count] :
         {std::pair{"large", kLargeFolderEntries}, std::pair{"huge", kHugeFolderEntries}}) {
        SCOPED_TRACE(folder);
        const auto shown = w().page.evaluate(
            "(async () => { const t0 = performance.now();"
            " const listing = await zorvClient.browse(" +
            js(w().hostId) + ", " + js(std::string("~/e2e-data/") + folder) +
            ");"
            " return { listing, ms: performance.now() - t0,"
            "   drawn: document.querySelectorAll('#files li').length,"
            "   status: document.getElementById('filesStatus').textContent }; })()");
        ASSERT_TRUE(shown.is_object()) << w().pageLog();
        const auto& entries = shown["listing"]["entries"];
        std::printf("%s: %zu entries shown, listed and drawn in %.0f ms\n", folder, entries.size(),
                    shown.value("ms", 0.0));
        ASSERT_GT(entries.size(), 300u);  // a 64 KiB message's worth
        for (std::size_t i = 0; i < entries.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "file-%06zu", i + 1);
            ASSERT_EQ(entries[i].value("name", ""), name);
        }
        const std::string error = shown["listing"].value("error", "");
        EXPECT_EQ(error, "listing_truncated: " + std::to_string(count - static_cast<int>(entries.size())) +
                             " of " + std::to_string(count) +
                             " entries not listed (too many for one message)");
        EXPECT_EQ(shown.value("drawn", 0u), entries.size());
        EXPECT_NE(shown.value("status", "").find(error), std::string::npos) << shown.value("status", "");
    }
    // A listing holds only what one answer carries: the host's memory does not grow with the folder
    // nor with the listings (before, each listing of 100,000 entries held all of them at once).
    const long before = hostFigures(w().host->pid()).rssKiB;
    ASSERT_EQ(w().page.evaluate("(async () => { for (let i = 0; i < 5; i++)"
                                " await zorvClient.fsList('~/e2e-data/huge'); return true; })()"),
              true);
    const long after = hostFigures(w().host->pid()).rssKiB;
    std::printf("host memory around 5 listings of 100,000 entries: %ld KiB, then %ld KiB\n", before, after);
    EXPECT_LT(after - before, 64 * 1024);
    EXPECT_TRUE(w().endSession());
}

TEST_F(HostServicesEndToEnd, FileRelayDeliversTheBytesAndFailedRelaysGiveTheirTransferBack) {
    ASSERT_TRUE(w().startHeadless("file")) << w().pageLog();

    const auto relayed = w().page.evaluate("zorvClient.fileRelay('~/e2e-data/sample.bin')");
    ASSERT_TRUE(relayed.is_object()) << w().pageLog();
    ASSERT_TRUE(relayed["ready"].contains("transferId")) << relayed.dump();
    EXPECT_EQ(relayed["ready"].value("name", ""), "sample.bin");
    EXPECT_EQ(relayed["ready"].value("size", 0u), kSampleBytes);
    EXPECT_EQ(relayed.value("status", 0), 200);
    EXPECT_EQ(relayed.value("sha256", ""), sha256Hex(w().sample));

    // More failed relays than the account has transfer slots (a FIFO: made, then not openable).
    const auto failed = w().page.evaluate(
        "(async () => { const out = []; for (let i = 0; i < 70; i++)"
        " out.push((await zorvClient.fileRelay('~/e2e-data/pipe')).ready.error); return out; })()");
    ASSERT_TRUE(failed.is_array()) << w().pageLog();
    for (const auto& error : failed) EXPECT_EQ(error, "open_failed");
    const auto after = w().page.evaluate("zorvClient.fileRelay('~/e2e-data/small.txt')");
    ASSERT_TRUE(after.is_object());
    EXPECT_FALSE(after["ready"].contains("error")) << after.dump();
    EXPECT_EQ(after.value("sha256", ""), sha256Hex("a small file relayed after the failures"));

    // A path outside the home folder is answered with the refusal, which names no path.
    const auto outside = w().page.evaluate("zorvClient.fileRelay('/etc/hostname')");
    ASSERT_TRUE(outside.is_object());
    EXPECT_EQ(outside["ready"].value("error", ""), "outside_home") << outside.dump();
    EXPECT_TRUE(w().endSession());
}

TEST_F(HostServicesEndToEnd, AISessionRelaysToTheAgentAndFetchesALargeFileWhole) {
    ASSERT_TRUE(w().startHeadless("zorvAI")) << w().pageLog();

    const auto info = w().page.evaluate("zorvClient.aiProviderInfo()");
    ASSERT_TRUE(info.is_object()) << w().pageLog();
    EXPECT_EQ(info.value("provider", ""), "claw") << info.dump();
    EXPECT_EQ(info.value("providerDisplayName", ""), "OpenClaw");
    EXPECT_EQ(info.value("token", ""), "e2e-agent-token");

    const auto http = w().page.evaluate("zorvClient.aiHttp('GET', '/index.html')");
    ASSERT_TRUE(http.is_object()) << w().pageLog();
    EXPECT_EQ(http.value("status", 0), 200) << http.dump();
    EXPECT_EQ(http.value("end", ""), "zorvAIHttpResponseEnd");
    EXPECT_NE(http.value("body", "").find("OpenClaw"), std::string::npos) << http.dump();

    const auto greeting = w().page.evaluate(
        "(async () => { const id = await zorvClient.aiWsOpen('/'); window.aiSocket = id;"
        " return await zorvClient.aiWsReceive(id); })()");
    EXPECT_EQ(greeting, R"({"type":"event","event":"hello"})") << w().pageLog();
    ASSERT_EQ(w().page.evaluate("zorvClient.aiWsSend(window.aiSocket, 'hello agent')"), true);
    bool heard = false;
    for (int i = 0; i < 200 && !heard; ++i) {
        const auto received = w().onAgent([&] { return w().agent->receivedFromClient(); });
        heard = std::find(received.begin(), received.end(), "hello agent") != received.end();
        if (!heard) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 50);  // the agent runs on its own thread; nothing to wait on here
        }
    }
    EXPECT_TRUE(heard) << "the agent never got the client's frame";

    const auto fetched = w().page.evaluate("zorvClient.aiFetchFile('~/e2e-data/large.mp4')");
    ASSERT_TRUE(fetched.is_object()) << w().pageLog();
    EXPECT_FALSE(fetched.contains("error")) << fetched.dump();
    EXPECT_EQ(fetched.value("pieces", 0), fetched.value("totalChunks", -1));
    EXPECT_EQ(fetched.value("length", 0u), kLargeFetchBytes);
    EXPECT_EQ(fetched.value("sha256", ""), sha256Hex(w().large));
    EXPECT_TRUE(w().endSession());
}

std::string agentMessage(int i, std::size_t bytes) {
    std::string text = std::to_string(i) + ":";
    text.resize(bytes, static_cast<char>('a' + i % 26));
    return text;
}

// The host's open descriptors and resident memory (KiB), read cheaply enough to sample often.
long descriptors(pid_t host) {
    long n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(host) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}
long residentKiB(pid_t host) {
    std::ifstream statm("/proc/" + std::to_string(host) + "/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}
// The largest of `samples` values of one of those, taken 50 ms apart while the page works.
long peakOf(long (*figure)(pid_t), pid_t host, int samples) {
    long peak = figure(host);
    for (int i = 0; i < samples; ++i) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 50);  // nothing to wait on: the host and the page work meanwhile
        peak = std::max(peak, figure(host));
    }
    return peak;
}

// Keeps the page's log in its list only while thousands of messages arrive: the log's text on the
// page grows with every line written, so at this rate the page, not the host, would set the pace.
struct QuietPageLog {
    DevTools& page;
    explicit QuietPageLog(DevTools& p) : page(p) {
        page.evaluate(
            "zorvClient.loudLog = zorvClient.log; zorvClient.log = (t) => zorvClient.events.push(t); true");
    }
    ~QuietPageLog() { page.evaluate("zorvClient.log = zorvClient.loudLog; true"); }
};

// Sets the agent's feed for the next sockets; the scenarios after this one see the usual greeting.
struct AgentFeedScope {
    World& world;
    AgentFeedScope(World& w, FakeAgentServer::Feed feed) : world(w) { world.setAgentFeed(std::move(feed)); }
    ~AgentFeedScope() { world.setAgentFeed(greetingFeed()); }
};

TEST_F(HostServicesEndToEnd, AISocketDeliversEveryAgentMessageOfABurstInOrder) {
    QuietPageLog quiet(w().page);
    ASSERT_TRUE(w().startWithAgent()) << w().pageLog();
    constexpr int kBurst = 2000;
    constexpr std::size_t kBytes = 16 * 1024;
    FakeAgentServer::Feed burst;
    for (int i = 0; i < kBurst; ++i) burst.messages.push_back({agentMessage(i, kBytes), false, 1});
    burst.then = FakeAgentServer::Feed::Then::close;
    AgentFeedScope scope(w(), std::move(burst));

    const auto got = w().page.evaluate(collectAgentFrames(kBytes, 5000));
    ASSERT_TRUE(got.is_object()) << w().pageLog();
    std::cout << "burst of " << kBurst << " x " << kBytes << " B: " << got.dump() << "\n";
    EXPECT_EQ(got.value("whole", 0), kBurst) << got.dump();
    EXPECT_EQ(got.value("broken", -1), 0);
    // The agent's own close ends the socket, after its last message.
    EXPECT_EQ(got.value("close", nlohmann::json::object()).value("code", 0), 1000) << got.dump();
    EXPECT_TRUE(w().endSession());
}

TEST_F(HostServicesEndToEnd, AISocketMessagesTooLargeForTheChannelEndTheSocketWithAnError) {
    QuietPageLog quiet(w().page);
    ASSERT_TRUE(w().startWithAgent()) << w().pageLog();
    struct Case {
        std::size_t bytes;
        bool fits;  // in one message of the channel the host has with a browser
    };
    for (const auto c : {Case{49000, true}, Case{50000, false}, Case{200000, false}}) {
        SCOPED_TRACE(c.bytes);
        FakeAgentServer::Feed feed;
        feed.messages = {{agentMessage(0, c.bytes), false, 1}, {agentMessage(1, c.bytes), false, 1}};
        feed.then = FakeAgentServer::Feed::Then::close;
        AgentFeedScope scope(w(), std::move(feed));
        const auto got = w().page.evaluate(collectAgentFrames(c.bytes, 5000));
        EXPECT_TRUE(got.is_object()) << w().pageLog();
        if (!got.is_object()) break;
        std::cout << c.bytes << " B: " << got.dump() << "\n";
        EXPECT_EQ(got.value("broken", -1), 0) << got.dump();
        const auto close = got.value("close", nlohmann::json::object());
        if (c.fits) {
            EXPECT_EQ(got.value("whole", 0), 2) << got.dump();
            EXPECT_EQ(close.value("code", 0), 1000) << got.dump();
        } else {
            // Never a socket that looks open while its messages vanish: the client hears why it ends.
            EXPECT_EQ(got.value("whole", -1), 0) << got.dump();
            EXPECT_EQ(got.value("error", ""),
                      "The agent sent a message too large for the session's channel.");
            EXPECT_EQ(close.value("code", 0), 1006) << got.dump();
        }
    }
    EXPECT_TRUE(w().endSession());
}

// The host prints each change of its status: a session that ends as soon as it is up still shows
// its start and its end, however short it was and however busy the host is.
TEST_F(HostServicesEndToEnd, ASessionEndedAtOnceShowsItsStartAndItsEndInTheHostsStatus) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        w().host->mark();
        ASSERT_TRUE(w().startHeadless("zorvAI")) << w().pageLog();
        w().page.evaluate("zorvClient.end(), true");
        EXPECT_TRUE(w().host->waitForLine("status Streaming", std::chrono::seconds(10)).has_value());
        ASSERT_TRUE(w().host->waitForLine("status Ready", std::chrono::seconds(20)).has_value())
            << w().host->transcript();
    }
}

TEST_F(HostServicesEndToEnd, AISocketsAndFetchesOfASessionAreBounded) {
    QuietPageLog quiet(w().page);
    // 3000 sockets asked for at once: the session gets its share, the rest a refusal, and the host's
    // descriptors stay bounded.
    ASSERT_TRUE(w().startWithAgent()) << w().pageLog();
    const long fdsBefore = descriptors(w().host->pid());
    ASSERT_EQ(w().page.evaluate(
                  "(() => { const ids = Array.from({ length: 3000 }, () => crypto.randomUUID());"
                  " const answers = ids.map((socketId) => zorvClient.wait((n, p) => (n === 'zorvAIWsOpened'"
                  " || n === 'zorvAIWsError') && p.socketId === socketId, 90000).then((m) => m.name === "
                  "'zorvAIWsOpened' ? 'opened' : m.payload.message, () => 'no answer'));"
                  " for (const socketId of ids) zorvClient.send({ zorvAIWsOpen: { _0: { socketId, path: '/',"
                  " subprotocols: [] } } });"
                  " window.opens = Promise.all(answers); return true; })()"),
              true);
    long fdsPeak = peakOf(descriptors, w().host->pid(), 40);
    const auto opens = w().page.evaluate(
        "window.opens.then((all) => { const count = {}; for (const a of all) count[a] = (count[a] || 0) + 1;"
        " return count; })");
    ASSERT_TRUE(opens.is_object()) << w().pageLog();
    fdsPeak = std::max(fdsPeak, descriptors(w().host->pid()));
    std::cout << "3000 socket opens: " << opens.dump() << "; host descriptors " << fdsBefore << " -> peak "
              << fdsPeak << "\n";
    EXPECT_EQ(opens.value("opened", 0), 64) << opens.dump();
    EXPECT_EQ(opens.value("Too many sockets are open to the agent. Close one and try again.", 0), 3000 - 64)
        << opens.dump();
    EXPECT_LT(fdsPeak - fdsBefore, 64 + 40);
    EXPECT_TRUE(w().endSession());

    // 20 fetches of a 50 MiB file at once: a few read at a time, each a piece at a time.
    const auto big = w().home.path / "e2e-data" / "fifty.mov";
    { std::ofstream(big, std::ios::binary); }
    std::filesystem::resize_file(big, 50u << 20);
    ASSERT_TRUE(w().startWithAgent()) << w().pageLog();
    const long rssBefore = residentKiB(w().host->pid());
    ASSERT_EQ(
        w().page.evaluate("(() => { for (let i = 0; i < 20; i++) zorvClient.send({ zorvAIFetchFile: { _0: {"
                          " requestId: 'big-' + i, path: '~/e2e-data/fifty.mov' } } }); return true; })()"),
        true);
    const long rssPeak = peakOf(residentKiB, w().host->pid(), 60);
    const auto pieces =
        w().page.evaluate("zorvClient.session.inbox.filter((m) => m.name === 'zorvAIFileData').length");
    std::cout << "20 fetches of 50 MiB: host memory " << rssBefore / 1024 << " MiB -> peak " << rssPeak / 1024
              << " MiB within 3 s, " << pieces.dump() << " pieces received\n";
    EXPECT_GT(pieces.get<int>(), 0);
    // Each of the 20 once held its whole file and its text (over 1 GiB in all). What is left is the
    // channel's buffer and, in a sanitizer build, up to 256 MiB of freed memory held in quarantine.
    EXPECT_LT(rssPeak - rssBefore, 400 * 1024);
    EXPECT_TRUE(w().endSession());
    std::filesystem::remove(big);
}

}  // namespace
}  // namespace zorv::testing
