// The ICE server list: the pure mapping from TURN credentials and fetch failures, the account
// controller's form over a stand-in controller, and the backend-client form against the dev backend
// (real TURN answers, a real "device_not_trusted" refusal for a device still waiting for trust, and
// scripted faults).

#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ZorvShared/API/IceServerResolver.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "http/RunTask.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv {
namespace {

using Specs = std::vector<IceServerSpec>;
using Json = nlohmann::json;

// Nothing in these tests may reach a public STUN server: every list starts with this entry.
const IceServerSpec kStun = IceServerSpec::stun("stun:127.0.0.1:3478");

TurnCredentials credentials(std::vector<std::string> urls) {
    return TurnCredentials{std::move(urls), "1700000000:D1", "secret", std::chrono::system_clock::now()};
}

// Stands in for the account controller: answers every TURN request with one scripted result.
struct StubController {
    std::optional<APIResult<TurnCredentials>> answer;
    std::vector<std::string> askedFor;

    Task<APIResult<TurnCredentials>> turnCredentials(std::string deviceId) {
        askedFor.push_back(deviceId);
        co_return *answer;
    }
};
static_assert(TurnCredentialSource<StubController>);
static_assert(TurnCredentialSource<ZorvAPIClient>);

TEST(IceServerResolver, PublicStunEntryIsOneStunURLOnPort19302) {
    const IceServerSpec& stun = IceServerSpec::publicStun();
    ASSERT_EQ(stun.urls.size(), 1u);
    EXPECT_EQ(stun.urls[0].rfind("stun:", 0), 0u);
    EXPECT_EQ(stun.urls[0].substr(stun.urls[0].size() - 6), ":19302");
    EXPECT_EQ(stun.username, std::nullopt);
    EXPECT_EQ(stun.credential, std::nullopt);
}

TEST(IceServerResolver, RecognisesOnlyA403NamingDeviceNotTrusted) {
    const std::pair<ZorvAPIError, bool> rows[] = {
        {ZorvAPIError::badStatus(403, R"({"error":"device_not_trusted"})"), true},
        {ZorvAPIError::badStatus(403, "device_not_trusted"), true},
        {ZorvAPIError::badStatus(403, "Device_Not_Trusted"), false},
        {ZorvAPIError::badStatus(403, R"({"error":"forbidden"})"), false},
        {ZorvAPIError::badStatus(403, ""), false},
        {ZorvAPIError::badStatus(403, std::nullopt), false},
        {ZorvAPIError::badStatus(500, "device_not_trusted"), false},
        {ZorvAPIError::unauthorised(), false},
        {ZorvAPIError::transport(http::Error{http::ErrorKind::cannotConnect, "refused"}), false},
        {ZorvAPIError::decoding(wire::DecodeError{}), false},
    };
    for (const auto& [error, expected] : rows) {
        SCOPED_TRACE(::testing::PrintToString(error));
        EXPECT_EQ(IceServerResolver::isDeviceNotTrusted(error), expected);
    }
}

TEST(IceServerResolver, OutcomeAndListFormsOverAController) {
    const IceServerSpec turn{{"turn:t1.test:3478?transport=udp", "turns:t2.test:5349"}, "1700000000:D1", "secret"};
    struct Row {
        const char* name;
        APIResult<TurnCredentials> answer;
        IceResolution outcome;
    };
    const IceResolution stunOnly{Specs{kStun}};
    const Row rows[] = {
        {"two TURN URLs", credentials(turn.urls), IceResolution{Specs{kStun, turn}}},
        {"no TURN URL", credentials({}), stunOnly},
        {"untrusted device", fail(ZorvAPIError::badStatus(403, R"({"error":"device_not_trusted"})")),
         IceResolution{IceResolution::NeedsVerification{}}},
        {"other 403", fail(ZorvAPIError::badStatus(403, std::nullopt)), stunOnly},
        {"unauthorised", fail(ZorvAPIError::unauthorised()), stunOnly},
        {"no network", fail(ZorvAPIError::transport(http::Error{http::ErrorKind::cannotConnect, "refused"})), stunOnly},
    };
    boost::asio::io_context io;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StubController controller{row.answer, {}};
        EXPECT_EQ(testing::runTask(io, IceServerResolver::resolveOutcome(controller, "D1", kStun)), row.outcome);
        // The list forms never hand back the verification demand: it becomes the STUN entry alone.
        const Specs expectedList = row.outcome.needsVerification() ? Specs{kStun} : *row.outcome.servers();
        EXPECT_EQ(testing::runTask(io, IceServerResolver::resolve(controller, "D1", kStun)), expectedList);
        EXPECT_EQ(testing::runTask(io, IceServerResolver::resolve(
                                           [&](std::string id) { return controller.turnCredentials(std::move(id)); },
                                           "D1", kStun)),
                  expectedList);
        EXPECT_EQ(controller.askedFor, (std::vector<std::string>{"D1", "D1", "D1"}));
    }
}

TEST(IceServerResolver, AFetchThatThrowsGivesTheStunEntry) {
    boost::asio::io_context io;
    auto throwing = [](std::string) -> Task<APIResult<TurnCredentials>> {
        throw std::runtime_error("broken fetch");
        co_return fail(ZorvAPIError::unauthorised());
    };
    EXPECT_EQ(testing::runTask(io, IceServerResolver::resolveOutcome(throwing, "D1", kStun)),
              IceResolution{Specs{kStun}});
    EXPECT_EQ(testing::runTask(io, IceServerResolver::resolve(IceServerResolver::FetchTurnCredentials{}, "D1", kStun)),
              Specs{kStun});
}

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
        http::Request request;
        request.method = method;
        request.url = *http::Url::parse(backend->baseURL() + path);
        request.headers = {{"Content-Type", "application/json"}};
        request.body = body.dump();
        auto response = testing::runTask(io, session->send(request));
        if (!response || !response->ok() || (*response)->status != 200) {
            ADD_FAILURE() << "admin " << path << " failed";
            return Json::object();
        }
        return Json::parse((*response)->body);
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
