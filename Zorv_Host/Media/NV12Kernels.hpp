#pragma once
// The BGRA → NV12 conversion kernels behind NV12Converter: BT.709 coefficients, video range
// (luma 16-235, chroma 16-240 around 128), full-range 8-bit RGB in, alpha ignored. Each chroma
// sample is the average of its 2x2 block of pixels; a block cut by an odd right or bottom edge
// averages the pixels it has.
//
// One fixed-point formula (15-bit coefficients, rounded to nearest) is written three times: a
// plain C++ reference and SSE2 and AVX2 versions that produce the same bytes. The vector versions
// are compiled for their instruction sets function by function, so the build needs no global
// -mavx2; which ones may run is decided at run time from the CPU.
//
// Stateless and thread-safe: any number of threads may convert at once.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorv {

enum class NV12Kernel { scalar, sse2, avx2 };

const char* nv12KernelName(NV12Kernel kernel);

// The kernels this CPU runs, the reference first and the fastest last.
const std::vector<NV12Kernel>& supportedNV12Kernels();
NV12Kernel bestNV12Kernel();

// A BGRA image the caller owns: `stride` bytes per row, at least width * 4.
struct BGRAImageView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
};

// Where the two NV12 planes go: the luma plane holds width x height bytes, the CbCr plane
// ceil(height / 2) rows of ceil(width / 2) Cb,Cr pairs.
struct NV12PlanesView {
    std::uint8_t* luma = nullptr;
    std::ptrdiff_t lumaStride = 0;
    std::uint8_t* chroma = nullptr;
    std::ptrdiff_t chromaStride = 0;
};

// Converts the whole image with the kernel asked for (the reference when the CPU cannot run it).
// Sizes and strides are the caller's to check; a width or height below 1 converts nothing.
void convertBGRAToNV12(const BGRAImageView& source, const NV12PlanesView& destination, NV12Kernel kernel);

}  // namespace zorv
