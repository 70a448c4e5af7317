#include "Zorv_Host/Services/PairApprovalNotifier.hpp"

#include <boost/asio/post.hpp>

#include "Platform/Logger.hpp"

namespace zorv {

std::shared_ptr<PairApprovalNotifier> PairApprovalNotifier::create(
    Executor executor, std::shared_ptr<UserNotificationCenter> center,
    std::shared_ptr<DesktopCallLane> lane) {
    return std::shared_ptr<PairApprovalNotifier>(
        new PairApprovalNotifier(std::move(executor), std::move(center), std::move(lane)));
}

PairApprovalNotifier::PairApprovalNotifier(Executor executor, std::shared_ptr<UserNotificationCenter> center,
                                           std::shared_ptr<DesktopCallLane> lane)
    : executor_(std::move(executor)),
      center_(center),
      lane_(std::move(lane)),
      calls_(std::make_shared<Calls>()) {
    calls_->center = std::move(center);
}

PairApprovalNotifier::~PairApprovalNotifier() {
    if (installed_) center_->setClickHandler(nullptr);
}

std::vector<std::string> PairApprovalNotifier::postedIdentifiers() const {
    std::lock_guard lock(calls_->mutex);
    return calls_->postedIdentifiers;
}

void PairApprovalNotifier::install(std::function<void()> onOpenApprovals) {
    onOpenApprovals_ = std::move(onOpenApprovals);
    if (installed_) return;
    installed_ = true;
    std::weak_ptr<PairApprovalNotifier> weak = weak_from_this();
    Executor executor = executor_;
    center_->setClickHandler([weak, executor](const std::string& identifier) {
        // Clicks on other notices are not ours to handle.
        if (identifier.rfind(kIdentifierPrefix, 0) != 0) return;
        boost::asio::post(executor, [weak] {
            auto self = weak.lock();
            if (self && self->onOpenApprovals_) self->onOpenApprovals_();
        });
    });
}

void PairApprovalNotifier::run(std::function<void(Calls&)> call) {
    if (lane_) {
        if (!lane_->submit([calls = calls_, call = std::move(call)] { call(*calls); }))
            Logger("com.zorv.remote.host", "pair-approval")
                .error(
                    "the notification server is not answering: a connection-request notice is left as it is");
        return;
    }
    std::weak_ptr<PairApprovalNotifier> weak = weak_from_this();
    boost::asio::post(executor_, [weak, call = std::move(call)] {
        if (auto self = weak.lock()) call(*self->calls_);
    });
}

void PairApprovalNotifier::pairRequestPending(const std::string& deviceName, const std::string& sessionId) {
    run([deviceName, sessionId](Calls& calls) { calls.post(deviceName, sessionId); });
}

void PairApprovalNotifier::pairRequestCleared() {
    // Queued behind any posting still waiting, so that its notice is removed too.
    run([](Calls& calls) { calls.clear(); });
}

void PairApprovalNotifier::Calls::post(const std::string& deviceName, const std::string& sessionId) {
    switch (center->authorizationStatus()) {
        case NotificationAuthorization::notDetermined:
            if (!center->requestAuthorization()) return;
            break;
        case NotificationAuthorization::authorized:
        case NotificationAuthorization::provisional:
            break;
        default:
            return;
    }
    NotificationRequest request{std::string(kIdentifierPrefix) + sessionId,
                                "Connection request from " + deviceName,
                                "Open Zorv Host to approve this device.", true};
    {
        // Recorded before adding, so that a clear also removes a notice whose adding failed.
        std::lock_guard lock(mutex);
        postedIdentifiers.push_back(request.identifier);
    }
    (void)center->add(request);
}

void PairApprovalNotifier::Calls::clear() {
    std::vector<std::string> identifiers;
    {
        std::lock_guard lock(mutex);
        identifiers.swap(postedIdentifiers);
    }
    if (!identifiers.empty()) center->removeNotifications(identifiers);
}

}  // namespace zorv
