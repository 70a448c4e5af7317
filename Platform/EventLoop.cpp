#include "Platform/EventLoop.hpp"

#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace zorv {

struct EventLoop::Impl {
    boost::asio::io_context io{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::thread thread;
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}
EventLoop::~EventLoop() { stop(); }

void EventLoop::start() {
    if (impl_->thread.joinable()) return;
    impl_->guard.emplace(impl_->io.get_executor());
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

void EventLoop::stop() {
    if (!impl_->thread.joinable()) return;
    impl_->guard.reset();
    impl_->io.stop();
    impl_->thread.join();
}

Executor EventLoop::executor() { return impl_->io.get_executor(); }
boost::asio::io_context& EventLoop::context() { return impl_->io; }
bool EventLoop::isLoopThread() const { return impl_->thread.get_id() == std::this_thread::get_id(); }

}  // namespace zorv
