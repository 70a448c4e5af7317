#pragma once
// Runs work on the runtime's thread (the event loop's own) and waits for it: the program makes and
// drops the runtime's objects there from the UI thread. Never called on the loop's thread.

#include <boost/asio/post.hpp>

#include <future>

#include "Platform/EventLoop.hpp"

namespace zorv {

template <class F>
void runOnRuntimeThread(EventLoop& loop, F work) {
    std::promise<void> done;
    boost::asio::post(loop.executor(), [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace zorv
