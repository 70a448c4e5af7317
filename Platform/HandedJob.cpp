#include "Platform/HandedJob.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorv::detail {

namespace asio = boost::asio;

namespace {

// Whether an execution context still takes work. A job may end on its thread after the program has
// freed the event loop that awaits it (a call stuck until after the loop's end): posting then would
// write into freed memory. The context closes the gate as it shuts down, before its scheduler goes;
// a resumption posts only while holding the gate open.
struct ContextGate {
    std::mutex mutex;
    bool open = true;
};

class ContextGateService : public asio::execution_context::service {
public:
    using key_type = ContextGateService;
    static inline asio::execution_context::id id;

    explicit ContextGateService(asio::execution_context& context)
        : asio::execution_context::service(context), gate(std::make_shared<ContextGate>()) {}

    const std::shared_ptr<ContextGate> gate;

private:
    void shutdown() override {
        std::lock_guard lock(gate->mutex);
        gate->open = false;
    }
};

// A resumption whose loop is gone is kept, never run and never destroyed: destroying the awaiting
// coroutine's frame would run its locals' destructors on the job's thread, and those may reach the
// loop's freed services (a timer's, a socket's). Few and small: one per call still out at the end.
void keepForEver(std::shared_ptr<void> stranded) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>();
    std::lock_guard lock(mutex);
    kept->push_back(std::move(stranded));
}

}  // namespace

// Not a coroutine: the initiation holds everything by value.
Task<bool> awaitHandedJob(JobQueue queue, std::function<void()> body) {
    auto work = std::make_shared<std::function<void()>>(std::move(body));
    auto initiate = [work, queue = std::move(queue)](auto handler) {
        using Handler = decltype(handler);
        const Executor executor = asio::get_associated_executor(handler);
        auto gate = asio::use_service<ContextGateService>(asio::query(executor, asio::execution::context)).gate;
        auto slot = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto resume = [slot, executor, gate](std::exception_ptr error, bool ran) {
            std::lock_guard lock(gate->mutex);
            if (!gate->open) return keepForEver(slot);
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
