// The snapshot store on a virtual clock against a scripted fetch.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "ZorvShared/Hosts/SnapshotStore.hpp"

namespace zorv {
namespace {

using std::chrono::seconds;

class SnapshotStoreTest : public ::testing::Test {
protected:
    struct Call {
        std::string deviceId;
        Duration at;
    };
    boost::asio::io_context io;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::vector<Call> calls;
    // What the backend answers per device: bytes, nothing (no snapshot) or a failure.
    std::map<std::string, APIResult<std::optional<std::string>>> answers;
    // How long a fetch takes on the virtual clock.
    Duration latency{0};
    std::vector<std::string> changes;

    std::unique_ptr<SnapshotStore> makeStore() {
        auto store = std::make_unique<SnapshotStore>(
            io.get_executor(), clock, [this](std::string id) -> Task<APIResult<std::optional<std::string>>> {
                calls.push_back({id, clock->monotonic()});
                auto answer = answers.count(id) ? answers.at(id) : APIResult<std::optional<std::string>>(std::nullopt);
                if (latency.count() > 0) co_await clock->sleep(latency);
                co_return answer;
            });
        store->onChange = [this](const std::string& id) { changes.push_back(id); };
        return store;
    }
    void advance(Duration span) {
        io.poll();
        clock->advance(span, io);
        io.poll();
    }
    std::vector<Duration> callTimes(const std::string& id) const {
        std::vector<Duration> out;
        for (const auto& c : calls)
            if (c.deviceId == id) out.push_back(c.at);
        return out;
    }
    static std::vector<Duration> at(std::initializer_list<int> s) {
        std::vector<Duration> out;
        for (int v : s) out.push_back(seconds(v));
        return out;
    }
};

TEST_F(SnapshotStoreTest, RestartKeepsRunningLoopsAndTheirPace) {
    answers.emplace("A", std::optional<std::string>("jpeg-A"));
    answers.emplace("B", std::optional<std::string>("jpeg-B"));
    answers.emplace("C", std::optional<std::string>("jpeg-C"));
    auto store = makeStore();
    store->start({"A", "B", "B"}, 10);
    advance(seconds(12));
    EXPECT_EQ(callTimes("A"), at({0, 10}));
    EXPECT_EQ(callTimes("B"), at({0, 10}));  // a repeated id gets one loop
    store->start({"B", "C"}, 5);
    advance(seconds(18));  // now 30 s
    EXPECT_EQ(callTimes("A"), at({0, 10}));  // stopped
    EXPECT_EQ(callTimes("B"), at({0, 10, 20, 30}));  // keeps its own 10 s
    EXPECT_EQ(callTimes("C"), at({12, 17, 22, 27}));  // starts at once, every 5 s
    EXPECT_EQ(store->snapshot("A"), "jpeg-A");  // a stopped device keeps its image
    EXPECT_EQ(store->snapshot("never"), std::nullopt);
    EXPECT_EQ(store->pollingDeviceIds(), (std::vector<std::string>{"B", "C"}));

    store->start({}, 5);
    EXPECT_TRUE(store->pollingDeviceIds().empty());
    const auto before = calls.size();
    advance(seconds(60));
    EXPECT_EQ(calls.size(), before);
    EXPECT_EQ(store->snapshot("B"), "jpeg-B");
    EXPECT_EQ(store->byDeviceId().size(), 3u);
}

TEST_F(SnapshotStoreTest, FailuresAndMissingSnapshotsKeepTheLastImage) {
    answers.emplace("A", std::optional<std::string>("first"));
    auto store = makeStore();
    store->start({"A", "none"}, 3);
    advance(seconds(1));
    EXPECT_EQ(store->snapshot("A"), "first");
    EXPECT_EQ(store->snapshot("none"), std::nullopt);  // 404: no entry, the tile keeps its placeholder
    answers.insert_or_assign("A", APIResult<std::optional<std::string>>(fail(ZorvAPIError::badStatus(500, "down"))));
    advance(seconds(3));
    answers.insert_or_assign("A", APIResult<std::optional<std::string>>(fail(ZorvAPIError::unauthorised())));
    advance(seconds(3));
    EXPECT_EQ(store->snapshot("A"), "first");
    EXPECT_EQ(callTimes("A"), at({0, 3, 6}));  // same pace, no back-off
    answers.insert_or_assign("A", APIResult<std::optional<std::string>>(std::optional<std::string>("first")));
    advance(seconds(3));
    // Every write is a change, also of equal bytes.
    EXPECT_EQ(changes, (std::vector<std::string>{"A", "A"}));
}

TEST_F(SnapshotStoreTest, IntervalOfZeroWaitsOneSecond) {
    auto store = makeStore();
    store->start({"A"}, 0);
    advance(seconds(3));
    EXPECT_EQ(callTimes("A"), at({0, 1, 2, 3}));
    store->stopAll();
    store->start({"B"}, std::numeric_limits<std::uint64_t>::max());  // no overflow: one fetch, then a long wait
    advance(seconds(3600));
    EXPECT_EQ(callTimes("B").size(), 1u);
}

TEST_F(SnapshotStoreTest, StoppedLoopStoresTheFetchUnderWayButDestroyedStoreEndsQuietly) {
    answers.emplace("A", std::optional<std::string>("late"));
    latency = seconds(2);
    auto store = makeStore();
    store->start({"A"}, 5);
    advance(seconds(1));  // the first fetch is under way
    store->stopAll();
    advance(seconds(2));
    EXPECT_EQ(store->snapshot("A"), "late");
    advance(seconds(30));
    EXPECT_EQ(calls.size(), 1u);

    store->start({"A"}, 5);
    advance(seconds(1));
    store.reset();  // ends the loop; the fetch that returns later touches nothing
    advance(seconds(30));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(clock->sleeperCount(), 0u);
}

}  // namespace
}  // namespace zorv
