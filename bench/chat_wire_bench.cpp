// Classifying the gateway's chat frames, per frame: a small streamed delta (the frame a reply is
// made of, dozens per second) and a 50-message history response (once per chat opening).

#include <benchmark/benchmark.h>

#include <string>

#include "ZorvAI/Chat/OpenClawChatSession.hpp"
#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"

namespace {

using zorv::ZorvAIChatWireFormat::parseOpenClawInbound;
constexpr auto kHistoryLimit = static_cast<std::size_t>(zorv::OpenClawChatSession::historyLimit);

std::string deltaFrame() {
    std::string frame =
        R"({"type":"event","event":"chat","payload":{"state":"delta","runId":"run-1f3a","sessionKey":"agent:main:main","deltaText":")";
    frame += std::string(200 - frame.size() - 3, 'x');
    frame += R"("}})";
    return frame;
}

std::string historyFrame() {
    std::string frame =
        R"({"type":"res","id":"4","ok":true,"payload":{"sessionKey":"agent:main:main","messages":[)";
    for (int i = 0; i < 50; ++i) {
        if (i) frame += ',';
        frame +=
            R"({"role":")" + std::string(i % 2 ? "assistant" : "user") +
            R"(","content":[{"type":"text","text":"Message number )" + std::to_string(i) +
            R"( with a sentence or two of ordinary chat text in it, as people write."}],"__openclaw":{"seq":)" +
            std::to_string(i + 1) + "}}";
    }
    return frame + "]}}";
}

void BM_ParseDelta(benchmark::State& state) {
    const auto frame = deltaFrame();
    for (auto _ : state) benchmark::DoNotOptimize(parseOpenClawInbound(frame, kHistoryLimit));
    state.SetLabel(std::to_string(frame.size()) + " bytes");
}
BENCHMARK(BM_ParseDelta)->Unit(benchmark::kMicrosecond);

void BM_ParseHistory50(benchmark::State& state) {
    const auto frame = historyFrame();
    for (auto _ : state) benchmark::DoNotOptimize(parseOpenClawInbound(frame, kHistoryLimit));
    state.SetLabel(std::to_string(frame.size()) + " bytes");
}
BENCHMARK(BM_ParseHistory50)->Unit(benchmark::kMicrosecond);

}  // namespace
