#pragma once
// PairApprovalNotifier: makes sure the user notices a device waiting for approval. While a pair
// request is pending it posts a desktop notice "Connection request from <device>"; when the request
// is settled it removes the notices it posted; a click on one of them asks the application shell to
// open the settings window where the request can be approved.
//
// One per host program, created by the application shell and given to the host session core.
// install(), pairRequestPending() and pairRequestCleared() are called on the executor given at
// construction. Posting and removal are bus round trips to the notification server, which may take
// a request and never answer: they run in the order asked on the lane given at construction (the
// program's lane for the notification server), so that a hung server holds neither the executor nor
// the BlockingPool; without a lane (tests with an in-memory center) they run on the executor.
// Clicks arrive on the notification center's thread and run onOpenApprovals on the executor.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/DesktopCallLane.hpp"
#include "Platform/Executor.hpp"
#include "Platform/UserNotificationCenter.hpp"

namespace zorv {

class PairApprovalNotifier : public std::enable_shared_from_this<PairApprovalNotifier> {
public:
    static constexpr std::string_view kIdentifierPrefix = "zorv.host.pair-approval.";

    static std::shared_ptr<PairApprovalNotifier> create(Executor executor,
                                                        std::shared_ptr<UserNotificationCenter> center,
                                                        std::shared_ptr<DesktopCallLane> lane = nullptr);
    ~PairApprovalNotifier();

    // Replaces the click action; the first call also starts listening for clicks.
    void install(std::function<void()> onOpenApprovals);
    // Posts the notice for this request (asking for permission first when never asked); returns at once.
    void pairRequestPending(const std::string& deviceName, const std::string& sessionId);
    // Removes every notice posted since the last clear.
    void pairRequestCleared();

    bool installed() const { return installed_; }
    std::vector<std::string> postedIdentifiers() const;

private:
    // The center's calls, and what they record, in the order asked for; shared with calls on the
    // lane, which may outlive the notifier.
    struct Calls {
        std::shared_ptr<UserNotificationCenter> center;
        mutable std::mutex mutex;
        std::vector<std::string> postedIdentifiers;

        void post(const std::string& deviceName, const std::string& sessionId);
        void clear();
    };

    PairApprovalNotifier(Executor executor, std::shared_ptr<UserNotificationCenter> center,
                         std::shared_ptr<DesktopCallLane> lane);
    // Runs one call on the lane, or on the executor without one.
    void run(std::function<void(Calls&)> call);

    Executor executor_;
    std::shared_ptr<UserNotificationCenter> center_;
    std::shared_ptr<DesktopCallLane> lane_;
    std::shared_ptr<Calls> calls_;
    // Fields below are touched only on the executor.
    std::function<void()> onOpenApprovals_;
    bool installed_ = false;
};

}  // namespace zorv
