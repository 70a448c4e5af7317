// The chat view model's cost per streamed delta: 10,000 one-word deltas into one reply, after a
// loaded conversation of 50 or 500 messages. A flat figure across both sizes shows that a delta
// changes its message in place (no copy of the list per delta), with a view observing the list.

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "ZorvAI/Chat/ZorvAIChatViewModel.hpp"

namespace {

using namespace zorv;

ZorvAIProviderConnection benchAgent() {
    return ZorvAIProviderConnection(ZorvAIProvider::claw, *ZorvAIURL::parse("http://127.0.0.1:18789/"), "t",
                                    ZorvAIProviderConnection::AuthStyle::none(), std::nullopt, std::nullopt, true,
                                    std::nullopt);
}

void BM_ChatViewModelDelta(benchmark::State& state) {
    const auto conversation = static_cast<std::size_t>(state.range(0));
    boost::asio::io_context io;
    std::vector<ZorvAIChatHistoryItem> items;
    for (std::size_t i = 0; i < conversation; ++i)
        items.push_back({i % 2 ? "assistant" : "user", "message number " + std::to_string(i) + " of the conversation"});
    const auto word = ZorvAIChatEvent::delta({std::string("run-1"), "word ", false});
    std::size_t notified = 0;
    auto vm = ZorvAIChatViewModel::make(io.get_executor(), nullptr, benchAgent());
    vm->handle(ZorvAIChatEvent::history(items));
    auto view = vm->messages().observe([&](const std::vector<ZorvAIChatMessage>& list) { notified += list.size(); });
    // One iteration is one delta; the run is fixed at 10,000 of them into the same reply.
    for (auto _ : state) vm->handle(word);
    benchmark::DoNotOptimize(vm->messages()->back().text.size());
    benchmark::DoNotOptimize(notified);
}
BENCHMARK(BM_ChatViewModelDelta)->Arg(50)->Arg(500)->Iterations(10000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

}  // namespace
