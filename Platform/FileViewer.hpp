#pragma once
// FileViewer: shows a file in the desktop's file manager, selected in a window of its folder, the
// way a browser shows a finished download.
//
// Backend: the freedesktop FileManager1 interface on the session bus (ShowItems with the files' URIs
// and an empty startup id), which the common Linux file managers implement
// (connectFreedesktopFileViewer). Each call opens its own connection and blocks for one bus round
// trip, up to kCallTimeout when the file manager takes the request and never answers: call it
// through a FileRevealQueue, never on the runtime's executor or the BlockingPool. When no file
// manager answers, that is logged once (again only after one has answered) and the call reports
// false. Any thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zorv {

class FileViewer {
public:
    static constexpr std::chrono::seconds kCallTimeout{5};

    virtual ~FileViewer() = default;
    // Shows the files together (a file manager selects those of one folder in one window); whether
    // a file manager took the request.
    virtual bool revealAll(const std::vector<std::filesystem::path>& files) = 0;
    bool reveal(const std::filesystem::path& file) { return revealAll({file}); }
};

// The session bus ($DBUS_SESSION_BUS_ADDRESS) at the time of each call.
std::shared_ptr<FileViewer> connectFreedesktopFileViewer();

// "file://" and the absolute path, every byte but RFC 3986's unreserved characters and "/"
// percent-encoded.
std::string fileURI(const std::filesystem::path& absolutePath);

}  // namespace zorv
