// The product's API client against the dev backend: both ends as shipped, over loopback HTTP. Each
// test walks one real flow (sign-in by code, device binding and refresh, trust and revocation, TURN,
// a ranged file transfer) and checks what the client decodes and what the backend enforces.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "devbackend/TestClient.hpp"
#include "support/http/RunTask.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv {
namespace {

using devbackend::testing::jwtPayload;

constexpr const char* kCode = "424242";
constexpr const char* kTurnUrl = "turn:127.0.0.1:3478?transport=udp";

struct Session {
    AuthResponse auth;
    Device device;
    ZorvAPIClient::DeviceSessionTokens tokens;  // bound to `device`
};

class ApiClientIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        devbackend::DevBackendOptions options;
        options.otpCode = kCode;
        options.turnUrls = {kTurnUrl};
        options.printLine = [](std::string_view) {};
        backend_ = std::make_unique<devbackend::DevBackend>(options);
        ASSERT_EQ(backend_->start(), "");
    }

    // A client of its own: the token it holds is per device, as in the product.
    std::unique_ptr<ZorvAPIClient> makeClient() {
        auto url = http::Url::parse(backend_->baseURL());
        if (!url) throw std::runtime_error("bad base URL " + backend_->baseURL());
        return std::make_unique<ZorvAPIClient>(io_.get_executor(), *url);
    }

    template <class T>
    T run(Task<T> task) {
        auto r = testing::runTask(io_, std::move(task));
        if (!r) throw std::runtime_error("operation did not finish");
        return std::move(*r);
    }

    AuthResponse signIn(ZorvAPIClient& client, const std::string& email) {
        auto requested = run(client.requestEmailOTP(email));
        if (!requested) throw std::runtime_error("code request failed");
        auto auth = run(client.verifyEmailOTP(requested->requestId, kCode));
        if (!auth) throw std::runtime_error("code verification failed");
        return *auth;
    }

    static DeviceRegistration registration(DeviceKind kind, const std::string& name) {
        DeviceRegistration r;
        r.kind = kind;
        r.name = name;
        r.publicKey = base64Encode(randomBytes(32));
        return r;
    }

    // The account controller's order: register, bind the refresh token, take device-bound tokens,
    // and use them from then on.
    Session signInAsDevice(ZorvAPIClient& client, const std::string& email, DeviceKind kind,
                           const std::string& name) {
        Session s;
        s.auth = signIn(client, email);
        client.setToken(s.auth.token);
        auto device = run(client.registerDevice(registration(kind, name)));
        if (!device) throw std::runtime_error("registration failed");
        s.device = *device;
        auto bound = run(client.registerDeviceTokenBinding(s.device.id, s.auth.refreshToken));
        if (!bound || !bound->ok) throw std::runtime_error("binding failed");
        auto tokens = run(client.issueDeviceSessionTokens(s.device.id));
        if (!tokens) throw std::runtime_error("device tokens failed");
        s.tokens = *tokens;
        client.setToken(s.tokens.token);
        return s;
    }

    boost::asio::io_context io_;
    std::unique_ptr<devbackend::DevBackend> backend_;
};

TEST_F(ApiClientIntegrationTest, SignInByCodeBindsTheDeviceAndRotatesRefreshTokens) {
    auto client = makeClient();
    auto requested = run(client->requestEmailOTP("Ada@Example.com"));
    ASSERT_TRUE(requested) << requested.error();
    EXPECT_GT(requested->expiresAt, std::chrono::system_clock::now());
    EXPECT_TRUE(requested->remainingRequests.has_value());

    auto wrong = run(client->verifyEmailOTP(requested->requestId, "000000"));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().isBadStatus(400) && wrong.error().bodyContains("invalid_code"))
        << wrong.error();
    auto auth = run(client->verifyEmailOTP(requested->requestId, kCode));
    ASSERT_TRUE(auth) << auth.error();
    EXPECT_EQ(auth->user.email, "ada@example.com");
    EXPECT_FALSE(jwtPayload(auth->token).contains("deviceId"));
    // A code is good once.
    auto again = run(client->verifyEmailOTP(requested->requestId, kCode));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().isBadStatus(400)) << again.error();

    auto anonymous = run(client->me());
    ASSERT_FALSE(anonymous);
    EXPECT_EQ(anonymous.error().kind, ZorvAPIError::Kind::unauthorised);
    client->setToken(auth->token);
    auto me = run(client->me());
    ASSERT_TRUE(me) << me.error();
    EXPECT_EQ(me->id, auth->user.id);

    auto device = run(client->registerDevice(registration(DeviceKind::hostMac, "Studio")));
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ(device->userId, auth->user.id);
    EXPECT_EQ(device->trustStatus, DeviceTrustStatus::trusted);  // an account's first device
    auto bound = run(client->registerDeviceTokenBinding(device->id, auth->refreshToken));
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_TRUE(bound->ok);
    auto tokens = run(client->issueDeviceSessionTokens(device->id));
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(jwtPayload(tokens->token)["deviceId"], device->id);
    EXPECT_EQ(jwtPayload(tokens->token)["sub"], auth->user.id);

    // Refresh rotates: the new pair stays bound to the device, the spent refresh token is refused.
    client->setToken(tokens->token);
    auto refreshed = run(client->refresh(tokens->refreshToken));
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_NE(refreshed->refreshToken, tokens->refreshToken);
    EXPECT_EQ(jwtPayload(refreshed->token)["deviceId"], device->id);
    auto spent = run(client->refresh(tokens->refreshToken));
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().kind, ZorvAPIError::Kind::unauthorised);
    // The account-level refresh token was bound to the device too, and still works once.
    auto bindingRefresh = run(client->refresh(auth->refreshToken));
    ASSERT_TRUE(bindingRefresh) << bindingRefresh.error();
    EXPECT_EQ(jwtPayload(bindingRefresh->token)["deviceId"], device->id);

    client->setToken(refreshed->token);
    auto list = run(client->listDevices());
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().id, device->id);
    EXPECT_EQ(list->front().kind, DeviceKind::hostMac);
    EXPECT_EQ(list->front().name, "Studio");
}

TEST_F(ApiClientIntegrationTest, TrustGatesTurnCredentialsAndRevocationEndsTheDevice) {
    auto hostClient = makeClient();
    auto viewerClient = makeClient();
    Session host = signInAsDevice(*hostClient, "grace@example.com", DeviceKind::hostMac, "Office");
    Session viewer = signInAsDevice(*viewerClient, "grace@example.com", DeviceKind::clientIOS, "Phone");
    EXPECT_EQ(viewer.device.trustStatus, DeviceTrustStatus::pending);

    auto refused = run(viewerClient->turnCredentials(viewer.device.id));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().isBadStatus(403) && refused.error().bodyContains("device_not_trusted"))
        << refused.error();
    // A pending device may not trust itself, nor anyone else.
    auto selfTrust =
        run(viewerClient->updateDeviceTrust(viewer.device.id, DeviceTrustStatus::trusted, std::nullopt));
    ASSERT_FALSE(selfTrust);
    EXPECT_TRUE(selfTrust.error().isBadStatus(403)) << selfTrust.error();

    auto trusted =
        run(hostClient->updateDeviceTrust(viewer.device.id, DeviceTrustStatus::trusted, std::nullopt));
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(trusted->trustStatus, DeviceTrustStatus::trusted);
    EXPECT_TRUE(trusted->trustedAt.has_value());
    EXPECT_EQ(trusted->name, "Phone");

    auto turn = run(viewerClient->turnCredentials(viewer.device.id));
    ASSERT_TRUE(turn) << turn.error();
    EXPECT_EQ(turn->urls, std::vector<std::string>{kTurnUrl});
    EXPECT_NE(turn->username.find(":" + viewer.device.id), std::string::npos) << turn->username;
    EXPECT_FALSE(turn->credential.empty());
    EXPECT_GT(turn->expiresAt, std::chrono::system_clock::now());

    auto revoked = run(hostClient->revokeDevice(viewer.device.id));
    ASSERT_TRUE(revoked) << revoked.error();
    EXPECT_TRUE(revoked->ok);
    EXPECT_GE(revoked->revokedTokens, 1);

    // The revoked device's tokens, access and refresh, now meet the revocation answer.
    auto afterList = run(viewerClient->listDevices());
    ASSERT_FALSE(afterList);
    EXPECT_TRUE(afterList.error().isBadStatus(403) && afterList.error().bodyContains("device_auth_revoked"))
        << afterList.error();
    auto afterRefresh = run(viewerClient->refresh(viewer.tokens.refreshToken));
    ASSERT_FALSE(afterRefresh);
    EXPECT_TRUE(afterRefresh.error().kind == ZorvAPIError::Kind::unauthorised ||
                afterRefresh.error().bodyContains("device_auth_revoked"))
        << afterRefresh.error();

    auto list = run(hostClient->listDevices());
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    for (const auto& device : *list)
        EXPECT_EQ(device.isAuthRevoked(), device.id == viewer.device.id) << device.name;
}

TEST_F(ApiClientIntegrationTest, RangedFileTransferRoundTripsAFileLargerThanOneDownloadRange) {
    auto hostClient = makeClient();
    auto viewerClient = makeClient();
    Session host = signInAsDevice(*hostClient, "linus@example.com", DeviceKind::hostMac, "Tower");
    Session viewer = signInAsDevice(*viewerClient, "linus@example.com", DeviceKind::clientMac, "Laptop");
    // Only trusted devices take part in relayed transfers: the host trusts the viewer first.
    auto trusted =
        run(hostClient->updateDeviceTrust(viewer.device.id, DeviceTrustStatus::trusted, std::nullopt));
    ASSERT_TRUE(trusted) << trusted.error();

    // Two download ranges: one whole range and a 1,000-byte tail.
    const std::int64_t size = ZorvAPIClient::downloadRangeBytes + 1000;
    std::string file = randomBytes(static_cast<std::size_t>(size));
    const std::string digest = base64Encode(sha256Bytes(file));

    auto created = run(hostClient->createFileTransfer(host.device.id, viewer.device.id, "notes.bin",
                                                      "application/octet-stream", size, digest));
    ASSERT_TRUE(created) << created.error();
    EXPECT_GT(created->chunkSize, 0);

    // A range that skips ahead is refused; the upload then proceeds in order.
    auto skipped = run(hostClient->putFileChunk(created->transferId, file.substr(1000, 10), 1000, size));
    ASSERT_FALSE(skipped);
    EXPECT_TRUE(skipped.error().isBadStatus(409)) << skipped.error();
    const std::int64_t chunk = std::max<std::int64_t>(created->chunkSize, 65536);
    std::int64_t offset = 0;
    while (offset < size) {
        const auto length = std::min(chunk, size - offset);
        auto next = run(hostClient->putFileChunk(
            created->transferId,
            file.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)), offset, size));
        ASSERT_TRUE(next) << next.error();
        ASSERT_EQ(*next, offset + length);
        offset = *next;
    }

    char pattern[] = "/tmp/zorv-transfer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir(pattern);
    const auto destination = dir / "notes.bin";
    auto downloaded = run(viewerClient->downloadFileTransfer(created->transferId, size, digest, destination));
    ASSERT_TRUE(downloaded) << downloaded.error();
    std::ifstream in(destination, std::ios::binary);
    std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received.size(), file.size());
    EXPECT_TRUE(received == file);

    // The wrong digest keeps the bytes but fails the download.
    auto mismatch = run(viewerClient->downloadFileTransfer(created->transferId, size,
                                                           base64Encode(std::string(32, '\0')), destination));
    ASSERT_FALSE(mismatch);
    EXPECT_TRUE(mismatch.error().isBadStatus(-3)) << mismatch.error();
    EXPECT_EQ(std::filesystem::file_size(destination), static_cast<std::uintmax_t>(size));

    // Another account sees no such transfer.
    auto strangerClient = makeClient();
    signInAsDevice(*strangerClient, "stranger@example.com", DeviceKind::clientMac, "Other");
    auto foreign = run(strangerClient->putFileChunk(created->transferId, "x", 0, size));
    ASSERT_FALSE(foreign);
    EXPECT_TRUE(foreign.error().isBadStatus(404)) << foreign.error();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zorv
