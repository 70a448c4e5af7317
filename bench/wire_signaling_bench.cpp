// Signaling codec throughput: decoding and encoding the two messages a session start sends most
// (the pair request once, ICE candidates by the dozen). items_per_second is messages per second.

#include <string>

#include <benchmark/benchmark.h>

#include "ZorvShared/Wire/SignalingMessage.hpp"

namespace {

using zorv::SignalingMessage;

const std::string kPairRequest =
    R"({"type":"pairRequest","sessionId":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","fromDeviceId":"D-CLIENT-1",)"
    R"("toDeviceId":"D-HOST-1","fromDeviceName":"Ana's iPad","fromDeviceTrustStatus":"trusted",)"
    R"("requestedWidth":2732,"requestedHeight":2048,"requestedScale":2.0,"preferredCodec":"hevc",)"
    R"("clientNonce":"1B9D6BCD-BBFD-4B2D-9B5D-AB8DFBBD4BED","relayOnlyICE":false,"preferredDisplayId":69733382,)"
    R"("capabilities":["binaryFileTransfer"],"sessionType":"file"})";

const std::string kIceCandidate =
    R"({"type":"iceCandidate","sessionId":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","toDeviceId":"D-HOST-1",)"
    R"("candidate":"candidate:842163049 1 udp 1677729535 203.0.113.7 54321 typ srflx raddr 192.168.1.20 )"
    R"(rport 54321 generation 0 ufrag Xk3a network-cost 999","sdpMid":"0","sdpMLineIndex":0})";

void decode(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto m = zorv::decodeSignalingMessage(text);
        benchmark::DoNotOptimize(m);
        if (!m.ok()) state.SkipWithError("decode failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void encode(benchmark::State& state, const std::string& text) {
    const SignalingMessage message = *zorv::decodeSignalingMessage(text);
    for (auto _ : state) {
        auto out = zorv::encodeSignalingMessage(message);
        benchmark::DoNotOptimize(out);
        if (!out.ok()) state.SkipWithError("encode failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void roundTrip(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto m = zorv::decodeSignalingMessage(text);
        auto out = zorv::encodeSignalingMessage(*m);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodePairRequest(benchmark::State& s) { decode(s, kPairRequest); }
void BM_EncodePairRequest(benchmark::State& s) { encode(s, kPairRequest); }
void BM_RoundTripPairRequest(benchmark::State& s) { roundTrip(s, kPairRequest); }
void BM_DecodeIceCandidate(benchmark::State& s) { decode(s, kIceCandidate); }
void BM_EncodeIceCandidate(benchmark::State& s) { encode(s, kIceCandidate); }
void BM_RoundTripIceCandidate(benchmark::State& s) { roundTrip(s, kIceCandidate); }

BENCHMARK(BM_DecodePairRequest);
BENCHMARK(BM_EncodePairRequest);
BENCHMARK(BM_RoundTripPairRequest);
BENCHMARK(BM_DecodeIceCandidate);
BENCHMARK(BM_EncodeIceCandidate);
BENCHMARK(BM_RoundTripIceCandidate);

}  // namespace
