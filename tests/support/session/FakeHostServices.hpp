#pragma once
// Fakes of what the host runtime needs around it: the account, the backend's device list, the
// snapshot uploader, sleep and wake, and the network path monitor. Each records what the runtime
// did to it; a test scripts its answers and can hold an operation open until it says so.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AsyncLatch.hpp"
#include "Platform/NetworkPathMonitor.hpp"
#include "Platform/PowerEvents.hpp"
#include "Zorv_Host/Session/SessionServices.hpp"

namespace zorv::testing {

inline Device makeTestDevice(std::string id, std::string name = "Device", bool revoked = false) {
    Device d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.trustStatus = DeviceTrustStatus::trusted;
    if (revoked) d.authRevokedAt = wire::Date{};
    return d;
}

inline User makeTestUser() {
    User u;
    u.id = "user-1";
    u.email = "ada@example.com";
    return u;
}

class FakeHostAccount final : public HostAccount {
public:
    explicit FakeHostAccount(Executor executor) : executor_(std::move(executor)) {}

    // -- script
    State current = State::idle();
    std::optional<std::string> storedToken;
    // What bootstrap() turns the state into (nothing: left as it is).
    std::optional<State> stateAfterBootstrap;
    std::optional<std::string> refreshedToken;    // refreshAccessTokenIfPossible(); also stored
    std::optional<std::string> ensuredToken;      // ensureFreshAccessToken(); also stored
    bool reestablishResult = false;
    // The state the attempt leaves, whatever its result (a device found still pending, for one).
    std::optional<State> stateAfterReestablish;
    // While set, ensureFreshAccessToken() and refreshAccessTokenIfPossible() wait for it to open.
    std::shared_ptr<AsyncLatch> holdEnsureFresh;
    std::shared_ptr<AsyncLatch> holdRefresh;

    void signIn(Device device, std::string token = "token-1") {
        current = State::signedIn(makeTestUser(), std::move(device));
        storedToken = std::move(token);
    }

    // -- what the runtime did
    int bootstraps = 0, verifies = 0, refreshes = 0, ensures = 0, reestablishes = 0, unrecoverableEnds = 0, signOuts = 0;

    // -- HostAccount
    const State& state() const override { return current; }
    std::optional<std::string> currentAccessToken() override { return storedToken; }
    Task<void> bootstrap() override {
        ++bootstraps;
        if (stateAfterBootstrap) current = *stateAfterBootstrap;
        co_return;
    }
    Task<std::optional<Device>> verifyDeviceRegistrationHealth() override {
        ++verifies;
        if (const auto* s = current.signedIn()) co_return s->device;
        co_return std::nullopt;
    }
    Task<std::optional<std::string>> refreshAccessTokenIfPossible() override {
        ++refreshes;
        if (auto hold = holdRefresh) co_await hold->wait();
        if (refreshedToken) storedToken = refreshedToken;
        co_return refreshedToken;
    }
    Task<std::optional<std::string>> ensureFreshAccessToken() override {
        ++ensures;
        if (auto hold = holdEnsureFresh) co_await hold->wait();
        if (ensuredToken) storedToken = ensuredToken;
        co_return storedToken;
    }
    Task<bool> reestablishHostDeviceTrust() override {
        ++reestablishes;
        if (stateAfterReestablish) current = *stateAfterReestablish;
        co_return reestablishResult;
    }
    Task<void> endSessionAfterUnrecoverableAuth() override {
        ++unrecoverableEnds;
        current = State::idle();
        storedToken.reset();
        co_return;
    }
    Task<void> signOut() override {
        ++signOuts;
        current = State::idle();
        storedToken.reset();
        co_return;
    }
    std::shared_ptr<ZorvAPIClient> apiClient() const override { return nullptr; }

private:
    Executor executor_;
};

class FakeHostBackend final : public HostBackend {
public:
    struct EndRecord {
        std::string sessionId, reporterDeviceId, reason;
        bool operator==(const EndRecord&) const = default;
    };
    std::optional<std::vector<Device>> devices;  // nothing: the call fails
    bool trustUpdateFails = false;
    std::optional<TurnCredentials> turn;         // nothing: the call fails
    // While set, turnCredentials() waits for it to open.
    std::shared_ptr<AsyncLatch> holdTurn;

    int listCalls = 0;
    std::vector<std::pair<std::string, DeviceTrustStatus>> trustUpdates;
    std::vector<std::string> turnRequests;
    std::vector<EndRecord> endRecords;
    std::vector<std::string> encoderFallbacks;

    Task<APIResult<std::vector<Device>>> listDevices() override {
        ++listCalls;
        if (!devices) co_return fail(ZorvAPIError::badStatus(503, std::string("down")));
        co_return APIResult<std::vector<Device>>(*devices);
    }
    Task<APIResult<void>> updateDeviceTrust(std::string deviceId, DeviceTrustStatus trustStatus) override {
        trustUpdates.emplace_back(deviceId, trustStatus);
        if (trustUpdateFails) co_return fail(ZorvAPIError::badStatus(500, std::string("trust refused")));
        if (devices)
            for (auto& d : *devices)
                if (d.id == deviceId) d.trustStatus = trustStatus;
        co_return APIResult<void>{};
    }
    Task<APIResult<TurnCredentials>> turnCredentials(std::string deviceId) override {
        turnRequests.push_back(deviceId);
        if (auto hold = holdTurn) co_await hold->wait();
        if (!turn) co_return fail(ZorvAPIError::badStatus(503, std::string("no relay")));
        co_return APIResult<TurnCredentials>(*turn);
    }
    Task<APIResult<void>> endSessionRecord(std::string sessionId, std::string reporterDeviceId, std::string reason) override {
        endRecords.push_back({sessionId, reporterDeviceId, reason});
        co_return APIResult<void>{};
    }
    Task<APIResult<void>> reportEncoderFallback(std::string sessionId, EncoderFallbackEvent) override {
        encoderFallbacks.push_back(sessionId);
        co_return APIResult<void>{};
    }

    // -- file transfers: one transfer "T1" (then "T2", ...) per create; puts fail while failPuts > 0.
    struct Create {
        std::string hostDeviceId;
        std::optional<std::string> clientDeviceId;
        std::string name, mime;
        std::int64_t size = 0;
    };
    struct Put {
        std::string transferId;
        std::int64_t start = 0, total = 0, bytes = 0;
        bool operator==(const Put&) const = default;
    };
    std::int64_t chunkSize = 65536;
    bool createFails = false;
    int failPuts = 0;
    // Called before every create and put is answered (a test may change the file meanwhile).
    std::function<void()> onCreate;
    std::function<void()> onPut;
    std::vector<Create> creates;
    std::vector<Put> puts;
    std::string uploaded;  // the bytes of the successful puts, in order

    Task<APIResult<ZorvAPIClient::FileTransferCreate>> createFileTransfer(std::string hostDeviceId,
                                                                          std::optional<std::string> clientDeviceId,
                                                                          std::string name, std::string mime,
                                                                          std::int64_t size) override {
        creates.push_back({hostDeviceId, clientDeviceId, name, mime, size});
        if (onCreate) onCreate();
        if (createFails) co_return fail(ZorvAPIError::badStatus(413, std::string("file_too_large")));
        co_return APIResult<ZorvAPIClient::FileTransferCreate>(
            ZorvAPIClient::FileTransferCreate{"T" + std::to_string(creates.size()), chunkSize});
    }
    Task<APIResult<std::int64_t>> putFileChunk(std::string transferId, std::string data, std::int64_t start,
                                               std::int64_t total) override {
        puts.push_back({transferId, start, total, static_cast<std::int64_t>(data.size())});
        if (onPut) onPut();
        if (failPuts > 0) {
            --failPuts;
            co_return fail(ZorvAPIError::badStatus(503, std::string("busy")));
        }
        uploaded += data;
        co_return APIResult<std::int64_t>(start + static_cast<std::int64_t>(data.size()));
    }
    std::vector<std::string> deletedTransfers;
    Task<APIResult<void>> deleteFileTransfer(std::string transferId) override {
        deletedTransfers.push_back(std::move(transferId));
        co_return APIResult<void>{};
    }

    // -- push fan-out
    std::vector<ZorvAPIClient::PushNotifyBody> pushes;
    bool pushFails = false;
    Task<APIResult<void>> pushNotify(ZorvAPIClient::PushNotifyBody body) override {
        pushes.push_back(std::move(body));
        if (pushFails) co_return fail(ZorvAPIError::badStatus(500, std::string("push down")));
        co_return APIResult<void>{};
    }
};

// The recovery checklist's desktop queries, scripted.
class FakeShellQueries final : public HostShellQueries {
public:
    std::vector<AudioInputDevice> devices;
    LaunchAtLoginSnapshot login{true, "Enabled", ""};
    bool microphone = true;
    std::vector<AudioInputDevice> audioInputDevices() override { return devices; }
    LaunchAtLoginSnapshot launchAtLogin() override { return login; }
    bool microphoneAuthorized() override { return microphone; }
};

class FakeSnapshotUploader final : public HostSnapshotUploader {
public:
    FakeSnapshotUploader(std::string id, SnapshotUploader::Callbacks cb) : deviceId(std::move(id)), callbacks(std::move(cb)) {}
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void setLastPixelBuffer(std::shared_ptr<const rtc::PixelBuffer> frame) override {
        std::lock_guard guard(frameLock);
        lastFrame = std::move(frame);
    }
    std::string deviceId;
    SnapshotUploader::Callbacks callbacks;
    int starts = 0, stops = 0;
    std::mutex frameLock;
    std::shared_ptr<const rtc::PixelBuffer> lastFrame;
};

class FakePowerEvents final : public PowerEvents {
public:
    Registration addObserver(Kind kind, Observer observer) override {
        ++registrations;
        observers_.emplace(next_, std::make_pair(kind, std::move(observer)));
        return next_++;
    }
    void removeObserver(Registration registration) override { observers_.erase(registration); }
    void announce(Kind kind) {
        auto copy = observers_;
        for (auto& [id, entry] : copy)
            if (entry.first == kind) entry.second();
    }
    std::size_t observerCount() const { return observers_.size(); }
    int registrations = 0;

private:
    std::map<Registration, std::pair<Kind, Observer>> observers_;
    Registration next_ = 1;
};

// The monitor's handler is called on the test's thread here; the runtime still hops to its
// executor, so the test runs the io_context after each update.
class FakeNetworkPathMonitor final : public NetworkPathMonitor {
public:
    struct Shared {
        NetworkPath path;
        UpdateHandler handler;
        int starts = 0, cancels = 0;
    };
    explicit FakeNetworkPathMonitor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    NetworkPath currentPath() override { return shared_->path; }
    void start(UpdateHandler onUpdate) override {
        ++shared_->starts;
        shared_->handler = std::move(onUpdate);
    }
    void cancel() override {
        ++shared_->cancels;
        shared_->handler = {};
    }

    static NetworkPath path(std::optional<NetworkInterfaceType> type, bool satisfied) {
        NetworkPath p;
        p.satisfied = satisfied;
        if (type) {
            p.availableInterfaces.push_back({"if0", *type});
            if (satisfied) p.usedInterfaceTypes.push_back(*type);
        }
        return p;
    }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace zorv::testing
