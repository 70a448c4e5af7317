#pragma once
// A dev backend running in-process on an ephemeral loopback port, with helpers that make accounts
// and devices through its admin interface.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devbackend/TestClient.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv::devbackend::testing {

struct TestAccount {
    std::string userId;
    std::string token;         // account token, not bound to a device
    std::string refreshToken;
};

struct TestDevice {
    std::string id;
    std::string token;         // bound to the device
    std::string refreshToken;  // bound to the device
};

class DevBackendTest : public ::testing::Test {
protected:
    void SetUp() override { startBackend(DevBackendOptions{}); }

    void startBackend(DevBackendOptions options) {
        backend_.reset();
        options.port = 0;
        if (!options.otpCode) options.otpCode = "424242";
        options.printLine = [this](std::string_view line) { printed_.emplace_back(line); };
        backend_ = std::make_unique<DevBackend>(options);
        const std::string error = backend_->start();
        ASSERT_TRUE(error.empty()) << error;
        port_ = backend_->port();
    }

    TestAccount makeAccount(const std::string& email) {
        auto r = httpRequest(port_, "POST", "/admin/accounts", nlohmann::json{{"email", email}}.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        auto j = r.json();
        return {j["user"]["id"].get<std::string>(), j["token"].get<std::string>(),
                j["refreshToken"].get<std::string>()};
    }

    // With `publicKey` the device holds that key, as one that registered its own; else the backend
    // makes one up.
    TestDevice makeDevice(const TestAccount& account, const std::string& kind,
                          const std::string& trust = "trusted", const std::string& publicKey = "") {
        nlohmann::json body{{"userId", account.userId}, {"kind", kind}, {"trustStatus", trust}};
        if (!publicKey.empty()) body["publicKey"] = publicKey;
        auto r = httpRequest(port_, "POST", "/admin/devices", body.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        auto j = r.json();
        return {j["device"]["id"].get<std::string>(), j["token"].get<std::string>(),
                j["refreshToken"].get<std::string>()};
    }

    std::unique_ptr<DevBackend> backend_;
    std::uint16_t port_ = 0;
    std::vector<std::string> printed_;
};

}  // namespace zorv::devbackend::testing
