// The host program losing its device trust while the client app's token is in the keyring, end to
// end: ZorvHost --headless against the dev backend (in-process), its sign-in in a private GNOME
// Keyring, a still of a private Xvfb as its snapshot. No browser: the account's other device is the
// "client app" the test plays through the backend's REST API.
// - A host whose device the account sets back to pending tries the client app's credentials once,
//   shows that it waits for trust, asks the backend only a handful of times a minute meanwhile,
//   and comes back by itself once the device is trusted again.
// - A host stopped (SIGTERM) in the middle of that attempt keeps its own sign-in: restarted after
//   the device is trusted again it comes back online without a new sign-in.
// - A host signed out by the account (its device revoked) signs in again with a new code, on the
//   device it had; started again with that sign-in stored, it never says it is signed out.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <thread>

#include "Platform/Keychain.hpp"
#include "devbackend/TestClient.hpp"
#include "support/e2e/HostEndToEnd.hpp"

namespace zorv::testing {
namespace {

using namespace e2e;
using devbackend::testing::authorised;
using devbackend::testing::httpRequest;

constexpr const char* kCode = "246810";

// An item as the program keeps it (no access group: the file-based keychain's item).
KeychainQuery tokenItem(const std::string& service) { return KeychainQuery{service, "default", false, std::nullopt}; }

class HostTrustEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;
        keychain_ = makeSecretServiceKeychain();
        // The tests share one keyring: each starts from a machine where nobody ever signed in.
        for (const char* service :
             {"com.zorv.remote.auth.hostMac", "com.zorv.remote.refresh.hostMac", "com.zorv.remote.device-id.hostMac",
              "com.zorv.remote.auth.clientMac", "com.zorv.remote.refresh.clientMac"})
            (void)keychain_->remove(tokenItem(service));
        ASSERT_EQ(backend_.start(), "");
        port_ = backend_.port();
    }

    // Signs a host in by e-mailed code; its device id.
    std::string startSignedInHost(const std::string& email) {
        host_.emplace(ZORV_HOST_PROGRAM, backend_.baseURL(), home_.path, email,
                      std::vector<std::string>{"--no-recording"}, true);
        std::string failure;
        const auto id = signInHost(*host_, kCode, failure);
        EXPECT_TRUE(id) << failure;
        return id.value_or("");
    }

    // The client app of the same machine, signed in to the account: its tokens in the keyring under
    // the client's kind.
    void installClientApp(const std::string& email) {
        const auto account = httpRequest(port_, "POST", "/admin/accounts", nlohmann::json{{"email", email}}.dump()).json();
        ASSERT_TRUE(account.contains("token")) << account.dump();
        clientToken_ = account["token"].get<std::string>();
        ASSERT_EQ(keychain_->add(tokenItem("com.zorv.remote.auth.clientMac"), SecretBytes(clientToken_),
                                 KeychainAccessibility::afterFirstUnlock),
                  KeychainStatus::success);
        ASSERT_EQ(keychain_->add(tokenItem("com.zorv.remote.refresh.clientMac"),
                                 SecretBytes(account["refreshToken"].get<std::string>()),
                                 KeychainAccessibility::afterFirstUnlock),
                  KeychainStatus::success);
    }

    // The account's trust decision on the host, made on the client app.
    void setHostTrust(const std::string& hostId, const std::string& trust) {
        const auto r = authorised(port_, clientToken_, "PATCH", "/v1/devices/" + hostId + "/trust",
                                  nlohmann::json{{"trustStatus", trust}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }

    std::vector<std::string> requests() {  // "POST /v1/snapshot 403"
        std::vector<std::string> lines;
        const auto log = httpRequest(port_, "GET", "/admin/requests").json();
        for (const auto& e : log["requests"])
            lines.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>() + " " +
                            std::to_string(e["status"].get<int>()));
        return lines;
    }
    void clearRequests() { (void)httpRequest(port_, "DELETE", "/admin/requests"); }
    static std::string joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& l : lines) text += "\n  " + l;
        return text;
    }
    // Waits until the backend took a snapshot of the host (the host is back at work).
    bool snapshotAccepted(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const auto lines = requests();
            if (std::find(lines.begin(), lines.end(), "POST /v1/snapshot 200") != lines.end()) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));  // polling a real process
        }
    }
    bool hostItemStored(const std::string& service) { return keychain_->copy(tokenItem(service)).data.has_value(); }

    void TearDown() override {
        if (host_ && HasFailure()) std::cerr << "host:" << host_->transcript() << "\n";
    }

    devbackend::DevBackend backend_{quietDevBackendOptions(kCode)};
    std::uint16_t port_ = 0;
    ScratchDir home_;
    std::shared_ptr<Keychain> keychain_;
    std::string clientToken_;
    std::optional<HostProcess> host_;
};

TEST_F(HostTrustEndToEndTest, APendingHostTriesOnceWaitsQuietlyAndComesBackWhenTrusted) {
    const std::string hostId = startSignedInHost("ada@example.com");
    ASSERT_FALSE(hostId.empty());
    installClientApp("ada@example.com");

    host_->mark();
    setHostTrust(hostId, "pending");
    ASSERT_TRUE(host_->waitForLine("device_not_trusted — re-establishing host trust", std::chrono::seconds(30)));
    // The one attempt with the client app's credentials finds the device still pending: the host
    // says it waits for trust.
    EXPECT_TRUE(host_->waitForLine("is waiting for trust", std::chrono::seconds(10)));

    // Half a minute of a pending host: a handful of backend calls, no churn of tokens or sockets.
    clearRequests();
    std::this_thread::sleep_for(std::chrono::seconds(30));  // the figure is a rate over real time
    const auto calls = requests();
    std::cout << "backend calls in 30 s of a pending host: " << calls.size() << joined(calls) << "\n";
    EXPECT_LE(calls.size(), 6u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.find("/tokens"), std::string::npos) << call;
        EXPECT_EQ(call.find("/v1/signal"), std::string::npos) << call;
    }

    // Trusted again: the host notices by itself and goes back to work.
    host_->mark();
    clearRequests();
    setHostTrust(hostId, "trusted");
    EXPECT_TRUE(snapshotAccepted(std::chrono::seconds(60))) << "no snapshot after the trust came back" << joined(requests());
    EXPECT_TRUE(host_->waitForLine("status Ready", std::chrono::seconds(20)));
    EXPECT_EQ(host_->terminate(), std::optional<int>(0));
}

TEST_F(HostTrustEndToEndTest, AHostStoppedMidRecoveryComesBackWithoutANewSignIn) {
    const std::string email = "grace@example.com";
    const std::string hostId = startSignedInHost(email);
    ASSERT_FALSE(hostId.empty());
    installClientApp(email);

    // The attempt's device registration hangs long enough for the stop to land in the middle.
    ASSERT_EQ(httpRequest(port_, "POST", "/admin/faults",
                          nlohmann::json{{"path", "/v1/devices"}, {"method", "POST"}, {"delayMs", 8000}, {"count", 1}}.dump())
                  .status,
              200);
    host_->mark();
    setHostTrust(hostId, "pending");
    ASSERT_TRUE(host_->waitForLine("device_not_trusted — re-establishing host trust", std::chrono::seconds(30)));
    ASSERT_TRUE(host_->waitForLine("ensureDevice POST /v1/devices", std::chrono::seconds(10)));
    EXPECT_EQ(host_->terminate(), std::optional<int>(0));
    EXPECT_TRUE(hostItemStored("com.zorv.remote.auth.hostMac")) << "the stop left the host without its access token";
    EXPECT_TRUE(hostItemStored("com.zorv.remote.refresh.hostMac")) << "the stop left the host without its refresh token";

    setHostTrust(hostId, "trusted");
    clearRequests();
    host_.emplace(ZORV_HOST_PROGRAM, backend_.baseURL(), home_.path, email, std::vector<std::string>{"--no-recording"},
                  true);
    const auto signedIn = host_->waitForLine("zorv-host: sign", std::chrono::seconds(30));
    ASSERT_TRUE(signedIn);
    ASSERT_NE(signedIn->find("signed in as " + email), std::string::npos) << "the restarted host asked for a new sign-in";
    const auto device = host_->waitForLine("zorv-host: device ", std::chrono::seconds(20));
    ASSERT_TRUE(device);
    EXPECT_NE(device->find(hostId), std::string::npos) << *device;
    EXPECT_TRUE(host_->waitForLine("status Ready", std::chrono::seconds(30)));
    EXPECT_TRUE(snapshotAccepted(std::chrono::seconds(20))) << joined(requests());
    EXPECT_EQ(host_->terminate(), std::optional<int>(0));
}

TEST_F(HostTrustEndToEndTest, ASignedOutHostSignsInAgainOnItsDevice) {
    const std::string email = "lin@example.com";
    const std::string hostId = startSignedInHost(email);
    ASSERT_FALSE(hostId.empty());
    // The account signs the host out from another of its sessions (no client app on this machine
    // to sign it back in): the backend revokes it and tells it.
    const auto account =
        httpRequest(port_, "POST", "/admin/accounts", nlohmann::json{{"email", email}}.dump()).json();
    ASSERT_TRUE(account.contains("token")) << account.dump();
    host_->mark();
    const auto revoked =
        authorised(port_, account["token"].get<std::string>(), "POST", "/v1/devices/" + hostId + "/revoke");
    ASSERT_EQ(revoked.status, 200) << revoked.body;
    // (Signed out, or signed out locally: the revoked device cannot confirm its own sign-out.)
    ASSERT_TRUE(host_->waitForLine("Signed out", std::chrono::seconds(30)));
    EXPECT_EQ(host_->terminate(), std::optional<int>(0));

    // A new code signs it in again, as the device it was.
    host_.emplace(ZORV_HOST_PROGRAM, backend_.baseURL(), home_.path, email,
                  std::vector<std::string>{"--no-recording"}, true);
    ASSERT_TRUE(host_->waitForLine("sign-in code sent", std::chrono::seconds(30))) << host_->transcript();
    host_->mark();
    ASSERT_TRUE(host_->writeLine(kCode));
    const auto outcome = host_->waitForLine("zorv-host: sign", std::chrono::seconds(30));
    ASSERT_TRUE(outcome);
    ASSERT_NE(outcome->find("signed in as " + email), std::string::npos) << *outcome;
    const auto device = host_->waitForLine("zorv-host: device ", std::chrono::seconds(20));
    ASSERT_TRUE(device);
    EXPECT_NE(device->find(hostId), std::string::npos) << *device;
    EXPECT_TRUE(host_->waitForLine("status Ready", std::chrono::seconds(30)));
    EXPECT_EQ(host_->terminate(), std::optional<int>(0));

    // Started with that sign-in stored, it goes from starting to ready, never through signed out.
    host_.emplace(ZORV_HOST_PROGRAM, backend_.baseURL(), home_.path, email,
                  std::vector<std::string>{"--no-recording"}, true);
    ASSERT_TRUE(host_->waitForLine("status Ready", std::chrono::seconds(30))) << host_->transcript();
    EXPECT_EQ(host_->transcript().find("status Signed out"), std::string::npos) << host_->transcript();
    EXPECT_EQ(host_->terminate(), std::optional<int>(0));
}

}  // namespace
}  // namespace zorv::testing
