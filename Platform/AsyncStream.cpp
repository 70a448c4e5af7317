#include "Platform/AsyncStream.hpp"

#include <atomic>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorv::stream_detail {

namespace asio = boost::asio;

// The reader parks on a timer that never expires by itself; a notification posts its cancellation
// to the reader's executor, so the timer is touched on that executor only. A notification that
// comes while nobody waits is remembered, so the next wait returns at once.
struct Signal::Impl {
    explicit Impl(const Executor& ex) : executor(ex), timer(ex, asio::steady_timer::time_point::max()) {}
    Executor executor;
    asio::steady_timer timer;
    std::atomic<bool> pending{false};
};

Signal::Signal(const Executor& executor) : impl_(std::make_shared<Impl>(executor)) {}
Signal::~Signal() = default;

void Signal::notify() {
    impl_->pending.store(true);
    asio::post(impl_->executor, [weak = std::weak_ptr<Impl>(impl_)] {
        if (auto impl = weak.lock()) impl->timer.cancel();
    });
}

Task<void> Signal::wait() {
    auto impl = impl_;
    while (!impl->pending.exchange(false)) {
        boost::system::error_code ec;
        co_await impl->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        impl->timer.expires_at(asio::steady_timer::time_point::max());
    }
}

}  // namespace zorv::stream_detail
