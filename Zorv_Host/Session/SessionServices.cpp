// The adapters that wire the host runtime to the real account controller, backend client and
// snapshot uploader.

#include "Zorv_Host/Session/SessionServices.hpp"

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

namespace {
class SnapshotUploaderAdapter final : public HostSnapshotUploader {
public:
    explicit SnapshotUploaderAdapter(std::shared_ptr<SnapshotUploader> uploader) : uploader_(std::move(uploader)) {}
    void start() override { uploader_->start(); }
    void stop() override { uploader_->stop(); }

private:
    std::shared_ptr<SnapshotUploader> uploader_;
};
}  // namespace

HostSnapshotUploaderFactory makeSnapshotUploaderFactory(Executor executor, std::shared_ptr<Clock> clock,
                                                        std::shared_ptr<HostAccount> account,
                                                        SnapshotUploader::DisplayImageProvider displayImage) {
    return [executor, clock, account, displayImage](const std::string& deviceId, SnapshotUploader::Callbacks callbacks)
               -> std::shared_ptr<HostSnapshotUploader> {
        auto uploader = SnapshotUploader::create(executor, clock, account->apiClient(), deviceId,
                                                 std::chrono::seconds(15), std::move(callbacks), displayImage);
        return std::make_shared<SnapshotUploaderAdapter>(std::move(uploader));
    };
}

}  // namespace zorv
