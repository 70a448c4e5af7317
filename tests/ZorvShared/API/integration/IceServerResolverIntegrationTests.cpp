// The ICE server list over the backend client against the dev backend: real TURN answers, a real
// "device_not_trusted" refusal for a device still waiting for trust, and scripted faults.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ZorvShared/API/IceServerResolver.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "http/DevBackendAdmin.hpp"
#include "http/RunTask.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv {
namespace {

using Specs = std::vector<IceServerSpec>;
using Json = nlohmann::json;

// Nothing in these tests may reach a public STUN server: every list starts with this entry.
const IceServerSpec kStun = IceServerSpec::stun("stun:127.0.0.1:3478");

http::ClientOptions interactive() {
    http::ClientOptions options;
    options.profile = http::SessionProfile::interactive();
    return options;
}

// The backend-client form against the dev backend.
class IceServerResolverBackendTest : public ::testing::Test {
protected:
    const std::vector<std::string> turnUrls{"turn:127.0.0.1:3478?transport=udp", "turn:127.0.0.1:3478?transport=tcp"};
    boost::asio::io_context io;
    std::unique_ptr<devbackend::DevBackend> backend;
    // Fails at once when the backend cannot be reached, instead of waiting for connectivity.
    std::shared_ptr<http::HttpClient> session = std::make_shared<http::HttpClient>(io.get_executor(), interactive());
    std::unique_ptr<ZorvAPIClient> client;

    void SetUp() override {
        devbackend::DevBackendOptions options;
        options.turnUrls = turnUrls;
        options.printLine = [](std::string_view) {};
        backend = std::make_unique<devbackend::DevBackend>(options);
        ASSERT_EQ(backend->start(), "");
        ZorvAPIClient::Options clientOptions;
        clientOptions.session = session;
        client = std::make_unique<ZorvAPIClient>(io.get_executor(), *http::Url::parse(backend->baseURL()), clientOptions);
    }

    Json admin(const std::string& method, const std::string& path, const Json& body) {
        return testing::devBackendAdmin(io, *session, backend->baseURL(), method, path, body);
    }

    // A device of a new account, signed in with its own device-bound token; returns its id.
    std::string deviceWithTrust(const std::string& trustStatus) {
        Json account = admin("POST", "/admin/accounts", {{"email", "ice@example.test"}});
        Json device = admin("POST", "/admin/devices",
                            {{"userId", account["user"]["id"]}, {"kind", "hostMac"}, {"trustStatus", trustStatus}});
        client->setToken(device.value("token", ""));
        return device["device"].value("id", "");
    }
};

TEST_F(IceServerResolverBackendTest, TrustedDeviceGetsTheRelay) {
    const std::string id = deviceWithTrust("trusted");
    auto list = testing::runTask(io, IceServerResolver::resolve(*client, id, kStun));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0], kStun);
    EXPECT_EQ((*list)[1].urls, turnUrls);
    EXPECT_NE((*list)[1].username.value_or("").find(id), std::string::npos);
    EXPECT_FALSE((*list)[1].credential.value_or("").empty());
}

TEST_F(IceServerResolverBackendTest, RefusalsAndFailuresGiveTheStunEntryAlone) {
    struct Row {
        const char* name;
        const char* trust;
        Json fault;  // null: the backend answers for itself
        bool needsVerification;
    };
    const Json path = "/v1/turn/credentials";
    const Row rows[] = {
        {"device waiting for trust", "pending", nullptr, true},
        {"other capitalisation", "trusted",
         {{"path", path}, {"status", 403}, {"body", R"({"error":"DEVICE_NOT_TRUSTED"})"}}, false},
        {"403 without a body", "trusted", {{"path", path}, {"status", 403}}, false},
        {"500 naming the code", "trusted", {{"path", path}, {"status", 500}, {"body", "device_not_trusted"}}, false},
        {"dropped connection", "trusted", {{"path", path}, {"drop", true}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = deviceWithTrust(row.trust);
        if (!row.fault.is_null()) admin("POST", "/admin/faults", row.fault);  // stays until deleted below
        EXPECT_EQ(testing::runTask(io, IceServerResolver::resolve(*client, id, kStun)), Specs{kStun});
        const IceResolution expected =
            row.needsVerification ? IceResolution{IceResolution::NeedsVerification{}} : IceResolution{Specs{kStun}};
        EXPECT_EQ(testing::runTask(io, IceServerResolver::resolveOutcome(*client, id, kStun)), expected);
        admin("DELETE", "/admin/faults", Json::object());
    }
}

}  // namespace
}  // namespace zorv
