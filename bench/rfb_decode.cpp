// The VNC client's hot paths at 1920 × 1080: decoding a screen-like frame in each encoding through
// the decoder's transport path (MB/s of BGRA produced, frames/s) with a plain copy of the frame beside
// Raw and libvncclient's Hextile decoder beside ours, applying a full frame to the frame buffer, and
// the big-integer modular exponentiation of the Apple login beside OpenSSL's.

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <rfb/rfbclient.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "ZorvShared/Viewers/BigUInt.hpp"
#include "ZorvShared/Viewers/RFBCrypto.hpp"
#include "ZorvShared/Viewers/RFBDecoder.hpp"
#include "rfb/RFBEncoders.hpp"
#include "rfb/ScriptedRFBTransport.hpp"

namespace {

using namespace zorv;
namespace enc = zorv::testing::rfb;

constexpr int kW = 1920;
constexpr int kH = 1080;

const enc::Image& screen() {
    static const enc::Image image = enc::makeScreen(kW, kH);
    return image;
}

using Decode = std::function<RFBTask<FrameBufferDelta>(RFBDecoder&, RFBTransport&)>;

// One full frame per iteration, decoded by a fresh decoder (a ZRLE piece is the first of its stream).
void runDecode(benchmark::State& state, RFBPixelFormat format, const std::string& wire,
               const Decode& decode) {
    boost::asio::io_context io;
    testing::ScriptedRFBTransport transport(wire);
    bool ok = true;
    for (auto _ : state) {
        transport.rewind();
        RFBDecoder decoder(format, kW, kH);
        boost::asio::co_spawn(
            io,
            [&]() -> Task<void> {
                auto delta = co_await decode(decoder, transport);
                ok = ok && delta.ok();
                benchmark::DoNotOptimize(delta);
            },
            boost::asio::detached);
        io.restart();
        io.run();
    }
    if (!ok) state.SkipWithError("decoding failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["wire_MB"] = static_cast<double>(wire.size()) / 1e6;
}

void BM_DecodeRawBGRA32(benchmark::State& state) {
    static const std::string wire = enc::encodeRaw32(screen(), 0, 0, kW, kH);
    runDecode(state, RFBPixelFormat::bgra32, wire,
              [](RFBDecoder& d, RFBTransport& t) { return d.decodeRaw(0, 0, kW, kH, t); });
}

// The anchor for Raw: the frame's bytes copied once into a fresh buffer, the least a decode that
// hands over its own pixels can cost.
void BM_MemcpyFrameAnchor(benchmark::State& state) {
    static const std::string wire = enc::encodeRaw32(screen(), 0, 0, kW, kH);
    for (auto _ : state) {
        std::string copy(wire.size(), '\0');
        std::memcpy(copy.data(), wire.data(), wire.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
}

void BM_DecodeRaw16Bit(benchmark::State& state) {
    static const std::string wire = enc::encodeRaw565(screen(), 0, 0, kW, kH);
    runDecode(state, enc::rgb565(), wire,
              [](RFBDecoder& d, RFBTransport& t) { return d.decodeRaw(0, 0, kW, kH, t); });
}

void BM_DecodeRRE(benchmark::State& state) {
    static const std::string wire = enc::encodeRRE(screen(), 0, 0, kW, kH);
    runDecode(state, RFBPixelFormat::bgra32, wire,
              [](RFBDecoder& d, RFBTransport& t) { return d.decodeRRE(0, 0, kW, kH, t); });
}

void BM_DecodeHextile(benchmark::State& state) {
    static const std::string wire = enc::encodeHextile(screen(), 0, 0, kW, kH);
    runDecode(state, RFBPixelFormat::bgra32, wire,
              [](RFBDecoder& d, RFBTransport& t) { return d.decodeHextile(0, 0, kW, kH, t); });
}

// The anchor for Hextile: libvncclient decoding the same frame as one FramebufferUpdate into its own
// frame buffer, its bytes read from memory (its recording playback, fread on an in-memory FILE; a
// recorded message starts with the time it was received).
void BM_LibVNCClientHextileAnchor(benchmark::State& state) {
    static const std::string wire = std::string(sizeof(timeval), '\0') + std::string("\0\0", 2) + enc::be16(1) +
                                    enc::be16(0) + enc::be16(0) +
                                    enc::be16(kW) + enc::be16(kH) + enc::be32(5) +
                                    enc::encodeHextile(screen(), 0, 0, kW, kH);
    rfbEnableClientLogging = FALSE;
    rfbClient* client = rfbGetClient(8, 3, 4);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kW) * kH * 4);
    client->width = kW;
    client->height = kH;
    client->frameBuffer = frame.data();
    client->serverPort = -1;  // playback: reads come from vncRec's file, writes go nowhere
    rfbVNCRec record{};
    record.doNotSleep = TRUE;
    client->vncRec = &record;
    bool ok = true;
    for (auto _ : state) {
        record.file = fmemopen(const_cast<char*>(wire.data()), wire.size(), "rb");
        ok = HandleRFBServerMessage(client) && std::ftell(record.file) == static_cast<long>(wire.size());
        std::fclose(record.file);
        if (!ok) break;
        benchmark::DoNotOptimize(frame.data());
    }
    client->vncRec = nullptr;
    client->frameBuffer = nullptr;
    rfbClientCleanup(client);
    if (!ok) state.SkipWithError("libvncclient failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeZRLE(benchmark::State& state) {
    static const std::string wire = [] {
        enc::ZRLEEncoder encoder;
        return encoder.encode(screen(), 0, 0, kW, kH);
    }();
    runDecode(state, RFBPixelFormat::bgra32, wire,
              [](RFBDecoder& d, RFBTransport& t) { return d.decodeZRLE(0, 0, kW, kH, t); });
}

void BM_ApplyFullFrame(benchmark::State& state) {
    RFBFrameBuffer frameBuffer;
    frameBuffer.resize(kW, kH);
    const FrameBufferDelta delta{FrameBufferDelta::Pixels{0, 0, kW, kH, screen().bgra(0, 0, kW, kH)}};
    for (auto _ : state) {
        frameBuffer.apply(delta);
        benchmark::DoNotOptimize(frameBuffer.pixels().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::string randomBytes(std::size_t n, std::mt19937_64& rng) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

struct ModExpCase {
    std::string base, exponent, modulus;
};

// An odd modulus with its top bit set, a base below it and an exponent as long as the modulus, as
// in the Apple login (the private key has the prime's length).
ModExpCase modExpCase(std::size_t bytes) {
    std::mt19937_64 rng(bytes);
    ModExpCase c{randomBytes(bytes, rng), randomBytes(bytes, rng), randomBytes(bytes, rng)};
    c.modulus.front() = static_cast<char>(c.modulus.front() | 0x80);
    c.modulus.back() = static_cast<char>(c.modulus.back() | 1);
    c.base.front() = static_cast<char>(c.base.front() & 0x7F);
    return c;
}

void BM_BigUIntModExp(benchmark::State& state) {
    const auto c = modExpCase(static_cast<std::size_t>(state.range(0)));
    const BigUInt base(c.base), exponent(c.exponent), modulus(c.modulus);
    for (auto _ : state) benchmark::DoNotOptimize(base.power(exponent, modulus));
}

void BM_OpenSSLModExp(benchmark::State& state) {
    const auto c = modExpCase(static_cast<std::size_t>(state.range(0)));
    auto bn = [](const std::string& s) {
        return BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()),
                         nullptr);
    };
    std::unique_ptr<BIGNUM, decltype(&BN_free)> base(bn(c.base), BN_free), exponent(bn(c.exponent), BN_free),
        modulus(bn(c.modulus), BN_free), result(BN_new(), BN_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    for (auto _ : state) {
        BN_mod_exp(result.get(), base.get(), exponent.get(), modulus.get(), ctx.get());
        benchmark::DoNotOptimize(result.get());
    }
}

// One whole Apple login answer with a 128-byte group: two modular exponentiations, MD5 and AES.
void BM_ARDLogin(benchmark::State& state) {
    const auto c = modExpCase(static_cast<std::size_t>(state.range(0)));
    const int length = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto answer = RFBCrypto::ardAuthResponse(2, length, c.modulus, c.base, "user", "password");
        if (!answer) state.SkipWithError("ARD answer failed");
        benchmark::DoNotOptimize(answer);
    }
}

BENCHMARK(BM_DecodeRawBGRA32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFrameAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRaw16Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRRE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeHextile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibVNCClientHextileAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeZRLE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyFullFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigUIntModExp)->Arg(128)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSSLModExp)->Arg(128)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ARDLogin)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
