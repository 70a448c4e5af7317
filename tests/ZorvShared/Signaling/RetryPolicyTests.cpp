// RetryPolicy on virtual time: attempts, waits, the refusal and exhaustion paths, the total
// timeout, jitter bounds, and the host-unavailable classifier.

#include <gtest/gtest.h>

#include <cerrno>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ZorvShared/Signaling/RetryPolicy.hpp"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

struct TestError {
    std::string description;
    bool retryable = true;
    bool operator==(const TestError&) const = default;
};

struct Run {
    std::vector<std::pair<std::int64_t, Duration>> retries;
    std::vector<Duration> attemptTimes;
    std::optional<Result<int, RetryFailure<TestError>>> result;
};

// Runs a policy over an operation that fails `failures` times (each failure after `attemptTakes`),
// then succeeds with 42.
Run runPolicy(const RetryPolicy& policy, int failures, Duration attemptTakes = 0s, bool refuse = false,
              RetryRandom random = systemRetryRandom()) {
    boost::asio::io_context io;
    auto clock = std::make_shared<VirtualClock>();
    Run run;
    int calls = 0;
    boost::asio::co_spawn(
        io,
        [&]() -> Task<void> {
            auto r = co_await policy.execute(
                clock,
                [&]() -> Task<Result<int, TestError>> {
                    run.attemptTimes.push_back(clock->continuous());
                    ++calls;
                    if (attemptTakes > 0s) co_await clock->sleep(attemptTakes);
                    if (calls <= failures)
                        co_return fail(TestError{"attempt " + std::to_string(calls) + " failed", !(refuse && calls >= 2)});
                    co_return 42;
                },
                [](const TestError& e) { return e.retryable; },
                [&](std::int64_t attempt, Duration wait) -> Task<void> {
                    run.retries.emplace_back(attempt, wait);
                    co_return;
                },
                CancelToken{}, random);
            run.result.emplace(std::move(r));
        },
        [](std::exception_ptr) {});
    for (int i = 0; i < 1000 && !run.result; ++i) clock->advance(50ms, io);
    return run;
}

TEST(RetryPolicyTest, WaitsDoubleUpToTheCapAndSuccessEndsTheLoop) {
    RetryPolicy policy(6, 250ms, 2s, std::nullopt, 0.0);
    auto run = runPolicy(policy, 5);
    ASSERT_TRUE(run.result && run.result->ok());
    EXPECT_EQ(run.result->value(), 42);
    const std::vector<std::pair<std::int64_t, Duration>> expected{{2, 250ms}, {3, 500ms}, {4, 1s}, {5, 2s}, {6, 2s}};
    EXPECT_EQ(run.retries, expected);
    // Each attempt starts after its wait (within the test's 50 ms steps).
    ASSERT_EQ(run.attemptTimes.size(), 6u);
    EXPECT_GE(run.attemptTimes[1] - run.attemptTimes[0], 250ms);
    EXPECT_GE(run.attemptTimes[5] - run.attemptTimes[4], 2s);
}

TEST(RetryPolicyTest, ExhaustionRefusalAndTimeout) {
    {
        SCOPED_TRACE("one attempt: its error is exhaustion even if shouldRetry would refuse it");
        auto run = runPolicy(RetryPolicy(1, 1s, 1s, std::nullopt, 0.0), 9, 0s, true);
        ASSERT_TRUE(run.result && !run.result->ok());
        auto* e = std::get_if<RetryError<TestError>>(&run.result->error());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, RetryError<TestError>::Kind::maxAttemptsReached);
        EXPECT_EQ(e->attempts, 1);
        EXPECT_TRUE(run.retries.empty());
    }
    {
        SCOPED_TRACE("three attempts used up");
        auto run = runPolicy(RetryPolicy(3, 1s, 1s, std::nullopt, 0.0), 9);
        auto* e = std::get_if<RetryError<TestError>>(&run.result->error());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->description(), "Failed after 3 attempt(s): attempt 3 failed");
    }
    {
        SCOPED_TRACE("refused after the second attempt: the error itself, after one retry");
        auto run = runPolicy(RetryPolicy(5, 1s, 1s, std::nullopt, 0.0), 9, 0s, true);
        auto* e = std::get_if<TestError>(&run.result->error());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->description, "attempt 2 failed");
        EXPECT_EQ(run.retries.size(), 1u);
        EXPECT_EQ(run.retries[0].first, 2);
    }
    {
        SCOPED_TRACE("total timeout shorter than the first wait: the second attempt still runs");
        auto run = runPolicy(RetryPolicy(5, 1s, 1s, 500ms, 0.0), 9);
        auto* e = std::get_if<RetryError<TestError>>(&run.result->error());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, RetryError<TestError>::Kind::timeoutReached);
        EXPECT_EQ(e->attempts, 2);
        EXPECT_EQ(e->description(), "Timed out after 2 attempt(s): attempt 2 failed");
    }
    {
        SCOPED_TRACE("an attempt that starts before the deadline runs to its end");
        auto run = runPolicy(RetryPolicy(5, 100ms, 100ms, 1s, 0.0), 9, 600ms);
        auto* e = std::get_if<RetryError<TestError>>(&run.result->error());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->attempts, 2);
    }
}

TEST(RetryPolicyTest, JitterStaysWithinItsSpread) {
    const RetryPolicy wide(2, 1s, 1s, std::nullopt, 0.3);
    for (int i = 0; i < 200; ++i) {
        const Duration wait = wide.jittered(1s, systemRetryRandom());
        EXPECT_GE(wait, 700ms);
        EXPECT_LE(wait, 1300ms);
    }
    const RetryPolicy full(2, 1s, 1s, std::nullopt, 1.0);
    EXPECT_EQ(full.jittered(1s, [](double low, double) { return low; }), 0s);
    EXPECT_EQ(full.jittered(1s, [](double, double high) { return high; }), 2s);
    EXPECT_EQ(RetryPolicy::signalingReconnect().jittered(30s, [](double low, double) { return low; }), 21s);
}

TEST(RetryPolicyTest, PresetsAndPreconditions) {
    auto r = RetryPolicy::signalingReconnect();
    EXPECT_EQ(r.maxAttempts(), 10);
    EXPECT_EQ(r.initialDelay(), 1s);
    EXPECT_EQ(r.maxDelay(), 30s);
    EXPECT_EQ(r.totalTimeout(), std::optional<Duration>(300s));
    EXPECT_EQ(RetryPolicy::apiRequest().initialDelay(), 250ms);
    EXPECT_EQ(RetryPolicy::unattendedSession().maxDelay(), 8s);
    // The preset's un-jittered waits.
    auto run = runPolicy(RetryPolicy(5, 1s, 8s, std::nullopt, 0.0), 9);
    std::vector<Duration> waits;
    for (auto& [attempt, wait] : run.retries) waits.push_back(wait);
    EXPECT_EQ(waits, (std::vector<Duration>{1s, 2s, 4s, 8s}));
    EXPECT_DEATH(RetryPolicy(0, 1s, 1s, std::nullopt, 0.0), "maxAttempts");
    EXPECT_DEATH(RetryPolicy(1, 1s, 1s, std::nullopt, 1.5), "jitter");
}

TEST(RetryPolicyTest, HostUnavailableClassifier) {
    auto posix = [](std::int64_t code) { return PlatformError{"NSPOSIXErrorDomain", code, {}, "posix", {}, {}}; };
    EXPECT_TRUE(isRetryableHostUnavailable(posix(ECONNREFUSED)));
    EXPECT_TRUE(isRetryableHostUnavailable(posix(EPIPE)));
    EXPECT_FALSE(isRetryableHostUnavailable(posix(ENOENT)));
    EXPECT_FALSE(isRetryableHostUnavailable(posix((std::int64_t{1} << 32) + ECONNREFUSED)));
    EXPECT_TRUE(isRetryableHostUnavailable(PlatformError{"kCFErrorDomainCFNetwork", 1, {}, "", {}, {}}));
    EXPECT_FALSE(isRetryableHostUnavailable(PlatformError{"Other", ECONNREFUSED, {}, "", {}, {}}));
    RetryError<PlatformError> once{RetryError<PlatformError>::Kind::maxAttemptsReached, posix(ECONNREFUSED), 3};
    EXPECT_TRUE(isRetryableHostUnavailable(once));
    RetryError<RetryError<PlatformError>> twice{RetryError<RetryError<PlatformError>>::Kind::timeoutReached, once, 1};
    EXPECT_FALSE(isRetryableHostUnavailable(twice));
}

}  // namespace
}  // namespace zorv::testing
