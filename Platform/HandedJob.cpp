#include "Platform/HandedJob.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorv::detail {

namespace asio = boost::asio;

// Not a coroutine: the initiation holds everything by value.
Task<bool> awaitHandedJob(JobQueue queue, std::function<void()> body) {
    auto work = std::make_shared<std::function<void()>>(std::move(body));
    auto initiate = [work, queue = std::move(queue)](auto handler) {
        using Handler = decltype(handler);
        const Executor executor = asio::get_associated_executor(handler);
        auto slot = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto resume = [slot, executor](std::exception_ptr error, bool ran) {
            asio::post(executor, [slot, error, ran] {
                Handler h = std::move(**slot);
                slot->reset();
                h(error, ran);
            });
        };
        const bool queued = queue([work, resume] {
            std::exception_ptr error;
            try {
                (*work)();
            } catch (...) {
                error = std::current_exception();
            }
            resume(error, true);
        });
        if (!queued) resume(nullptr, false);
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, bool)>(
        std::move(initiate), asio::use_awaitable);
}

}  // namespace zorv::detail
