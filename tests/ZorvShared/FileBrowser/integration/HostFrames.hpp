#pragma once
// Hands one frame a file-browser host sent to the client, as the session that owns the data channel
// does: control messages to handle(), binary read chunks to handleReadChunk(), and a message that
// does not decode to handleUndecodable().

#include <gtest/gtest.h>

#include "ZorvShared/FileBrowser/FSClient.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"

namespace zorv::test {

// True when the frame was a binary read chunk.
inline bool deliverHostFrame(FSClient& client, std::string_view wire) {
    auto event = ControlWireCodec::decode(wire);
    if (!event.ok()) {
        client.handleUndecodable(wire);
        return false;
    }
    if (auto* message = event->as<ControlMessage>()) {
        client.handle(*message);
    } else if (auto* chunk = event->as<ControlWireEvent::FsReadChunk>()) {
        client.handleReadChunk(chunk->requestId, chunk->seq, chunk->data);
        return true;
    }
    return false;
}

}  // namespace zorv::test
