// The ICE server list: the pure mapping from TURN credentials and fetch failures, and the account
// controller's form over a stand-in controller and the real one's signature. The backend-client
// form against the dev backend: integration/IceServerResolverIntegrationTests.cpp.

#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ZorvShared/API/IceServerResolver.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "ZorvShared/Account/AuthController.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace {

using Specs = std::vector<IceServerSpec>;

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
static_assert(TurnCredentialSource<AuthController>);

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

}  // namespace
}  // namespace zorv
