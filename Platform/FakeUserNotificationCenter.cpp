#include <algorithm>

#include "Platform/UserNotificationCenter.hpp"

namespace zorv {

NotificationAuthorization FakeUserNotificationCenter::authorizationStatus() {
    std::lock_guard l(lock);
    return status;
}

bool FakeUserNotificationCenter::requestAuthorization() {
    std::lock_guard l(lock);
    ++authorizationRequests;
    status = grantOnRequest ? NotificationAuthorization::authorized : NotificationAuthorization::denied;
    return grantOnRequest;
}

bool FakeUserNotificationCenter::add(const NotificationRequest& request) {
    std::lock_guard l(lock);
    if (failAdd) return false;
    shown.push_back(request);
    return true;
}

void FakeUserNotificationCenter::removeNotifications(const std::vector<std::string>& identifiers) {
    std::lock_guard l(lock);
    removals.push_back(identifiers);
    std::erase_if(shown, [&](const NotificationRequest& r) {
        return std::find(identifiers.begin(), identifiers.end(), r.identifier) != identifiers.end();
    });
}

void FakeUserNotificationCenter::setClickHandler(ClickHandler handler) {
    std::lock_guard l(lock);
    handler_ = std::move(handler);
}

void FakeUserNotificationCenter::click(const std::string& identifier) {
    ClickHandler handler;
    {
        std::lock_guard l(lock);
        handler = handler_;
    }
    if (handler) handler(identifier);
}

}  // namespace zorv
