#pragma once
// FileRevealQueue: shows files in the desktop's file manager without making anyone wait for it.
// reveal() returns at once; the calls to the file manager run one at a time on a lane of their own
// (DesktopCallLane). Files asked for while a call is on its way are gathered and shown together by
// the next call (the file manager takes a list), so a burst of received files makes at most two
// calls however long it is, and a file manager that takes a request and never answers holds this
// queue's own thread for its call time-out, never a thread that keychain or file work needs.
//
// At most kMaxGathered files wait; beyond that the oldest waiting gives way (it would be shown
// among many others anyway). A file asked for twice while it waits is shown once.
//
// Owned by the host's composition root; reveal() from any thread. Dropping the queue drops what
// waits; a call on its way ends on its own.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "Platform/DesktopCallLane.hpp"
#include "Platform/FileViewer.hpp"

namespace zorv {

class FileRevealQueue {
public:
    static constexpr std::size_t kMaxGathered = 64;

    explicit FileRevealQueue(std::shared_ptr<FileViewer> viewer);
    ~FileRevealQueue();
    FileRevealQueue(const FileRevealQueue&) = delete;
    FileRevealQueue& operator=(const FileRevealQueue&) = delete;

    void reveal(const std::filesystem::path& file);

private:
    struct Gathered;
    std::shared_ptr<Gathered> gathered_;  // shared with the call on its way
    DesktopCallLane lane_;
};

}  // namespace zorv
