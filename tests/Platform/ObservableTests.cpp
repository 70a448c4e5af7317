// Observable: observers hear of real changes only, and may end observations while being told.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Observable.hpp"

namespace zorv {
namespace {

TEST(Observable, TellsOnlyOfRealChanges) {
    Observable<std::string> text("a");
    std::vector<std::string> heard;
    auto watching = text.observe([&](const std::string& v) { heard.push_back(v); });
    EXPECT_FALSE(text.set("a"));
    EXPECT_TRUE(text.set("b"));
    EXPECT_FALSE(text.modify([](std::string&) { return false; }));
    EXPECT_TRUE(text.modify([](std::string& v) {
        v += "c";
        return true;
    }));
    EXPECT_EQ(heard, (std::vector<std::string>{"b", "bc"}));
    watching.reset();
    text.set("d");
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(text.observerCount(), 0u);
}

TEST(Observable, ObservationsMayEndWhileBeingTold) {
    Observable<int> value(0);
    int first = 0, second = 0;
    Observation a, b;
    a = value.observe([&](int) {
        ++first;
        b.reset();  // the second is not told any more, this time either
        a.reset();
    });
    b = value.observe([&](int) { ++second; });
    value.set(1);
    value.set(2);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    // An observation that outlives its field ends quietly.
    Observation late;
    {
        Observable<int> gone(0);
        late = gone.observe([](int) {});
    }
    late.reset();
}

}  // namespace
}  // namespace zorv
