#pragma once
// What the host runtime (AppState) needs of the subsystems around it, as small interfaces, so that
// the runtime is wired to the real services in the program and to fakes in tests.
//
// - HostAccount: the account controller of the "hostMac" kind (AuthControllerHostAccount adapts
//   the real one).
// - HostBackend: the backend calls the runtime makes itself (ZorvAPIHostBackend adapts the real
//   client the account controller keeps supplied with its bearer token).
// - HostSnapshotUploader: the periodic snapshot upload (SnapshotUploaderAdapter).
// - AITunnelHostService: the AI tunnel host of one host runtime (implemented by the AI bridge).
// - HostShellQueries: the two queries of the application shell that the recovery checklist reads.
//
// Every interface is used on the host runtime's executor unless it says otherwise; the runtime
// keeps each object alive while it awaits one of its operations.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Executor.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "ZorvShared/Account/AuthController.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"
#include "Zorv_Host/Services/SnapshotUploader.hpp"

namespace zorv {

class HostAccount {
public:
    using State = AuthController::State;
    virtual ~HostAccount() = default;

    virtual const State& state() const = 0;
    // The stored access token; no network.
    virtual std::optional<std::string> currentAccessToken() = 0;
    // Restores the saved session; concurrent callers share one restore.
    virtual Task<void> bootstrap() = 0;
    virtual Task<std::optional<Device>> verifyDeviceRegistrationHealth() = 0;
    virtual Task<std::optional<std::string>> refreshAccessTokenIfPossible() = 0;
    virtual Task<std::optional<std::string>> ensureFreshAccessToken() = 0;
    virtual Task<bool> reestablishHostDeviceTrust() = 0;
    virtual Task<void> endSessionAfterUnrecoverableAuth() = 0;
    // Revokes this device's credentials on the backend, then forgets them here; the result is not
    // the runtime's business.
    virtual Task<void> signOut() = 0;
    // The backend client the controller keeps supplied with its token (handed to the uploader).
    virtual std::shared_ptr<ZorvAPIClient> apiClient() const = 0;
};

class AuthControllerHostAccount final : public HostAccount {
public:
    explicit AuthControllerHostAccount(std::shared_ptr<AuthController> controller) : controller_(std::move(controller)) {}
    const State& state() const override { return controller_->state(); }
    std::optional<std::string> currentAccessToken() override { return controller_->currentAccessToken(); }
    Task<void> bootstrap() override;
    Task<std::optional<Device>> verifyDeviceRegistrationHealth() override;
    Task<std::optional<std::string>> refreshAccessTokenIfPossible() override;
    Task<std::optional<std::string>> ensureFreshAccessToken() override;
    Task<bool> reestablishHostDeviceTrust() override;
    Task<void> endSessionAfterUnrecoverableAuth() override;
    Task<void> signOut() override;
    std::shared_ptr<ZorvAPIClient> apiClient() const override { return controller_->apiClient(); }
    const std::shared_ptr<AuthController>& controller() const { return controller_; }

private:
    std::shared_ptr<AuthController> controller_;
};

class HostBackend {
public:
    virtual ~HostBackend() = default;
    virtual Task<APIResult<std::vector<Device>>> listDevices() = 0;
    // The device's trust as the account's owner decided it; the returned device is not needed.
    virtual Task<APIResult<void>> updateDeviceTrust(std::string deviceId, DeviceTrustStatus trustStatus) = 0;
    // The relay credentials of the host's own device.
    virtual Task<APIResult<TurnCredentials>> turnCredentials(std::string deviceId) = 0;
    virtual Task<APIResult<void>> endSessionRecord(std::string sessionId, std::string reporterDeviceId, std::string reason) = 0;
    virtual Task<APIResult<void>> reportEncoderFallback(std::string sessionId, EncoderFallbackEvent event) = 0;
};

class ZorvAPIHostBackend final : public HostBackend {
public:
    explicit ZorvAPIHostBackend(std::shared_ptr<ZorvAPIClient> api) : api_(std::move(api)) {}
    Task<APIResult<std::vector<Device>>> listDevices() override;
    Task<APIResult<void>> updateDeviceTrust(std::string deviceId, DeviceTrustStatus trustStatus) override;
    Task<APIResult<TurnCredentials>> turnCredentials(std::string deviceId) override;
    Task<APIResult<void>> endSessionRecord(std::string sessionId, std::string reporterDeviceId, std::string reason) override;
    Task<APIResult<void>> reportEncoderFallback(std::string sessionId, EncoderFallbackEvent event) override;

private:
    std::shared_ptr<ZorvAPIClient> api_;
};

class HostSnapshotUploader {
public:
    virtual ~HostSnapshotUploader() = default;
    virtual void start() = 0;
    // Ends the timer for good; an upload under way finishes.
    virtual void stop() = 0;
};

// Makes the uploader of one device with the runtime's recovery callbacks.
using HostSnapshotUploaderFactory =
    std::function<std::shared_ptr<HostSnapshotUploader>(const std::string& deviceId, SnapshotUploader::Callbacks callbacks)>;

// The real uploader: every 15 s over the account's backend client.
HostSnapshotUploaderFactory makeSnapshotUploaderFactory(Executor executor, std::shared_ptr<Clock> clock,
                                                        std::shared_ptr<HostAccount> account,
                                                        SnapshotUploader::DisplayImageProvider displayImage);

class AITunnelHostService {
public:
    using SendControl = std::function<bool(const ControlMessage&)>;
    using SendChunk = std::function<bool(const std::string& requestId, std::int64_t seq, const std::string& bytes)>;
    virtual ~AITunnelHostService() = default;
    // Acts on the client-to-host AI cases; ignores every other message.
    virtual Task<void> handle(ControlMessage message) = 0;
    // The session's send paths; none detaches the tunnel from a session.
    virtual void setSendPaths(SendControl sendControl, SendChunk sendChunk) = 0;
    // Cancels every relayed request and socket and deletes staged attachments.
    virtual Task<void> shutdown() = 0;
};

class HostShellQueries {
public:
    struct AudioInputDevice {
        std::string id;
        std::string name;
    };
    struct LaunchAtLoginSnapshot {
        bool enabled = false;
        std::string label;
        std::string detail;
    };
    virtual ~HostShellQueries() = default;
    // Audio devices with input streams, sorted by name; empty when they cannot be listed.
    virtual std::vector<AudioInputDevice> audioInputDevices() = 0;
    virtual LaunchAtLoginSnapshot launchAtLogin() = 0;
};

}  // namespace zorv
