// The logind backend of the power events: PrepareForSleep(true) before a suspend or hibernation,
// PrepareForSleep(false) after the wake. A "delay" sleep inhibitor lets the will-sleep observers run
// before the machine goes down; the lock is closed once they have run and taken again on wake
// (logind waits at most its InhibitDelayMaxSec for it). The hand-back runs on the owner's executor
// after the observers, so a wake can come first: each sleep takes a ticket, a wake invalidates it,
// and only the hand-back of the latest sleep with no wake after it closes the lock.
//
// sd-bus runs on a thread of its own; announcements are posted to the owner's executor.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <map>
#include <mutex>
#include <thread>

#include "Platform/Logger.hpp"
#include "Platform/PowerEvents.hpp"

namespace zorv {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

const Logger& powerLog() {
    static const Logger log("com.zorv.remote.host", "power");
    return log;
}

class LogindPowerEvents final : public PowerEvents, public std::enable_shared_from_this<LogindPowerEvents> {
public:
    explicit LogindPowerEvents(Executor executor) : executor_(std::move(executor)) {}

    ~LogindPowerEvents() override {
        if (wake_ >= 0) {
            const std::uint64_t one = 1;
            (void)!write(wake_, &one, sizeof one);
        }
        if (thread_.joinable()) thread_.join();
        if (wake_ >= 0) close(wake_);
        std::lock_guard lock(lockMutex_);
        if (inhibitor_ >= 0) close(inhibitor_);
    }

    void begin() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) {
            // A machine without a system bus (a container, a test) simply has no sleep to follow.
            powerLog().info("sleep and wake events unavailable: no system bus");
            return;
        }
        bus_ = bus;
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (sd_bus_match_signal(bus_, &slot_, kLogind, kPath, kManager, "PrepareForSleep", &onPrepareForSleep, this) < 0) {
            powerLog().error("sleep and wake events unavailable: cannot watch logind");
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            return;
        }
        takeInhibitor();
        thread_ = std::thread([this] { run(); });
    }

    Registration addObserver(Kind kind, Observer observer) override {
        const Registration id = nextId_++;
        observers_.emplace(id, Entry{kind, std::move(observer)});
        return id;
    }
    void removeObserver(Registration registration) override { observers_.erase(registration); }

private:
    struct Entry {
        Kind kind;
        Observer observer;
    };

    static int onPrepareForSleep(sd_bus_message* m, void* user, sd_bus_error*) {
        int sleeping = 0;
        if (sd_bus_message_read(m, "b", &sleeping) < 0) return 0;
        auto* self = static_cast<LogindPowerEvents*>(user);
        std::uint64_t ticket = 0;
        {
            std::lock_guard lock(self->lockMutex_);
            ticket = ++self->sleepTicket_;
        }
        if (!sleeping) self->takeInhibitor();
        std::weak_ptr<LogindPowerEvents> weak = self->weak_from_this();
        boost::asio::post(self->executor_, [weak, sleeping, ticket] {
            auto strong = weak.lock();
            if (!strong) return;
            strong->announce(sleeping ? Kind::willSleep : Kind::didWake);
            if (sleeping) strong->releaseInhibitor(ticket);
        });
        return 0;
    }

    void announce(Kind kind) {
        std::vector<Observer> due;
        for (const auto& [id, entry] : observers_)
            if (entry.kind == kind) due.push_back(entry.observer);
        for (auto& o : due) o();
    }

    // Called on the bus thread (and once from begin()).
    void takeInhibitor() {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_call_method(bus_, kLogind, kPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep", "Zorv Host",
                               "Stops signaling before the computer sleeps", "delay") >= 0) {
            int fd = -1;
            if (sd_bus_message_read(reply, "h", &fd) >= 0) {
                std::lock_guard lock(lockMutex_);
                if (inhibitor_ < 0) inhibitor_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            }
        } else {
            powerLog().notice("no sleep delay lock: {}", pub(error.message ? error.message : "unknown"));
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }

    // Hands the lock back for the sleep of `ticket`, unless a wake (or another sleep) came since.
    void releaseInhibitor(std::uint64_t ticket) {
        std::lock_guard lock(lockMutex_);
        if (ticket != sleepTicket_) return;
        if (inhibitor_ >= 0) close(inhibitor_);
        inhibitor_ = -1;
    }

    void run() {
        for (;;) {
            while (sd_bus_process(bus_, nullptr) > 0) {}
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
        }
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }

    Executor executor_;
    std::map<Registration, Entry> observers_;  // executor only
    Registration nextId_ = 1;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::thread thread_;
    int wake_ = -1;
    std::mutex lockMutex_;  // guards inhibitor_ and sleepTicket_
    int inhibitor_ = -1;
    std::uint64_t sleepTicket_ = 0;
};

}  // namespace

std::shared_ptr<PowerEvents> makeLogindPowerEvents(Executor executor) {
    auto events = std::make_shared<LogindPowerEvents>(std::move(executor));
    events->begin();
    return events;
}

}  // namespace zorv
