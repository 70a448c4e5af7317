#include "Platform/AsyncLatch.hpp"

#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorv {

namespace asio = boost::asio;

// A timer that never expires on its own: waiters park on it and opening cancels it.
struct AsyncLatch::Impl {
    explicit Impl(const Executor& executor) : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool open = false;
};

AsyncLatch::AsyncLatch(const Executor& executor) : impl_(std::make_shared<Impl>(executor)) {}

AsyncLatch::~AsyncLatch() { open(); }

void AsyncLatch::open() {
    if (impl_->open) return;
    impl_->open = true;
    impl_->timer.cancel();
}

bool AsyncLatch::isOpen() const { return impl_->open; }

Task<void> AsyncLatch::wait() {
    // The waiter keeps the timer alive even when the latch itself goes away meanwhile.
    auto impl = impl_;
    while (!impl->open) {
        boost::system::error_code ec;
        co_await impl->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace zorv
