#include "Platform/X11/XServerProbe.hpp"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>

namespace zorv::x11 {

bool serverAnswersWithin(const std::string& name, std::chrono::milliseconds limit) {
    struct Probe {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool answered = false;
    };
    auto probe = std::make_shared<Probe>();
    // The connect itself waits for the server's answer: on a thread of its own, left behind when
    // the server does not answer in time.
    std::thread([probe, name] {
        xcb_connection_t* connection = xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr);
        bool answered = false;
        if (connection && !xcb_connection_has_error(connection)) {
            const auto cookie = xcb_get_input_focus(connection);
            if (xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, cookie, nullptr)) {
                answered = true;
                std::free(reply);
            }
        }
        if (connection) xcb_disconnect(connection);
        {
            std::lock_guard lock(probe->mutex);
            probe->finished = true;
            probe->answered = answered;
        }
        probe->done.notify_all();
    }).detach();
    std::unique_lock lock(probe->mutex);
    probe->done.wait_for(lock, limit, [&probe] { return probe->finished; });
    return probe->finished && probe->answered;
}

}  // namespace zorv::x11
