#include "Zorv_Host/Media/FramePool.hpp"

namespace zorv {

struct FramePool::Shared {
    std::mutex mutex;
    std::vector<std::unique_ptr<rtc::PixelBuffer>> idle;
    std::size_t keep = 0;
};

FramePool::FramePool(std::size_t keep) : shared_(std::make_shared<Shared>()) { shared_->keep = keep; }
FramePool::~FramePool() = default;

std::shared_ptr<rtc::PixelBuffer> FramePool::take(int width, int height) {
    std::unique_ptr<rtc::PixelBuffer> buffer;
    {
        std::lock_guard lock(shared_->mutex);
        // Buffers of another size (a resize) are dropped as they come up.
        while (!shared_->idle.empty() && !buffer) {
            auto candidate = std::move(shared_->idle.back());
            shared_->idle.pop_back();
            if (candidate->width == width && candidate->height == height) buffer = std::move(candidate);
        }
    }
    if (!buffer) {
        buffer = std::make_unique<rtc::PixelBuffer>();
        buffer->format = rtc::PixelFormat::bgra;
        buffer->width = width;
        buffer->height = height;
        buffer->stride0 = width * 4;
        buffer->bytes.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    }
    std::weak_ptr<Shared> home = shared_;
    return std::shared_ptr<rtc::PixelBuffer>(buffer.release(), [home](rtc::PixelBuffer* b) {
        std::unique_ptr<rtc::PixelBuffer> owned(b);
        if (auto shared = home.lock()) {
            std::lock_guard lock(shared->mutex);
            if (shared->idle.size() < shared->keep) shared->idle.push_back(std::move(owned));
        }
    });
}

std::size_t FramePool::idleCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle.size();
}

}  // namespace zorv
