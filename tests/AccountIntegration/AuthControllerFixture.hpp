#pragma once
// An account controller over a real dev backend on loopback, an in-memory keychain with fault
// injection and a virtual clock for its retry pauses and cooldowns. The test thread runs the
// controller's io_context; the dev backend serves from its own thread.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "Platform/InMemoryKeychain.hpp"
#include "Platform/Logger.hpp"
#include "ZorvShared/Account/AuthController.hpp"
#include "devbackend/Fixture.hpp"
#include "support/http/RunTask.hpp"

namespace zorv::testing {

using devbackend::testing::authorised;
using devbackend::testing::httpRequest;
using devbackend::testing::TestAccount;
using devbackend::testing::TestDevice;

class AuthControllerTest : public devbackend::testing::DevBackendTest {
protected:
    void SetUp() override {
        DevBackendTest::SetUp();
        Logger::setSinkForTesting([this](const LogRecord& r) {
            if (r.subsystem != "com.zorv.remote.auth" || r.category != "controller") return;
            std::lock_guard lock(logMutex_);
            logLines_.push_back(r.message);
        });
    }
    void TearDown() override {
        controllers_.clear();
        Logger::setSinkForTesting({});
    }

    std::shared_ptr<AuthController> makeController(DeviceKind kind = DeviceKind::hostMac) {
        if (!api_) {
            api_ = std::make_shared<ZorvAPIClient>(io.get_executor(), *http::Url::parse(backend_->baseURL()));
        }
        AuthControllerEnvironment env;
        env.keychain = keychain;
        // Each controller stands for a process of its own (a relaunch, or the client app beside
        // the host): in-process copies are not shared between them.
        env.shadow = std::make_shared<TokenShadow>();
        env.clock = clock;
        env.keychainGuardClock = guardClock;
        env.identityStore = identityStore;
        env.describeDevice = [](DeviceKind k) {
            DeviceDescriptor d;
            d.kind = k;
            d.name = "Test " + std::string(enumName(k));
            return d;
        };
        auto controller = std::make_shared<AuthController>(io.get_executor(), api_, kind, env);
        controllers_.push_back(controller);
        return controller;
    }

    template <class T>
    T run(Task<T> task) {
        auto r = runTask(io, std::move(task), std::chrono::seconds(30));
        if (!r) throw std::runtime_error("operation did not finish");
        return std::move(*r);
    }
    void run(Task<void> task) {
        auto wrapped = [](Task<void> t) -> Task<bool> {
            co_await std::move(t);
            co_return true;
        };
        (void)run(wrapped(std::move(task)));
    }

    // Runs tasks to their end, moving the virtual clock over every pause they make; returns the
    // pauses in order.
    std::vector<Duration> runWithPauses(std::vector<Task<void>> tasks) {
        std::size_t done = 0;
        const std::size_t count = tasks.size();
        for (auto& t : tasks) {
            boost::asio::co_spawn(io, std::move(t), [&done](std::exception_ptr e) {
                ++done;
                if (e) ADD_FAILURE() << "a task ended with an exception";
            });
        }
        std::vector<Duration> pauses;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        io.restart();
        while (done < count && std::chrono::steady_clock::now() < deadline) {
            if (io.poll() > 0) continue;
            if (auto next = clock->nextDeadline()) {
                const Duration pause = *next - clock->monotonic();
                pauses.push_back(pause);
                clock->advance(pause, io);
                continue;
            }
            io.run_one_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(done, count) << "tasks did not finish in time";
        return pauses;
    }

    // ---- the dev backend's admin interface
    void fault(const nlohmann::json& script) {
        auto r = httpRequest(port_, "POST", "/admin/faults", script.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }
    std::vector<std::string> requests() {  // "GET /v1/me 200"
        const auto log = httpRequest(port_, "GET", "/admin/requests").json();
        std::vector<std::string> lines;
        for (const auto& e : log["requests"])
            lines.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>() + " " +
                            std::to_string(e["status"].get<int>()));
        return lines;
    }
    void clearRequests() { (void)httpRequest(port_, "DELETE", "/admin/requests"); }
    std::size_t countRequests(const std::string& prefix) {
        std::size_t n = 0;
        for (const auto& line : requests()) n += line.rfind(prefix, 0) == 0;
        return n;
    }

    // ---- the keychain
    KeychainQuery item(const std::string& service) const { return KeychainQuery{service, "default", false, std::nullopt}; }
    std::optional<std::string> itemText(const std::string& service) const {
        auto data = keychain->itemData(item(service));
        if (!data) return std::nullopt;
        return data->copyString();
    }
    void putItem(const std::string& service, const std::string& text) { keychain->putItem(item(service), SecretBytes(text)); }
    static std::string access(DeviceKind k) { return AuthController::accessTokenStoreService(k); }
    static std::string refresh(DeviceKind k) { return AuthController::refreshTokenStoreService(k); }
    static std::string deviceIdItem(DeviceKind k) { return "com.zorv.remote.device-id." + std::string(enumName(k)); }

    // Signs in by e-mailed code through the controller.
    AuthController::EmailOTPVerifyOutcome signInByCode(AuthController& c, const std::string& email) {
        auto requested = run(c.requestEmailOTP(email));
        EXPECT_TRUE(requested.ok());
        if (!requested.ok()) return AuthController::EmailOTPVerifyOutcome::verifyFailed("request failed");
        return run(c.verifyEmailOTP(requested->requestId, "424242"));
    }

    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex_);
        return logLines_;
    }
    bool logged(const std::string& text) {
        for (const auto& l : logLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t countLogged(const std::string& text) {
        std::size_t n = 0;
        for (const auto& l : logLines()) n += l.find(text) != std::string::npos;
        return n;
    }

    boost::asio::io_context io;
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(WallTime(std::chrono::system_clock::now()));
    std::shared_ptr<Clock> guardClock = std::make_shared<SystemClock>();
    std::shared_ptr<DeviceIdentityStore> identityStore = std::make_shared<DeviceIdentityStore>(keychain, std::nullopt);
    std::shared_ptr<ZorvAPIClient> api_;
    std::vector<std::shared_ptr<AuthController>> controllers_;
    std::mutex logMutex_;
    std::vector<std::string> logLines_;
};

}  // namespace zorv::testing
