#pragma once
// DevBackend: one running dev backend: the Backend (state and endpoints) and its Server (Beast
// transport) on an io_context of their own, served by one thread. The program zorv-devbackend
// runs one; tests start one in-process on an ephemeral loopback port.
//
// start() binds and starts the thread; stop() (and the destructor) stops the loop, joins the
// thread and drops every connection.

#include <cstdint>
#include <memory>
#include <string>

#include "tools/devbackend/Options.hpp"

namespace zorv::devbackend {

class DevBackend {
public:
    explicit DevBackend(DevBackendOptions options);
    ~DevBackend();
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    // Empty text on success, else why the backend could not start.
    std::string start();
    void stop();
    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" (or https with TLS).
    std::string baseURL() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::devbackend
