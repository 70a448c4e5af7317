#include "tools/devbackend/DevBackend.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <thread>

#include "tools/devbackend/Backend.hpp"
#include "tools/devbackend/Server.hpp"

namespace zorv::devbackend {

namespace net = boost::asio;

struct DevBackend::Impl {
    explicit Impl(DevBackendOptions o) : options(std::move(o)) {}

    DevBackendOptions options;
    // Declared first so that it is destroyed last: sockets of the hubs close while it still exists.
    net::io_context io{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<Server> server;
    std::thread thread;
};

DevBackend::DevBackend(DevBackendOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DevBackend::~DevBackend() { stop(); }

std::string DevBackend::start() {
    if (impl_->thread.joinable()) return "already running";
    impl_->backend = std::make_unique<Backend>(impl_->options);
    if (auto error = impl_->backend->open(); !error.empty()) return "cannot open the database: " + error;
    impl_->server = std::make_unique<Server>(impl_->io, *impl_->backend, impl_->backend->options());
    if (auto error = impl_->server->start(); !error.empty()) return error;
    impl_->work.emplace(impl_->io.get_executor());
    impl_->thread = std::thread([this] { impl_->io.run(); });
    return {};
}

void DevBackend::stop() {
    if (!impl_->thread.joinable()) return;
    impl_->work.reset();
    impl_->io.stop();
    impl_->thread.join();
    impl_->server.reset();
    impl_->backend.reset();
}

std::uint16_t DevBackend::port() const { return impl_->server ? impl_->server->port() : 0; }

std::string DevBackend::baseURL() const {
    const bool tls = !impl_->options.tlsCertificateFile.empty();
    return std::string(tls ? "https" : "http") + "://" + impl_->options.bindAddress + ":" + std::to_string(port());
}

}  // namespace zorv::devbackend
