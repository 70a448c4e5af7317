#include "Zorv_Host/Media/NV12Converter.hpp"

#include <mutex>
#include <vector>

namespace zorv {
namespace {

// Far beyond any screen; keeps every size computation below in range.
constexpr int kMaxDimension = 16384;

}  // namespace

// Idle buffers of the current frame size. Shared with the release hook of every buffer handed
// out, which may run on any thread and after the converter is gone.
struct NV12Converter::Pool {
    // Enough for the frames an encoder queue holds at once; more are freed on release.
    static constexpr std::size_t kMaxIdle = 4;

    mutable std::mutex mutex;
    int width = 0;
    int height = 0;
    std::vector<std::unique_ptr<rtc::PixelBuffer>> idle;
    std::size_t allocated = 0;

    static std::size_t bytesFor(int w, int h) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3 / 2; }

    std::unique_ptr<rtc::PixelBuffer> take(int w, int h) {
        {
            std::lock_guard lock(mutex);
            if (w != width || h != height) {
                idle.clear();
                width = w;
                height = h;
            }
            if (!idle.empty()) {
                auto buffer = std::move(idle.back());
                idle.pop_back();
                return buffer;
            }
            ++allocated;
        }
        auto buffer = std::make_unique<rtc::PixelBuffer>();
        buffer->bytes.resize(bytesFor(w, h));
        return buffer;
    }

    void give(std::unique_ptr<rtc::PixelBuffer> buffer) {
        std::lock_guard lock(mutex);
        // A buffer of an older size, or one a holder resized, is freed.
        if (buffer->width == width && buffer->height == height && buffer->bytes.size() == bytesFor(width, height) &&
            idle.size() < kMaxIdle)
            idle.push_back(std::move(buffer));
    }
};

NV12Converter::NV12Converter() : NV12Converter(bestNV12Kernel()) {}

NV12Converter::NV12Converter(NV12Kernel kernel) : kernel_(NV12Kernel::scalar), pool_(std::make_shared<Pool>()) {
    for (auto k : supportedNV12Kernels())
        if (k == kernel) kernel_ = kernel;
}

NV12Converter::~NV12Converter() = default;

std::shared_ptr<rtc::PixelBuffer> NV12Converter::convert(const rtc::PixelBuffer& src) {
    if (src.format != rtc::PixelFormat::bgra) return nullptr;
    return convert(src.bytes, src.width, src.height, src.stride0);
}

std::shared_ptr<rtc::PixelBuffer> NV12Converter::convert(std::span<const std::uint8_t> bgra, int width, int height, int stride) {
    const int w = width & ~1;
    const int h = height & ~1;
    if (w < 2 || h < 2 || width > kMaxDimension || height > kMaxDimension || stride < width * 4) return nullptr;
    if (bgra.size() < static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)) return nullptr;

    auto buffer = pool_->take(w, h);
    buffer->format = rtc::PixelFormat::nv12;
    buffer->width = w;
    buffer->height = h;
    buffer->stride0 = w;
    buffer->stride1 = w;
    buffer->offset1 = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::uint8_t* bytes = buffer->bytes.data();
    convertBGRAToNV12({bgra.data(), w, h, stride}, {bytes, w, bytes + buffer->offset1, w}, kernel_);
    return std::shared_ptr<rtc::PixelBuffer>(buffer.release(), [pool = pool_](rtc::PixelBuffer* released) {
        pool->give(std::unique_ptr<rtc::PixelBuffer>(released));
    });
}

std::size_t NV12Converter::buffersAllocated() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->allocated;
}

std::size_t NV12Converter::buffersIdle() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->idle.size();
}

rtc::PixelBuffer makeSolidBGRA(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    rtc::PixelBuffer p;
    p.format = rtc::PixelFormat::bgra;
    p.width = width;
    p.height = height;
    p.stride0 = width * 4;
    p.bytes.resize(static_cast<std::size_t>(p.stride0) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < p.bytes.size(); i += 4) {
        p.bytes[i] = b;
        p.bytes[i + 1] = g;
        p.bytes[i + 2] = r;
        p.bytes[i + 3] = 255;
    }
    return p;
}

}  // namespace zorv
