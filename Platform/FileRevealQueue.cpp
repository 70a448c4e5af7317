#include "Platform/FileRevealQueue.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace zorv {

struct FileRevealQueue::Gathered {
    std::shared_ptr<FileViewer> viewer;
    std::mutex mutex;
    std::vector<std::filesystem::path> files;
    bool callWaiting = false;  // a call that will take `files` is on the lane and has not started

    // The lane's job: takes everything gathered so far into one call.
    void showGathered() {
        std::vector<std::filesystem::path> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(files);
            callWaiting = false;
        }
        if (!batch.empty()) (void)viewer->revealAll(batch);
    }
};

FileRevealQueue::FileRevealQueue(std::shared_ptr<FileViewer> viewer)
    : gathered_(std::make_shared<Gathered>()), lane_("file manager", 1) {
    gathered_->viewer = std::move(viewer);
}

FileRevealQueue::~FileRevealQueue() = default;

void FileRevealQueue::reveal(const std::filesystem::path& file) {
    std::lock_guard lock(gathered_->mutex);
    auto& files = gathered_->files;
    if (std::find(files.begin(), files.end(), file) == files.end()) {
        if (files.size() >= kMaxGathered) files.erase(files.begin());
        files.push_back(file);
    }
    if (gathered_->callWaiting) return;
    // At most one call waits behind the one on its way, so the lane always has room for it.
    gathered_->callWaiting = lane_.submit([gathered = gathered_] { gathered->showGathered(); });
}

}  // namespace zorv
