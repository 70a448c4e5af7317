// The host program's per-host services end to end, as a user of the web client meets them: one dev
// backend, one ZorvHost --headless (its home a scratch folder holding the test's files and an
// OpenClaw configuration that points at a fake agent on loopback) and one headless Chromium on the
// web client serve every scenario of this program in turn:
// - the snapshot the host uploads after signing in (a JPEG of its X display, 640 pixels wide);
// - a file-browser session: listing, a multi-MiB read whose bytes arrive whole (SHA-256), a path
//   outside the home folder refused, a folder too large for one message answered with an error,
//   2000 reads at once answered every one while the host's descriptors stay bounded;
// - file relays through the backend: the bytes the backend then serves match, and relays that fail
//   after their transfer was made give it back (later relays are not refused as too many);
// - an AI-agent session: provider information, one HTTP request and one WebSocket exchange relayed
//   to the fake agent, and a 40 MiB file fetched through the tunnel piece by piece, whole;
// - the agent's messages: a burst of 2000 x 16 KiB arrives whole and in order, and a message too
//   large for one data-channel message ends its socket with an error the page sees;
// - a session's limits: of 3000 sockets asked for at once 64 open and the rest are refused while
//   the host's descriptors stay bounded, and 20 fetches of a 50 MiB file leave its memory flat.
//
// The wrapper gives it a network namespace with only loopback, a private GNOME Keyring with its
// session bus and a private Xvfb; without Chromium, an X display or a keyring it is skipped loudly.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "support/agent/FakeAgentServer.hpp"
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
constexpr int kCrowdedFolderEntries = 500;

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

// Everything the scenarios share: made once for the whole program.
struct World {
    devbackend::DevBackend backend{quietDevBackendOptions(kCode)};
    ScratchDir home;
    boost::asio::io_context agentIo;
    std::unique_ptr<FakeAgentServer> agent;
    std::thread agentThread;
    std::unique_ptr<HostProcess> host;
    std::string hostId;
    std::unique_ptr<ChromiumProcess> chromium;
    DevTools page;
    std::string sample;
    std::string large;
    std::chrono::steady_clock::time_point signedInAt;
    std::string failure;  // why the world could not be made

    ~World() {
        page.onError = nullptr;
        chromium.reset();
        host.reset();
        agentIo.stop();
        if (agentThread.joinable()) agentThread.join();
        agent.reset();
    }

    bool make() {
        if (const auto error = backend.start(); !error.empty())
            return fail("the dev backend did not start: " + error);
        // The agent: OpenClaw on a loopback port, its feed greeting each socket and then listening.
        agent = std::make_unique<FakeAgentServer>(agentIo.get_executor(), FakeAgentServer::Kind::openClaw);
        FakeAgentServer::Feed feed;
        feed.messages.push_back({R"({"type":"event","event":"hello"})", false, 1});
        feed.then = FakeAgentServer::Feed::Then::stayOpen;
        agent->setFeed(feed);
        writeFile(home.path / ".openclaw" / "openclaw.json", R"({"gateway":{"port":)" +
                                                                 std::to_string(agent->port()) +
                                                                 R"(,"auth":{"token":"e2e-agent-token"}}})");
        agentThread = std::thread([this] {
            auto guard = boost::asio::make_work_guard(agentIo);
            agentIo.run();
        });

        sample = randomBytes(kSampleBytes, 7);
        writeFile(home.path / "e2e-data" / "sample.bin", sample);
        large = randomBytes(kLargeFetchBytes, 11);
        writeFile(home.path / "e2e-data" / "large.mp4", large);
        writeFile(home.path / "e2e-data" / "small.txt", "a small file relayed after the failures");
        for (int i = 0; i < kCrowdedFolderEntries; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "an-entry-with-a-fairly-long-file-name-%04d.txt", i);
            writeFile(home.path / "e2e-data" / "crowded" / name, "x");
        }
        if (::mkfifo((home.path / "e2e-data" / "pipe").c_str(), 0600) != 0) return fail("mkfifo failed");

        host = std::make_unique<HostProcess>(ZORV_HOST_PROGRAM, backend.baseURL(), home.path, kEmail,
                                             std::vector<std::string>{"--no-recording"});
        if (!host->started()) return fail("the host did not start");
        std::string why;
        const auto id = signInHost(*host, kCode, why);
        if (!id) return fail(why);
        hostId = *id;
        signedInAt = std::chrono::steady_clock::now();

        chromium = std::make_unique<ChromiumProcess>(backend.baseURL() + "/client/");
        if (!chromium->started()) return fail("Chromium did not start");
        if (!openClientPage(page, *chromium, std::chrono::seconds(30)))
            return fail("the web client did not load");
        if (!signInClient(page, kEmail, kCode, hostId)) return fail("the web client did not sign in");
        return true;
    }
    bool fail(std::string why) {
        failure = std::move(why);
        return false;
    }

    // What the page logged, for failure messages.
    std::string pageLog() { return page.evaluate("zorvClient.events.slice(-40).join('\\n')", false).dump(); }

    // Opens a headless session of the given type and waits for its data channel.
    bool startHeadless(const std::string& type) {
        return page.evaluate("(async () => { zorvClient.start(" + js(hostId) + ", 0, 0, 0, " + js(type) +
                             "); return await zorvClient.connected(); })()") == true;
    }
    bool endSession() { return endClientSession(page, *host); }
    // An AI-agent session whose host has found the agent (the provider information request looks).
    bool startWithAgent() {
        if (!startHeadless("zorvAI")) return false;
        const auto info = page.evaluate("zorvClient.aiProviderInfo()");
        return info.is_object() && info.value("provider", "") == "claw";
    }

    // Runs work on the agent's thread and gives its result.
    template <class F>
    auto onAgent(F work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        boost::asio::post(agentIo, [&task] { task(); });
        return result.get();
    }
};

World* world = nullptr;

class HostServicesEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (endToEndUnavailable()) return;
        world = new World();
        if (!world->make()) return;
        world->page.onError = [](const std::string& error) { ADD_FAILURE() << error; };
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;
        ASSERT_TRUE(world && world->failure.empty()) << (world ? world->failure : "no world");
    }
    World& w() { return *world; }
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

    // A folder whose listing does not fit one data-channel message: answered, with the reason.
    const auto crowded = w().page.evaluate("zorvClient.fsList('~/e2e-data/crowded')");
    ASSERT_TRUE(crowded.is_object()) << "the crowded folder was never answered" << w().pageLog();
    EXPECT_EQ(crowded.value("error", "").rfind("listing_too_large", 0), 0u) << crowded.dump();
    EXPECT_TRUE(crowded["entries"].empty());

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

    // A path outside the home folder is answered with the refusal.
    const auto outside = w().page.evaluate("zorvClient.fileRelay('/etc/hostname')");
    ASSERT_TRUE(outside.is_object());
    EXPECT_EQ(outside["ready"].value("error", "").rfind("outside_home:", 0), 0u) << outside.dump();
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

// What the page received on one relayed socket until its close, or five quiet seconds: how many
// frames arrived whole and in order (frame i starts with "i:", has `bytes` bytes, and ends in
// the letter of i), and the error and close that ended it.
std::string collectAgentFrames(std::size_t bytesEach) {
    return "(async () => { const id = await zorvClient.aiWsOpen('/'); const out = { whole: 0, broken: 0 };"
           " const mine = (n, p) => (n === 'zorvAIWsFrame' || n === 'zorvAIWsClose' || n === 'zorvAIWsError')"
           " && p.socketId === id;"
           " for (;;) { let m;"
           " try { m = await zorvClient.wait(mine, 5000); } catch (e) { out.quiet = true; break; }"
           " if (m.name === 'zorvAIWsError') { out.error = m.payload.message; continue; }"
           " if (m.name === 'zorvAIWsClose') { out.close = m.payload; break; }"
           " const text = atob(m.payload.base64), i = out.whole + out.broken;"
           " const ok = text.startsWith(i + ':') && text.length === " +
           std::to_string(bytesEach) +
           " && text.charCodeAt(text.length - 1) === 97 + i % 26;"
           " if (ok) out.whole++;"
           " else { out.broken++; out.first = out.first || { i, length: text.length }; } }"
           " return out; })()";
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
    AgentFeedScope(World& w, FakeAgentServer::Feed feed) : world(w) { set(std::move(feed)); }
    ~AgentFeedScope() {
        FakeAgentServer::Feed greeting;
        greeting.messages.push_back({R"({"type":"event","event":"hello"})", false, 1});
        greeting.then = FakeAgentServer::Feed::Then::stayOpen;
        set(std::move(greeting));
    }
    void set(FakeAgentServer::Feed feed) {
        world.onAgent([&] {
            world.agent->setFeed(std::move(feed));
            return true;
        });
    }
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

    const auto got = w().page.evaluate(collectAgentFrames(kBytes));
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
        const auto got = w().page.evaluate(collectAgentFrames(c.bytes));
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
