// The ".local" names of a peer's ICE candidates, resolved outside the ICE agent: which lines carry
// one, which names are looked up at all, the candidate handed on with its address, and above all
// that a lookup that does not answer holds nothing once its peer connection is closed.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Zorv_Host/Media/IceLocalNameResolver.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBrowserName = "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f.local";

std::string hostCandidate(const std::string& address, int port = 54321) {
    return "candidate:2 1 udp 2122260223 " + address + " " + std::to_string(port) +
           " typ host generation 0 ufrag Ab12 network-cost 999";
}

// What the resolver handed on, and a lookup the test answers when it chooses.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<unsigned, std::string>> delivered;
    std::vector<std::string> asked;
    bool answer = true;  // the lookups may return
    std::string address = "192.0.2.7";

    IceLocalNameResolver::Deliver deliver() {
        return [this](unsigned mline, const std::string& line) {
            std::lock_guard lock(mutex);
            delivered.emplace_back(mline, line);
            changed.notify_all();
        };
    }
    IceLocalNameResolver::Lookup lookup() {
        return [this](const std::string& name) -> std::optional<std::string> {
            std::unique_lock lock(mutex);
            asked.push_back(name);
            changed.notify_all();
            changed.wait(lock, [&] { return answer; });
            if (name.rfind("unknown", 0) == 0) return std::nullopt;
            return address;
        };
    }
    template <class Predicate>
    bool waitFor(Predicate ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, ready);
    }
};

// Threads of this process that run a lookup of the resolver's.
int lookupThreads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "zorv-ice-names") ++count;
    }
    return count;
}

bool lookupThreadsEnd() {
    for (int i = 0; i < 200; ++i) {
        if (lookupThreads() == 0) return true;
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 50);  // a thread's end has no descriptor to wait on
    }
    return false;
}

TEST(IceLocalNameResolver, TellsWhichCandidateLinesCarryALocalName) {
    struct Row {
        std::string line;
        std::optional<std::string> name;
    };
    const std::vector<Row> rows = {
        {hostCandidate(kBrowserName), kBrowserName},     {"a=" + hostCandidate(kBrowserName), kBrowserName},
        {hostCandidate("HOST-1.LOCAL"), "HOST-1.LOCAL"}, {hostCandidate("10.213.7.1"), std::nullopt},
        {hostCandidate("fe80::1"), std::nullopt},        {hostCandidate("example.com"), std::nullopt},
        {hostCandidate(".local"), std::nullopt},         {"candidate:2 1 udp 2122260223", std::nullopt},
        {"a=end-of-candidates", std::nullopt},           {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(IceLocalNameResolver::localName(row.line), row.name);
    }
}

TEST(IceLocalNameResolver, HandsTheCandidateOnWithItsAddressLookingEachNameUpOnce) {
    Recorder recorder;
    IceLocalNameResolver resolver(recorder.deliver(), recorder.lookup());
    const std::string tcp =
        "candidate:3 1 tcp 1518280447 " + std::string(kBrowserName) + " 9 typ host tcptype active";
    EXPECT_EQ(resolver.resolve(0, hostCandidate(kBrowserName)), IceLocalNameResolver::Outcome::queued);
    EXPECT_EQ(resolver.resolve(1, "a=" + tcp), IceLocalNameResolver::Outcome::queued);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.delivered.size() == 2; }));
    EXPECT_EQ(recorder.delivered[0], std::make_pair(0u, hostCandidate("192.0.2.7")));
    EXPECT_EQ(
        recorder.delivered[1],
        std::make_pair(1u, std::string("candidate:3 1 tcp 1518280447 192.0.2.7 9 typ host tcptype active")));

    // A later candidate under the same name (in another case) is not looked up again.
    std::string upper = kBrowserName;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    recorder.address = "198.51.100.1";  // what a second lookup would give
    EXPECT_EQ(resolver.resolve(0, hostCandidate(upper, 4000)), IceLocalNameResolver::Outcome::queued);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.delivered.size() == 3; }));
    EXPECT_EQ(recorder.delivered[2].second, hostCandidate("192.0.2.7", 4000));
    EXPECT_EQ(recorder.asked, std::vector<std::string>{kBrowserName});

    // A name that does not resolve hands nothing on.
    EXPECT_EQ(resolver.resolve(0, hostCandidate("unknown-1.local")), IceLocalNameResolver::Outcome::queued);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.asked.size() == 2; }));
    EXPECT_TRUE(lookupThreadsEnd());
    EXPECT_EQ(recorder.delivered.size(), 3u);
}

// The peer chooses the names: only host names under ".local" are looked up, and a peer connection
// gets a bounded number of names and of waiting candidates.
TEST(IceLocalNameResolver, LooksUpOnlyHostNamesAndABoundedNumberOfThem) {
    Recorder recorder;
    recorder.answer = false;  // every lookup waits: the candidates stay waiting
    IceLocalNameResolver resolver(recorder.deliver(), recorder.lookup());
    const std::vector<std::string> badNames = {"a..local",
                                               "-a.local",
                                               "a-.local",
                                               "a_b.local",
                                               "a b.local",
                                               "%61.local",
                                               std::string(64, 'a') + ".local",
                                               std::string(250, 'a') + ".local"};
    for (const auto& name : badNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(resolver.resolve(0, hostCandidate(name)), IceLocalNameResolver::Outcome::badName);
    }
    EXPECT_EQ(resolver.resolve(0, hostCandidate("10.0.0.1")), IceLocalNameResolver::Outcome::badName);

    for (std::size_t i = 0; i < IceLocalNameResolver::kMaxNames; ++i)
        EXPECT_EQ(resolver.resolve(0, hostCandidate("n" + std::to_string(i) + ".local")),
                  IceLocalNameResolver::Outcome::queued);
    EXPECT_EQ(resolver.resolve(0, hostCandidate("one-more.local")), IceLocalNameResolver::Outcome::tooMany);
    // Known names take more candidates, up to the bound of waiting ones.
    std::size_t queued = IceLocalNameResolver::kMaxNames;
    for (int port = 1; queued < IceLocalNameResolver::kMaxWaiting; ++port, ++queued)
        ASSERT_EQ(resolver.resolve(0, hostCandidate("n0.local", port)),
                  IceLocalNameResolver::Outcome::queued);
    EXPECT_EQ(resolver.resolve(0, hostCandidate("n0.local", 9)), IceLocalNameResolver::Outcome::tooMany);

    ASSERT_TRUE(recorder.waitFor([&] { return recorder.asked.size() == 1; }));
    resolver.close();
    EXPECT_EQ(resolver.resolve(0, hostCandidate("n0.local", 9)), IceLocalNameResolver::Outcome::closed);
    {
        std::lock_guard lock(recorder.mutex);
        recorder.answer = true;
        recorder.changed.notify_all();
    }
    EXPECT_TRUE(lookupThreadsEnd());
    EXPECT_TRUE(recorder.delivered.empty());
    EXPECT_EQ(recorder.asked.size(), 1u) << "closing drops the names that wait";
}

// A lookup where nothing answers returns only after the resolver's time-out, long after a short
// session has ended, and cannot be cancelled: closing does not wait for it, and its answer, when it
// comes, reaches nothing.
TEST(IceLocalNameResolver, ClosingWaitsForNoLookupAndALateAnswerReachesNothing) {
    Recorder recorder;
    recorder.answer = false;
    auto resolver = std::make_unique<IceLocalNameResolver>(recorder.deliver(), recorder.lookup());
    ASSERT_EQ(resolver->resolve(0, hostCandidate(kBrowserName)), IceLocalNameResolver::Outcome::queued);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.asked.size() == 1; }));
    EXPECT_EQ(lookupThreads(), 1);
    resolver->close();  // returns while the lookup still waits
    resolver.reset();
    {
        std::lock_guard lock(recorder.mutex);
        recorder.answer = true;
        recorder.changed.notify_all();
    }
    EXPECT_TRUE(lookupThreadsEnd()) << "the lookup's thread ends once its lookup returns";
    EXPECT_TRUE(recorder.delivered.empty());
}

// Every session that ends while a lookup nobody answers is under way leaves that lookup behind until
// the resolver's time-out: the lookups of all the process's connections share at most four threads,
// so sessions ended one after another hold no more than that. A live connection's lookup waits its
// turn behind them, and the names of connections closed meanwhile are never looked up.
TEST(IceLocalNameResolver, TheLookupsOfEveryConnectionShareAtMostFourThreads) {
    ASSERT_TRUE(lookupThreadsEnd());
    Recorder recorder;
    recorder.answer = false;
    constexpr unsigned kConnections = 7;
    std::vector<std::unique_ptr<IceLocalNameResolver>> resolvers;
    for (unsigned i = 0; i < kConnections; ++i) {
        resolvers.push_back(std::make_unique<IceLocalNameResolver>(recorder.deliver(), recorder.lookup()));
        // The connection's index is the m-line its candidate is handed on with.
        ASSERT_EQ(resolvers.back()->resolve(i, hostCandidate("peer-" + std::to_string(i) + ".local")),
                  IceLocalNameResolver::Outcome::queued);
    }
    ASSERT_TRUE(
        recorder.waitFor([&] { return recorder.asked.size() >= IceLocalNameResolver::kMaxLookupThreads; }));
    {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 300);  // time for more lookups to start, were they let
    }
    EXPECT_EQ(lookupThreads(), int(IceLocalNameResolver::kMaxLookupThreads));
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.asked.size(), IceLocalNameResolver::kMaxLookupThreads);
    }
    // All but the last are closed, their lookups under way or waiting; then every lookup answers.
    for (unsigned i = 0; i + 1 < kConnections; ++i) resolvers[i]->close();
    {
        std::lock_guard lock(recorder.mutex);
        recorder.answer = true;
        recorder.changed.notify_all();
    }
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.delivered.empty(); }))
        << "the live connection's candidate was never handed on";
    EXPECT_TRUE(lookupThreadsEnd());
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(
        recorder.delivered,
        (std::vector<std::pair<unsigned, std::string>>{{kConnections - 1, hostCandidate("192.0.2.7")}}));
    EXPECT_EQ(recorder.asked.size(), IceLocalNameResolver::kMaxLookupThreads + 1)
        << "a closed connection's name was looked up after its close";
}

}  // namespace
}  // namespace zorv
