// The adapters that wire the host runtime to the real account controller, backend client and
// snapshot uploader.

#include "Zorv_Host/Session/SessionServices.hpp"

#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"

namespace zorv {

Task<void> AuthControllerHostAccount::bootstrap() {
    auto controller = controller_;  // kept alive for the wait
    co_await controller->bootstrap();
}

Task<std::optional<Device>> AuthControllerHostAccount::verifyDeviceRegistrationHealth() {
    auto controller = controller_;
    auto device = co_await controller->verifyDeviceRegistrationHealth();
    co_return device;
}

Task<std::optional<std::string>> AuthControllerHostAccount::refreshAccessTokenIfPossible() {
    auto controller = controller_;
    auto token = co_await controller->refreshAccessTokenIfPossible();
    co_return token;
}

Task<std::optional<std::string>> AuthControllerHostAccount::ensureFreshAccessToken() {
    auto controller = controller_;
    auto token = co_await controller->ensureFreshAccessToken();
    co_return token;
}

Task<bool> AuthControllerHostAccount::reestablishHostDeviceTrust() {
    auto controller = controller_;
    const bool ok = co_await controller->reestablishHostDeviceTrust();
    co_return ok;
}

Task<void> AuthControllerHostAccount::endSessionAfterUnrecoverableAuth() {
    auto controller = controller_;
    co_await controller->endSessionAfterUnrecoverableAuth();
}

Task<void> AuthControllerHostAccount::signOut() {
    auto controller = controller_;
    auto result = co_await controller->signOut();
    (void)result;
}

Task<APIResult<std::vector<Device>>> ZorvAPIHostBackend::listDevices() {
    auto api = api_;
    auto devices = co_await api->listDevices();
    co_return devices;
}

namespace {
template <class T>
APIResult<void> withoutValue(const APIResult<T>& result) {
    if (!result.ok()) return fail(result.error());
    return {};
}
}  // namespace

Task<APIResult<void>> ZorvAPIHostBackend::updateDeviceTrust(std::string deviceId, DeviceTrustStatus trustStatus) {
    auto api = api_;
    auto device = co_await api->updateDeviceTrust(std::move(deviceId), trustStatus, std::nullopt);
    co_return withoutValue(device);
}

Task<APIResult<TurnCredentials>> ZorvAPIHostBackend::turnCredentials(std::string deviceId) {
    auto api = api_;
    auto credentials = co_await api->turnCredentials(std::move(deviceId));
    co_return credentials;
}

Task<APIResult<void>> ZorvAPIHostBackend::endSessionRecord(std::string sessionId, std::string reporterDeviceId,
                                                           std::string reason) {
    auto api = api_;
    auto record = co_await api->endSessionRecord(std::move(sessionId), std::move(reporterDeviceId), std::move(reason));
    co_return withoutValue(record);
}

Task<APIResult<void>> ZorvAPIHostBackend::reportEncoderFallback(std::string sessionId, EncoderFallbackEvent event) {
    auto api = api_;
    auto record = co_await api->reportEncoderFallback(std::move(sessionId), std::move(event));
    co_return withoutValue(record);
}

Task<APIResult<ZorvAPIClient::FileTransferCreate>> ZorvAPIHostBackend::createFileTransfer(
    std::string hostDeviceId, std::optional<std::string> clientDeviceId, std::string name, std::string mime,
    std::int64_t size) {
    auto api = api_;
    auto created = co_await api->createFileTransfer(std::move(hostDeviceId), std::move(clientDeviceId), std::move(name),
                                                    std::move(mime), size, std::nullopt);
    co_return created;
}

Task<APIResult<std::int64_t>> ZorvAPIHostBackend::putFileChunk(std::string transferId, std::string data,
                                                               std::int64_t start, std::int64_t total) {
    auto api = api_;
    auto next = co_await api->putFileChunk(std::move(transferId), std::move(data), start, total);
    co_return next;
}

Task<APIResult<void>> ZorvAPIHostBackend::deleteFileTransfer(std::string transferId) {
    auto api = api_;
    auto deleted = co_await api->deleteFileTransfer(std::move(transferId));
    co_return withoutValue(deleted);
}

Task<APIResult<void>> ZorvAPIHostBackend::pushNotify(ZorvAPIClient::PushNotifyBody body) {
    auto api = api_;
    auto pushed = co_await api->pushNotify(std::move(body));
    co_return withoutValue(pushed);
}

namespace {
class SnapshotUploaderAdapter final : public HostSnapshotUploader {
public:
    explicit SnapshotUploaderAdapter(std::shared_ptr<SnapshotUploader> uploader) : uploader_(std::move(uploader)) {}
    void start() override { uploader_->start(); }
    void stop() override { uploader_->stop(); }
    void setLastPixelBuffer(std::shared_ptr<const rtc::PixelBuffer> frame) override {
        uploader_->setLastPixelBuffer(std::move(frame));
    }

private:
    std::shared_ptr<SnapshotUploader> uploader_;
};
}  // namespace

HostSnapshotUploaderFactory makeSnapshotUploaderFactory(Executor executor, std::shared_ptr<Clock> clock,
                                                        std::shared_ptr<HostAccount> account,
                                                        SnapshotUploader::DisplayImageProvider displayImage,
                                                        std::shared_ptr<DesktopCallLane> lane) {
    return [executor, clock, account, displayImage, lane](
               const std::string& deviceId,
               SnapshotUploader::Callbacks callbacks) -> std::shared_ptr<HostSnapshotUploader> {
        auto uploader =
            SnapshotUploader::create(executor, clock, account->apiClient(), deviceId,
                                     std::chrono::seconds(15), std::move(callbacks), displayImage, lane);
        return std::make_shared<SnapshotUploaderAdapter>(std::move(uploader));
    };
}

void TunnelMessageQueue::push(ControlMessage message) {
    bool startDrain = false;
    {
        std::lock_guard l(lock_);
        if (closed_) return;
        pending_.push_back(std::move(message));
        startDrain = !std::exchange(draining_, true);
    }
    if (startDrain) spawnDetached(tunnel_->executor(), drain(shared_from_this()), "ai tunnel queue");
}

void TunnelMessageQueue::close() {
    std::lock_guard l(lock_);
    closed_ = true;
    pending_.clear();
}

Task<void> TunnelMessageQueue::drain(std::shared_ptr<TunnelMessageQueue> self) {
    for (;;) {
        std::optional<ControlMessage> next;
        {
            std::lock_guard l(self->lock_);
            if (self->closed_ || self->pending_.empty()) {
                self->draining_ = false;
                co_return;
            }
            next.emplace(std::move(self->pending_.front()));
            self->pending_.pop_front();
        }
        auto tunnel = self->tunnel_;
        try {
            co_await tunnel->handle(std::move(*next));
        } catch (const std::exception& e) {
            // One bad message must not stall the ones behind it.
            Logger("com.zorv.remote.host", "appstate").error("ai tunnel message failed: {}", pub(std::string(e.what())));
        }
    }
}

}  // namespace zorv
