#pragma once
// UserNotificationCenter: the desktop's user notifications as the host posts them: ask for
// permission, post a notice under an identifier of ours, remove notices by identifier, and hear
// which notice the user clicked.
//
// Backends: freedesktop Notifications over the D-Bus session bus (connectFreedesktopNotifications),
// and an in-memory center for tests. Calls block for at most one short bus round trip; any thread
// may call. The click handler runs on the backend's own thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorv {

enum class NotificationAuthorization { notDetermined, denied, authorized, provisional };

struct NotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    bool defaultSound = true;
    bool operator==(const NotificationRequest&) const = default;
};

class UserNotificationCenter {
public:
    using ClickHandler = std::function<void(const std::string& identifier)>;
    virtual ~UserNotificationCenter() = default;

    virtual NotificationAuthorization authorizationStatus() = 0;
    // Asks for alerts with sound; true when granted.
    virtual bool requestAuthorization() = 0;
    // Shows the notice at once; false when it could not be posted.
    virtual bool add(const NotificationRequest& request) = 0;
    // Removes pending and shown notices with these identifiers; others are left alone.
    virtual void removeNotifications(const std::vector<std::string>& identifiers) = 0;
    virtual void setClickHandler(ClickHandler handler) = 0;
};

// Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS). Nothing when there is none.
std::shared_ptr<UserNotificationCenter> connectFreedesktopNotifications();

// A center in memory with a scripted permission; click() stands for the user clicking a notice.
class FakeUserNotificationCenter final : public UserNotificationCenter {
public:
    NotificationAuthorization authorizationStatus() override;
    bool requestAuthorization() override;
    bool add(const NotificationRequest& request) override;
    void removeNotifications(const std::vector<std::string>& identifiers) override;
    void setClickHandler(ClickHandler handler) override;

    void click(const std::string& identifier);

    std::mutex lock;
    NotificationAuthorization status = NotificationAuthorization::notDetermined;
    bool grantOnRequest = true;
    bool failAdd = false;
    int authorizationRequests = 0;
    std::vector<NotificationRequest> shown;  // posted and not removed, in posting order
    std::vector<std::vector<std::string>> removals;

private:
    ClickHandler handler_;
};

}  // namespace zorv
