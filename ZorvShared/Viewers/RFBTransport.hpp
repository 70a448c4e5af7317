#pragma once
// RFBTransport: the ordered byte stream beneath the VNC client. Reads are exact: recv(count) hands
// out exactly the next `count` bytes or fails, and a failed read hands out none of the bytes that
// did arrive. Every implementation belongs to one executor and is used only there; the client reads
// from one task (at most one recv outstanding) while sends come from other tasks. close() may come
// at any time, before start() and more than once; reads and writes after it fail with
// `transportClosed`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Executor.hpp"
#include "ZorvShared/Viewers/RFBTypes.hpp"

namespace zorv {

template <class T>
using RFBTask = Task<Result<T, RFBFailure>>;

class RFBTransport {
public:
    virtual ~RFBTransport() = default;

    // Opens the stream; returns once bytes can flow both ways.
    virtual RFBTask<void> start() = 0;
    // Exactly `count` bytes (none for 0); an end of stream first fails with `transportClosed`.
    virtual RFBTask<std::string> recv(std::size_t count) = 0;
    // Writes all of `data`; returns when the transport has taken it.
    virtual RFBTask<void> send(std::string data) = 0;
    // Ends the stream; never fails.
    virtual Task<void> close() = 0;
};

}  // namespace zorv
