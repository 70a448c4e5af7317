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
// - HostShellQueries: what the recovery checklist asks of the desktop besides the session
//   permissions: the audio input devices, the login item and the microphone grant
//   (makeDesktopHostShellQueries in the shell adapts the autostart entry and the sound server).
//
// Every interface is used on the host runtime's executor unless it says otherwise; the runtime
// keeps each object alive while it awaits one of its operations.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
    // A host-to-client file transfer of `size` bytes; its id and the backend's chunk size.
    virtual Task<APIResult<ZorvAPIClient::FileTransferCreate>> createFileTransfer(std::string hostDeviceId,
                                                                                  std::optional<std::string> clientDeviceId,
                                                                                  std::string name, std::string mime,
                                                                                  std::int64_t size) = 0;
    // Bytes [start, start + data.size()) of the transfer's `total`; the next offset.
    virtual Task<APIResult<std::int64_t>> putFileChunk(std::string transferId, std::string data, std::int64_t start,
                                                       std::int64_t total) = 0;
    // Gives up a transfer whose upload failed, so that it no longer counts against the account.
    virtual Task<APIResult<void>> deleteFileTransfer(std::string transferId) = 0;
    // One of the host's notifications, for the backend to push to the host's subscribers.
    virtual Task<APIResult<void>> pushNotify(ZorvAPIClient::PushNotifyBody body) = 0;
};

class ZorvAPIHostBackend final : public HostBackend {
public:
    explicit ZorvAPIHostBackend(std::shared_ptr<ZorvAPIClient> api) : api_(std::move(api)) {}
    Task<APIResult<std::vector<Device>>> listDevices() override;
    Task<APIResult<void>> updateDeviceTrust(std::string deviceId, DeviceTrustStatus trustStatus) override;
    Task<APIResult<TurnCredentials>> turnCredentials(std::string deviceId) override;
    Task<APIResult<void>> endSessionRecord(std::string sessionId, std::string reporterDeviceId, std::string reason) override;
    Task<APIResult<void>> reportEncoderFallback(std::string sessionId, EncoderFallbackEvent event) override;
    Task<APIResult<ZorvAPIClient::FileTransferCreate>> createFileTransfer(std::string hostDeviceId,
                                                                          std::optional<std::string> clientDeviceId,
                                                                          std::string name, std::string mime,
                                                                          std::int64_t size) override;
    Task<APIResult<std::int64_t>> putFileChunk(std::string transferId, std::string data, std::int64_t start,
                                               std::int64_t total) override;
    Task<APIResult<void>> deleteFileTransfer(std::string transferId) override;
    Task<APIResult<void>> pushNotify(ZorvAPIClient::PushNotifyBody body) override;

private:
    std::shared_ptr<ZorvAPIClient> api_;
};

class HostSnapshotUploader {
public:
    virtual ~HostSnapshotUploader() = default;
    virtual void start() = 0;
    // Ends the timer for good; an upload under way finishes.
    virtual void stop() = 0;
    // The latest frame a screen session captured (called on the capture thread); later uploads
    // show it instead of a still of the display.
    virtual void setLastPixelBuffer(std::shared_ptr<const rtc::PixelBuffer> frame) = 0;
};

// Makes the uploader of one device with the runtime's recovery callbacks.
using HostSnapshotUploaderFactory =
    std::function<std::shared_ptr<HostSnapshotUploader>(const std::string& deviceId, SnapshotUploader::Callbacks callbacks)>;

// The real uploader: every 15 s over the account's backend client, the picture taken on `lane`.
HostSnapshotUploaderFactory makeSnapshotUploaderFactory(Executor executor, std::shared_ptr<Clock> clock,
                                                        std::shared_ptr<HostAccount> account,
                                                        SnapshotUploader::DisplayImageProvider displayImage,
                                                        std::shared_ptr<DesktopCallLane> lane = nullptr);

class AITunnelHostService {
public:
    using SendControl = std::function<bool(const ControlMessage&)>;
    using SendChunk = std::function<bool(const std::string& requestId, std::int64_t seq, const std::string& bytes)>;
    virtual ~AITunnelHostService() = default;
    // The executor the tunnel host does all its work on.
    virtual Executor executor() const = 0;
    // Acts on the client-to-host AI cases; ignores every other message.
    virtual Task<void> handle(ControlMessage message) = 0;
    // The session's send paths; none detaches the tunnel from a session (and drops its bulk path).
    virtual void setSendPaths(SendControl sendControl, SendChunk sendChunk) = 0;
    // The path for bulk data (pieces of fetched files): a send the channel refuses while its window
    // is full, and how to hear of room again (the callback may come from any thread). Set after
    // setSendPaths(); without it bulk data goes by sendControl.
    struct BulkPath {
        SendControl send;
        std::function<void(std::function<void()> onRoom)> watchRoom;
    };
    virtual void setBulkPath(BulkPath path) { (void)path; }
    // Cancels every relayed request and socket and deletes staged attachments.
    virtual Task<void> shutdown() = 0;
};

// Hands one session's agent traffic to the tunnel host one message at a time, in the order the
// data channel delivered it: relayed socket frames and staged attachment pieces must reach the agent
// in the client's order. push() may be called from any thread; one drain at a time runs on the
// tunnel host's executor and awaits each message's handling before it takes the next, so a burst
// costs one task, never one per message.
class TunnelMessageQueue : public std::enable_shared_from_this<TunnelMessageQueue> {
public:
    explicit TunnelMessageQueue(std::shared_ptr<AITunnelHostService> tunnel) : tunnel_(std::move(tunnel)) {}
    void push(ControlMessage message);
    // The session ended: what is still queued is dropped, nothing more is taken.
    void close();

private:
    static Task<void> drain(std::shared_ptr<TunnelMessageQueue> self);

    std::shared_ptr<AITunnelHostService> tunnel_;
    std::mutex lock_;
    std::deque<ControlMessage> pending_;
    bool draining_ = false;
    bool closed_ = false;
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
    // The login item's state; `label` "Needs approval" when only the user can switch it on.
    virtual LaunchAtLoginSnapshot launchAtLogin() = 0;
    // Whether audio may be captured (anything else counts as not authorised).
    virtual bool microphoneAuthorized() = 0;
};

}  // namespace zorv
