// The freedesktop backend of the file viewer: org.freedesktop.FileManager1.ShowItems(as uris,
// s startupId) on the session bus.

#include <systemd/sd-bus.h>

#include <atomic>

#include "Platform/Encoding.hpp"
#include "Platform/FileViewer.hpp"
#include "Platform/Logger.hpp"

namespace zorv {
namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr std::uint64_t kCallTimeoutUsec =
    std::chrono::duration_cast<std::chrono::microseconds>(FileViewer::kCallTimeout).count();

class FreedesktopFileViewer final : public FileViewer {
public:
    bool revealAll(const std::vector<std::filesystem::path>& files) override {
        if (files.empty()) return true;
        std::vector<std::string> uris;
        uris.reserve(files.size());
        for (const auto& file : files) uris.push_back(fileURI(file));
        std::string why;
        const bool shown = showItems(uris, why);
        if (shown) {
            unavailableReported_ = false;
        } else if (!unavailableReported_.exchange(true)) {
            log_.notice("no file manager answered ({}): received files are not shown", pub(why));
        }
        return shown;
    }

private:
    static bool showItems(const std::vector<std::string>& uris, std::string& why) {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0 || !bus) {
            why = "no session bus";
            return false;
        }
        sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
        sd_bus_message* call = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kService, "ShowItems");
        if (r >= 0) r = sd_bus_message_open_container(call, 'a', "s");
        for (const auto& uri : uris)
            if (r >= 0) r = sd_bus_message_append(call, "s", uri.c_str());
        if (r >= 0) r = sd_bus_message_close_container(call);
        if (r >= 0) r = sd_bus_message_append(call, "s", "");
        if (r >= 0) r = sd_bus_call(bus, call, 0, &error, nullptr);
        if (r < 0) why = error.message ? error.message : "the call could not be made";
        sd_bus_error_free(&error);
        sd_bus_message_unref(call);
        sd_bus_flush_close_unref(bus);
        return r >= 0;
    }

    const Logger log_{"com.zorv.remote.host", "file"};
    std::atomic<bool> unavailableReported_{false};
};

}  // namespace

std::shared_ptr<FileViewer> connectFreedesktopFileViewer() { return std::make_shared<FreedesktopFileViewer>(); }

std::string fileURI(const std::filesystem::path& absolutePath) {
    std::string uri = "file://";
    for (const auto& part : absolutePath.relative_path()) uri += "/" + percentEncodePathSegment(part.string());
    return uri;
}

}  // namespace zorv
