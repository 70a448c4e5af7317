#include "ZorvShared/Viewers/RFBDecoder.hpp"

namespace zorv {

RFBTask<FrameBufferDelta> RFBDecoder::run(RFBRectangleDecoder::Kind kind, int x, int y, int w, int h,
                                          RFBTransport& transport) {
    if (auto started = core_.begin(kind, x, y, w, h); !started) co_return fail(started.error());
    while (const std::size_t n = core_.need()) {
        auto bytes = co_await transport.recv(n);
        if (!bytes) co_return fail(std::move(bytes).error());
        if (auto fed = core_.feed(std::move(*bytes)); !fed) co_return fail(fed.error());
    }
    co_return core_.take();
}

RFBTask<FrameBufferDelta> RFBDecoder::decodeRaw(int x, int y, int w, int h, RFBTransport& transport) {
    return run(RFBRectangleDecoder::Kind::raw, x, y, w, h, transport);
}

RFBTask<FrameBufferDelta> RFBDecoder::decodeRRE(int x, int y, int w, int h, RFBTransport& transport) {
    return run(RFBRectangleDecoder::Kind::rre, x, y, w, h, transport);
}

RFBTask<FrameBufferDelta> RFBDecoder::decodeHextile(int x, int y, int w, int h, RFBTransport& transport) {
    return run(RFBRectangleDecoder::Kind::hextile, x, y, w, h, transport);
}

RFBTask<FrameBufferDelta> RFBDecoder::decodeZRLE(int x, int y, int w, int h, RFBTransport& transport) {
    return run(RFBRectangleDecoder::Kind::zrle, x, y, w, h, transport);
}

RFBTask<std::vector<FrameBufferDelta>> RFBDecoder::decodeCursorPseudo(int hx, int hy, int w, int h,
                                                                      RFBTransport& transport) {
    auto cursor = co_await run(RFBRectangleDecoder::Kind::cursor, hx, hy, w, h, transport);
    if (!cursor) co_return fail(std::move(cursor).error());
    co_return std::vector<FrameBufferDelta>{std::move(*cursor)};
}

}  // namespace zorv
