#pragma once
// AgentHostRunTest: the fixture of an end-to-end program whose scenarios share one AgentHostRun.
// `World` derives from it and adds `bool make()` (false with its failure set) and, where the run
// needs more than EndToEndRun does, its own `static unavailable()`. The run is made before the
// first scenario and dropped after the last; a scenario skips loudly where the run cannot happen
// here, and fails at once when the run could not be made.

#include <gtest/gtest.h>

#include <string>

#include "support/e2e/AgentHostRun.hpp"

namespace zorv::testing::e2e {

template <class World>
class AgentHostRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (World::unavailable()) return;
        world_ = new World();
        if (!world_->make()) return;
        world_->page.onError = [](const std::string& error) { ADD_FAILURE() << error; };
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override {
        if (const auto why = World::unavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;
        ASSERT_TRUE(world_ && world_->failure.empty()) << (world_ ? world_->failure : "no world");
        startAfresh();
    }
    // Puts right what a scenario before may have left behind (a session still running).
    virtual void startAfresh() {}

    World& w() { return *world_; }

private:
    static inline World* world_ = nullptr;
};

}  // namespace zorv::testing::e2e
