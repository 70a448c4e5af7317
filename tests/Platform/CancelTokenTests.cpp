#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/CancelToken.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

// A registration dropped on one thread while cancel() runs its callback on another: the drop
// waits for the callback, which may still use what it captured (a timer in a coroutine frame
// about to be freed, say).
TEST(CancelToken, DroppingARegistrationWaitsForItsCallbackRunningOnAnotherThread) {
    CancelSource source;
    std::promise<void> started;
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::optional<CancelRegistration> registration = source.token().onCancel([&] {
        started.set_value();
        while (!release) std::this_thread::sleep_for(1ms);
        finished = true;
    });
    std::thread canceller([&] { source.cancel(); });
    started.get_future().wait();
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    registration.reset();
    EXPECT_TRUE(finished) << "the registration was dropped while its callback still ran";
    canceller.join();
    releaser.join();
}

// What must not wait: a callback that drops its own registration or another one, a registration
// made after cancellation, and a registration whose callback another one removed first.
TEST(CancelToken, CallbacksThatDropRegistrationsDoNotWaitForThemselves) {
    CancelSource source;
    std::optional<CancelRegistration> own, other;
    int ran = 0;
    own = source.token().onCancel([&] {
        ++ran;
        own.reset();
        other.reset();
    });
    other = source.token().onCancel([&] { ++ran; });
    source.cancel();
    EXPECT_EQ(ran, 1) << "the dropped registration's callback ran anyway";
    int late = 0;
    auto after = source.token().onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
    source.cancel();
    EXPECT_EQ(ran + late, 2) << "a second cancel ran callbacks again";
}

}  // namespace
}  // namespace zorv
