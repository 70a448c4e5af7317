#pragma once
// FramePool: reusable BGRA frame buffers of one size. A capture writes each frame into a buffer
// taken from the pool; when the last holder (sink, encoder, recording) lets go of it, the buffer
// returns to the pool instead of being freed, so a running capture allocates nothing per frame.
// Thread-safe; buffers may outlive the pool (they are then simply freed).

#include <memory>
#include <mutex>
#include <vector>

#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv {

class FramePool {
public:
    // At most `keep` idle buffers are kept; more in flight are allowed and freed on return.
    explicit FramePool(std::size_t keep = 6);
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A BGRA buffer of width x height (stride width x 4). Its bytes are not cleared.
    std::shared_ptr<rtc::PixelBuffer> take(int width, int height);
    std::size_t idleCount() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace zorv
