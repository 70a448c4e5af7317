#include "Zorv_Host/Services/PairApprovalNotifier.hpp"

#include <boost/asio/post.hpp>

namespace zorv {

std::shared_ptr<PairApprovalNotifier> PairApprovalNotifier::create(Executor executor,
                                                                   std::shared_ptr<UserNotificationCenter> center) {
    return std::shared_ptr<PairApprovalNotifier>(new PairApprovalNotifier(std::move(executor), std::move(center)));
}

PairApprovalNotifier::PairApprovalNotifier(Executor executor, std::shared_ptr<UserNotificationCenter> center)
    : executor_(std::move(executor)), center_(std::move(center)) {}

PairApprovalNotifier::~PairApprovalNotifier() {
    if (installed_) center_->setClickHandler(nullptr);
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

void PairApprovalNotifier::pairRequestPending(const std::string& deviceName, const std::string& sessionId) {
    std::weak_ptr<PairApprovalNotifier> weak = weak_from_this();
    boost::asio::post(executor_, [weak, deviceName, sessionId] {
        if (auto self = weak.lock()) self->post(deviceName, sessionId);
    });
}

void PairApprovalNotifier::post(const std::string& deviceName, const std::string& sessionId) {
    switch (center_->authorizationStatus()) {
        case NotificationAuthorization::notDetermined:
            if (!center_->requestAuthorization()) return;
            break;
        case NotificationAuthorization::authorized:
        case NotificationAuthorization::provisional:
            break;
        default:
            return;
    }
    NotificationRequest request{std::string(kIdentifierPrefix) + sessionId, "Connection request from " + deviceName,
                                "Open Zorv Host to approve this device.", true};
    // Recorded before adding, so that a clear also removes a notice whose adding failed.
    postedIdentifiers_.push_back(request.identifier);
    (void)center_->add(request);
}

void PairApprovalNotifier::pairRequestCleared() {
    // Queued behind any posting still waiting on the executor, so that its notice is removed too.
    std::weak_ptr<PairApprovalNotifier> weak = weak_from_this();
    boost::asio::post(executor_, [weak] {
        auto self = weak.lock();
        if (!self || self->postedIdentifiers_.empty()) return;
        std::vector<std::string> identifiers;
        identifiers.swap(self->postedIdentifiers_);
        self->center_->removeNotifications(identifiers);
    });
}

}  // namespace zorv
