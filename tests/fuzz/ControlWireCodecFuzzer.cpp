// libFuzzer target for the data-channel decoders: any byte string must decode to an event or an
// error without crashing or reading past the message, and whatever decodes must survive a round
// trip through the matching encoder.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZorvShared/Wire/BinaryFrame.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void roundTripEvent(const zorv::ControlWireEvent& event) {
    using zorv::ControlWireCodec;
    using zorv::ControlWireEvent;
    zorv::Result<std::string, zorv::wire::EncodeError> bytes = zorv::fail(zorv::wire::EncodeError{});
    if (const auto* m = event.as<zorv::ControlMessage>()) {
        bytes = ControlWireCodec::encodeControl(*m);
        if (!bytes) return;  // a number too large for a double reads as infinity and cannot be written back
        auto again = ControlWireCodec::decode(*bytes);
        check(again.ok());
        // Re-encoding is stable even where equality is not (a NaN cannot come out of JSON).
        check(ControlWireCodec::encodeControl(*again->as<zorv::ControlMessage>()).value() == *bytes);
        return;
    }
    if (const auto* c = event.as<ControlWireEvent::FileChunk>()) bytes = ControlWireCodec::encodeFileChunk(c->id, c->seq, c->data);
    else if (const auto* r = event.as<ControlWireEvent::FsReadChunk>()) bytes = ControlWireCodec::encodeFSReadChunk(r->requestId, r->seq, r->data);
    else if (const auto* b = event.as<ControlWireEvent::Clipboard>()) bytes = ControlWireCodec::encodeClipboard(b->mime, b->data);
    else if (const auto* t = event.as<ControlWireEvent::ZorvAITunnelChunk>()) bytes = ControlWireCodec::encodeZorvAITunnelChunk(t->requestId, t->seq, t->data);
    check(bytes.ok());
    auto again = ControlWireCodec::decode(*bytes);
    check(again.ok() && *again == event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    auto event = zorv::ControlWireCodec::decode(message);
    if (event) roundTripEvent(*event);
    else check(!event.error().description().empty());

    auto tagged = zorv::BinaryFrame::decode(message);
    if (tagged) {
        if (const auto* chunk = tagged->as<zorv::BinaryFrame::FileChunk>()) {
            auto bytes = zorv::BinaryFrame::encodeFileChunk(chunk->id, chunk->seq, chunk->data);
            check(bytes && *bytes == message);
        }
    }
    return 0;
}
