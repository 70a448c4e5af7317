#pragma once
// Runs one of RFBDecoder's rectangle decoders over a scripted byte stream and keeps what it read.

#include <boost/asio/io_context.hpp>
#include <functional>
#include <string>
#include <vector>

#include "ZorvShared/Viewers/RFBDecoder.hpp"
#include "http/RunTask.hpp"
#include "rfb/ScriptedRFBTransport.hpp"

namespace zorv::testing {

struct DecodeRun {
    Result<FrameBufferDelta, RFBFailure> result = fail(RFBFailure(RFBError::transportClosed()));
    std::vector<std::size_t> reads;
    std::size_t consumed = 0;

    const FrameBufferDelta::Pixels& pixels() const {
        return std::get<FrameBufferDelta::Pixels>(result->value);
    }
    std::string error() const { return result ? std::string("<no error>") : result.error().description(); }
};

using DecodeCall = std::function<RFBTask<FrameBufferDelta>(RFBDecoder&, RFBTransport&)>;

class DecoderHarness {
public:
    // The frame buffer the rectangles are clipped to is 4096 × 4096 unless said.
    explicit DecoderHarness(RFBPixelFormat format = RFBPixelFormat::bgra32, int frameBufferWidth = 4096,
                            int frameBufferHeight = 4096)
        : decoder(format, frameBufferWidth, frameBufferHeight) {}

    // Decodes from `bytes`, handed out in pieces of `piece` bytes (0: whole reads).
    DecodeRun run(const DecodeCall& call, const std::string& bytes, std::size_t piece = 0) {
        ScriptedRFBTransport transport(bytes, piece);
        DecodeRun out;
        auto result = runTask(io, call(decoder, transport));
        if (result) out.result = std::move(*result);
        out.reads = transport.reads;
        out.consumed = transport.consumed();
        return out;
    }

    static DecodeCall rre(int x, int y, int w, int h) {
        return [=](RFBDecoder& d, RFBTransport& t) { return d.decodeRRE(x, y, w, h, t); };
    }
    static DecodeCall hextile(int x, int y, int w, int h) {
        return [=](RFBDecoder& d, RFBTransport& t) { return d.decodeHextile(x, y, w, h, t); };
    }
    static DecodeCall zrle(int x, int y, int w, int h) {
        return [=](RFBDecoder& d, RFBTransport& t) { return d.decodeZRLE(x, y, w, h, t); };
    }
    static DecodeCall raw(int x, int y, int w, int h) {
        return [=](RFBDecoder& d, RFBTransport& t) { return d.decodeRaw(x, y, w, h, t); };
    }
    static DecodeCall cursor(int hx, int hy, int w, int h) {
        return [=](RFBDecoder& d, RFBTransport& t) -> RFBTask<FrameBufferDelta> {
            auto deltas = co_await d.decodeCursorPseudo(hx, hy, w, h, t);
            if (!deltas) co_return fail(std::move(deltas).error());
            if (deltas->size() != 1)
                co_return fail(RFBFailure(RFBError::badMessage("not one cursor update")));
            co_return std::move(deltas->front());
        };
    }

    boost::asio::io_context io;
    RFBDecoder decoder;
};

// Repeats a 4-byte BGRA colour for `count` pixels.
inline std::string repeatPixel(const std::string& bgra, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += bgra;
    return out;
}

}  // namespace zorv::testing
