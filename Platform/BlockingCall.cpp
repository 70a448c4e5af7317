#include "Platform/BlockingCall.hpp"

#include <exception>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorv::detail {

namespace asio = boost::asio;

// Not a coroutine: the initiation holds everything by value.
Task<void> awaitPoolJob(BlockingPool& pool, std::function<void()> body) {
    auto work = std::make_shared<std::function<void()>>(std::move(body));
    BlockingPool* poolPtr = &pool;
    auto initiate = [work, poolPtr](auto handler) {
        using Handler = decltype(handler);
        const Executor executor = asio::get_associated_executor(handler);
        auto slot = std::make_shared<std::optional<Handler>>(std::move(handler));
        poolPtr->submit([work, slot, executor] {
            std::exception_ptr error;
            try {
                (*work)();
            } catch (...) {
                error = std::current_exception();
            }
            asio::post(executor, [slot, error] {
                Handler h = std::move(**slot);
                slot->reset();
                h(error);
            });
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        std::move(initiate), asio::use_awaitable);
}

}  // namespace zorv::detail
