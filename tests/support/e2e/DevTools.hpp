#pragma once
// One DevTools connection to the client's page in headless Chromium. Its WebSocket client lives in
// DevTools.cpp: the end-to-end programs and the probes share one compiled copy of it.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zorv::testing::e2e {

// evaluate() runs an expression (awaiting a promise) and gives its value.
class DevTools {
public:
    DevTools();
    ~DevTools();
    DevTools(const DevTools&) = delete;
    DevTools& operator=(const DevTools&) = delete;

    // Connects to the page of the web client ("/client/" in its address) of the browser whose
    // DevTools port is `port`.
    bool connect(int port);
    nlohmann::json evaluate(const std::string& expression, bool reportFailure = true);
    // One DevTools method call; its whole reply.
    nlohmann::json call(const std::string& method, const nlohmann::json& params);
    // A PNG of the page as it is drawn now (the whole page, not only the window), or false.
    bool screenshot(const std::filesystem::path& file);
    // Why the last evaluation gave nothing; also handed to onError unless asked not to.
    std::string lastError;
    std::function<void(const std::string&)> onError;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    int nextId_ = 0;
};

}  // namespace zorv::testing::e2e
