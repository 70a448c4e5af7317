#pragma once
// Runs a test's io_context until a condition holds or a generous deadline passes: the way the
// media tests wait on real events (GStreamer threads post into the loop) without sleeping.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace zorv::testing {

inline bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        io.restart();
        io.run_one_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zorv::testing
