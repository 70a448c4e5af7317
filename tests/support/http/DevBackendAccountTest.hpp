#pragma once
// A dev backend on loopback with one account, and backend clients of that account's devices, each
// holding its device's own token. The HTTP client fails at once when the backend cannot be
// reached, instead of waiting for connectivity.

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "http/DevBackendAdmin.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv::testing {

class DevBackendAccountTest : public ::testing::Test {
protected:
    struct MadeDevice {
        std::string id;
        std::string token;
    };

    boost::asio::io_context io;
    std::unique_ptr<devbackend::DevBackend> backend;
    std::shared_ptr<http::HttpClient> session = [this] {
        http::ClientOptions options;
        options.profile = http::SessionProfile::interactive();
        return std::make_shared<http::HttpClient>(io.get_executor(), options);
    }();
    std::string userId;

    // Starts the backend and makes the account; call from SetUp.
    void startBackendWithAccount(const std::string& email) {
        devbackend::DevBackendOptions options;
        options.printLine = [](std::string_view) {};
        backend = std::make_unique<devbackend::DevBackend>(options);
        ASSERT_EQ(backend->start(), "");
        userId = admin("/admin/accounts", {{"email", email}})["user"].value("id", "");
    }

    nlohmann::json admin(const std::string& path, const nlohmann::json& body) {
        return devBackendAdmin(io, *session, backend->baseURL(), "POST", path, body);
    }

    // A device of the account; `fields` gives its kind, name, trust status...
    MadeDevice makeDevice(nlohmann::json fields) {
        fields["userId"] = userId;
        nlohmann::json made = admin("/admin/devices", fields);
        return {made["device"].value("id", ""), made.value("token", "")};
    }

    std::shared_ptr<ZorvAPIClient> clientFor(const MadeDevice& device) {
        ZorvAPIClient::Options options;
        options.session = session;
        auto client = std::make_shared<ZorvAPIClient>(io.get_executor(), *http::Url::parse(backend->baseURL()), options);
        client->setToken(device.token);
        return client;
    }
};

}  // namespace zorv::testing
