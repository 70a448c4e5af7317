#pragma once
// FileViewer: shows a file in the desktop's file manager, selected in a window of its folder, the
// way a browser shows a finished download.
//
// Backend: the freedesktop FileManager1 interface on the session bus (ShowItems with the file's URI
// and an empty startup id), which the common Linux file managers implement
// (connectFreedesktopFileViewer). Each call opens its own connection and blocks for at most one bus
// round trip: call it off the runtime's executor. When no file manager answers, that is logged
// once (again only after one has answered) and the call reports false. Any thread.

#include <filesystem>
#include <memory>
#include <string>

namespace zorv {

class FileViewer {
public:
    virtual ~FileViewer() = default;
    // Whether a file manager took the request.
    virtual bool reveal(const std::filesystem::path& file) = 0;
};

// The session bus ($DBUS_SESSION_BUS_ADDRESS) at the time of each call.
std::shared_ptr<FileViewer> connectFreedesktopFileViewer();

// "file://" and the absolute path, every byte but RFC 3986's unreserved characters and "/"
// percent-encoded.
std::string fileURI(const std::filesystem::path& absolutePath);

}  // namespace zorv
