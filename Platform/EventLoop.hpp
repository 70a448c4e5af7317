#pragma once
// EventLoop: an io_context run by one thread of its own: the runtime's main executor in the
// programs (the Qt UI keeps the process's main thread). Tests use a bare io_context instead and run
// it by hand. stop() (and the destructor) stops the loop and joins the thread; handlers still queued
// are dropped.

#include <memory>

#include "Platform/Executor.hpp"

namespace boost::asio {
class io_context;
}

namespace zorv {

class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void start();
    void stop();
    Executor executor();
    boost::asio::io_context& context();
    // True on the loop's own thread.
    bool isLoopThread() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv
