#include "Platform/DescriptorWait.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorv {

namespace asio = boost::asio;

Task<bool> waitUntilReadable(int fd, std::chrono::milliseconds limit) {
    pollfd now{fd, POLLIN, 0};
    if (::poll(&now, 1, 0) == 1) co_return true;
    // The reactor gets a copy: the caller may close its own descriptor while this waits, and the
    // number could then name another file.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) co_return false;
    const auto executor = co_await asio::this_coro::executor;
    auto descriptor = std::make_shared<asio::posix::stream_descriptor>(executor);
    boost::system::error_code ec;
    descriptor->assign(copy, ec);
    if (ec) {
        ::close(copy);
        co_return false;
    }
    // Both handlers run on this executor, so the timer may cancel the wait directly.
    asio::steady_timer timer(executor);
    timer.expires_after(limit);
    timer.async_wait([descriptor](const boost::system::error_code& e) {
        if (!e) descriptor->cancel();
    });
    co_await descriptor->async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    timer.cancel();
    co_return !ec;
}

}  // namespace zorv
