#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <pulse/pulseaudio.h>

#include <memory>

#include "Platform/PrivacyAccess.hpp"
#include "Platform/X11/XDisplayConnection.hpp"

namespace zorv {
namespace {

// One PulseAudio connection on a private main loop, closed on destruction.
class PulseConnection {
public:
    explicit PulseConnection(const std::string& server) {
        loop_ = pa_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Zorv Host");
        if (!context_) return;
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            return;
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready_ = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop_, 1, nullptr) < 0) return;
        }
    }
    ~PulseConnection() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    bool ready() const { return ready_; }

    // Runs the operation to its end; false when the connection failed on the way.
    bool await(pa_operation* operation) {
        if (!operation) return false;
        bool ok = true;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) {
                ok = false;
                break;
            }
        }
        pa_operation_unref(operation);
        return ok;
    }
    pa_context* context() const { return context_; }

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

class DesktopPrivacyAccess final : public PrivacyAccess {
public:
    DesktopPrivacyAccess(std::string displayName, std::string pulseServer)
        : displayName_(std::move(displayName)), pulseServer_(std::move(pulseServer)) {}

    // Screen capture grabs through shared memory: a server without it cannot be captured, and the
    // host's status and its sessions say so too.
    bool screenCaptureAvailable() override {
        auto display = openDisplay();
        return display && XShmQueryExtension(display.get());
    }

    bool inputInjectionAvailable() override {
        auto display = openDisplay();
        if (!display) return false;
        int event = 0, error = 0, major = 0, minor = 0;
        return XTestQueryExtension(display.get(), &event, &error, &major, &minor) != 0;
    }

    bool audioCaptureAvailable() override { return PulseConnection(pulseServer_).ready(); }

    std::vector<AudioInputDeviceRecord> audioInputDevices() override {
        PulseConnection connection(pulseServer_);
        if (!connection.ready()) return {};
        struct Collect {
            std::vector<AudioInputDeviceRecord> devices;
            bool failed = false;
        } collect;
        auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* user) {
            auto* c = static_cast<Collect*>(user);
            if (eol < 0) c->failed = true;
            if (eol != 0 || !info) return;
            const char* name = info->description && *info->description ? info->description : info->name;
            c->devices.push_back({info->index, name ? name : ""});
        };
        if (!connection.await(pa_context_get_source_info_list(connection.context(), onSource, &collect)) ||
            collect.failed)
            return {};
        return collect.devices;
    }

private:
    x11::XDisplayConnection openDisplay() const { return x11::XDisplayConnection::open(displayName_); }

    std::string displayName_;
    std::string pulseServer_;
};

}  // namespace

std::shared_ptr<PrivacyAccess> makeDesktopPrivacyAccess(std::string displayName, std::string pulseServer) {
    return std::make_shared<DesktopPrivacyAccess>(std::move(displayName), std::move(pulseServer));
}

}  // namespace zorv
