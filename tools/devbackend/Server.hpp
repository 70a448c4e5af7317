#pragma once
// Server: the dev backend's transport. Listens on a loopback TCP port (optionally TLS), reads HTTP
// requests with bounded headers and bodies, applies scripted faults, hands requests to the Backend
// and upgrades WebSocket requests into WsPeer objects.
//
// Owned by DevBackend; all of its work runs on the io_context it is given (one thread).

#include <cstdint>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace zorv::devbackend {

class Backend;
struct DevBackendOptions;

class Server {
public:
    Server(boost::asio::io_context& io, Backend& backend, const DevBackendOptions& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds, listens and starts accepting. Empty text on success, else what went wrong.
    std::string start();
    std::uint16_t port() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorv::devbackend
