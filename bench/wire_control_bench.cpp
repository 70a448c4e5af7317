// Data-channel codec throughput: a channel at 100 Mbit/s (12.5 MB/s) must never be limited by
// framing or parsing. Reports messages/s and MB/s.

#include <benchmark/benchmark.h>

#include "ZorvShared/Wire/ControlWireCodec.hpp"

namespace {

using zorv::ControlMessage;
using zorv::ControlWireCodec;

void BM_DecodeFsReadChunkFrame(benchmark::State& state) {
    const std::string data(static_cast<std::size_t>(ControlWireCodec::recommendedChunkBytes), '\x5A');
    const std::string frame = ControlWireCodec::encodeFSReadChunk("fs_6F9619FF-8B86-D011-B42D-00C04FC964FF", 1234, data).value();
    for (auto _ : state) {
        auto event = ControlWireCodec::decode(frame);
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_DecodeFsReadChunkFrame);

void BM_EncodeFsReadChunkFrame(benchmark::State& state) {
    const std::string data(static_cast<std::size_t>(ControlWireCodec::recommendedChunkBytes), '\x5A');
    for (auto _ : state) {
        auto frame = ControlWireCodec::encodeFSReadChunk("fs_6F9619FF-8B86-D011-B42D-00C04FC964FF", 1234, data);
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_EncodeFsReadChunkFrame);

void BM_DecodeMouseMoveJson(benchmark::State& state) {
    const std::string text =
        ControlWireCodec::encodeControl(ControlMessage::MouseMove{0.4321, 0.8765, std::nullopt, std::nullopt}).value();
    for (auto _ : state) {
        auto event = ControlWireCodec::decode(text);
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeMouseMoveJson);

void BM_EncodeMouseMoveJson(benchmark::State& state) {
    const ControlMessage m = ControlMessage::MouseMove{0.4321, 0.8765, std::nullopt, std::nullopt};
    for (auto _ : state) {
        auto text = ControlWireCodec::encodeControl(m);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeMouseMoveJson);

}  // namespace
