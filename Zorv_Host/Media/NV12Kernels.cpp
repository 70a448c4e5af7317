#include "Zorv_Host/Media/NV12Kernels.hpp"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZORV_NV12_X86 1
#endif

namespace zorv {
namespace {

// Coefficients in 1/32768: BT.709 weights scaled to the video range (219 luma codes and 224 chroma
// codes for 255 input codes). The middle one of each row is derived from the other two so that
// every row sums to exactly what it must: white gives luma 235, every grey gives chroma 128.
constexpr int kShift = 15;
constexpr int q15(double v) { return static_cast<int>(v * (1 << kShift) + (v < 0 ? -0.5 : 0.5)); }
constexpr double kLumaScale = 219.0 / 255.0;
constexpr double kChromaScale = 224.0 / 255.0;
constexpr int kYR = q15(0.2126 * kLumaScale);
constexpr int kYB = q15(0.0722 * kLumaScale);
constexpr int kYG = q15(kLumaScale) - kYR - kYB;
constexpr int kUB = q15(0.5 * kChromaScale);
constexpr int kUR = q15(-0.1146 * kChromaScale);
constexpr int kUG = -(kUB + kUR);
constexpr int kVR = q15(0.5 * kChromaScale);
constexpr int kVB = q15(-0.0458 * kChromaScale);
constexpr int kVG = -(kVR + kVB);
// Offset and rounding: luma from one pixel (>> 15), chroma from the sum of four (>> 17).
constexpr int kLumaBias = (16 << kShift) + (1 << (kShift - 1));
constexpr int kChromaShift = kShift + 2;
constexpr int kChromaBias = (128 << kChromaShift) + (1 << (kChromaShift - 1));

// The two source rows and two luma rows of one chroma row. At an odd bottom edge the second rows
// are the first ones again, which averages the single row and writes its luma twice.
struct RowPair {
    const std::uint8_t* src0;
    const std::uint8_t* src1;
    std::uint8_t* luma0;
    std::uint8_t* luma1;
    std::uint8_t* chroma;
};

std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

std::uint8_t lumaOf(const std::uint8_t* px) { return clampByte((kYB * px[0] + kYG * px[1] + kYR * px[2] + kLumaBias) >> kShift); }

// Columns [x, width) of a row pair, two at a time; x is even. At an odd right edge the block's
// second column is its first again.
void rowPairScalar(const RowPair& r, int x, int width) {
    for (; x < width; x += 2) {
        const int x1 = std::min(x + 1, width - 1);
        const std::uint8_t* a = r.src0 + x * 4;
        const std::uint8_t* b = r.src0 + x1 * 4;
        const std::uint8_t* c = r.src1 + x * 4;
        const std::uint8_t* d = r.src1 + x1 * 4;
        r.luma0[x] = lumaOf(a);
        r.luma0[x1] = lumaOf(b);
        r.luma1[x] = lumaOf(c);
        r.luma1[x1] = lumaOf(d);
        const int bs = a[0] + b[0] + c[0] + d[0];
        const int gs = a[1] + b[1] + c[1] + d[1];
        const int rs = a[2] + b[2] + c[2] + d[2];
        r.chroma[x] = clampByte((kUB * bs + kUG * gs + kUR * rs + kChromaBias) >> kChromaShift);
        r.chroma[x + 1] = clampByte((kVB * bs + kVG * gs + kVR * rs + kChromaBias) >> kChromaShift);
    }
}

#ifdef ZORV_NV12_X86

// Both vector kernels read a BGRA pixel as two 16-bit lanes: masking the low bytes gives (B, R),
// shifting the high bytes down gives (G, A). One multiply-add of each against (B, R) and (G, 0)
// weights gives the pixel's 32-bit luma sum. For chroma the two rows' lanes are added, the two
// pixels of a block are added across the 64-bit lane, and the block's (B, R) and (G, A) sums are
// duplicated so that one multiply-add yields Cb and the next 32 bits Cr: NV12's interleaving.

__attribute__((target("sse2"))) __m128i pairs16(int lo, int hi) {
    return _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(hi) << 16) | static_cast<std::uint16_t>(lo)));
}

struct Sse2Weights {
    __m128i yBR, yGA, cBR, cGA, lumaBias, chromaBias, low;
};

__attribute__((target("sse2"))) Sse2Weights sse2Weights() {
    return {pairs16(kYB, kYR),
            pairs16(kYG, 0),
            _mm_setr_epi16(static_cast<short>(kUB), static_cast<short>(kUR), static_cast<short>(kVB), static_cast<short>(kVR),
                           static_cast<short>(kUB), static_cast<short>(kUR), static_cast<short>(kVB), static_cast<short>(kVR)),
            _mm_setr_epi16(static_cast<short>(kUG), 0, static_cast<short>(kVG), 0, static_cast<short>(kUG), 0, static_cast<short>(kVG), 0),
            _mm_set1_epi32(kLumaBias),
            _mm_set1_epi32(kChromaBias),
            _mm_set1_epi32(0x00FF00FF)};
}

// Four pixels of each row: their luma (4 x 32 bits per row) and the Cb,Cr of their two blocks.
__attribute__((target("sse2"))) inline void sse2Quad(const Sse2Weights& w, __m128i p0, __m128i p1, __m128i& y0, __m128i& y1,
                                                     __m128i& uv) {
    const __m128i br0 = _mm_and_si128(p0, w.low), ga0 = _mm_srli_epi16(p0, 8);
    const __m128i br1 = _mm_and_si128(p1, w.low), ga1 = _mm_srli_epi16(p1, 8);
    y0 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br0, w.yBR), _mm_madd_epi16(ga0, w.yGA)), w.lumaBias), kShift);
    y1 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br1, w.yBR), _mm_madd_epi16(ga1, w.yGA)), w.lumaBias), kShift);
    __m128i br = _mm_add_epi16(br0, br1), ga = _mm_add_epi16(ga0, ga1);
    br = _mm_shuffle_epi32(_mm_add_epi16(br, _mm_srli_epi64(br, 32)), _MM_SHUFFLE(2, 2, 0, 0));
    ga = _mm_shuffle_epi32(_mm_add_epi16(ga, _mm_srli_epi64(ga, 32)), _MM_SHUFFLE(2, 2, 0, 0));
    uv = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, w.cBR), _mm_madd_epi16(ga, w.cGA)), w.chromaBias), kChromaShift);
}

__attribute__((target("sse2"))) inline __m128i sse2Pack(__m128i a, __m128i b, __m128i c, __m128i d) {
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// Sixteen columns at a time; returns where it stopped.
__attribute__((target("sse2"))) int rowPairSse2(const RowPair& r, int x, int width) {
    const Sse2Weights w = sse2Weights();
    for (; x + 16 <= width; x += 16) {
        __m128i y0[4], y1[4], uv[4];
        for (int i = 0; i < 4; ++i) {
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.src0 + (x + i * 4) * 4));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.src1 + (x + i * 4) * 4));
            sse2Quad(w, p0, p1, y0[i], y1[i], uv[i]);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.luma0 + x), sse2Pack(y0[0], y0[1], y0[2], y0[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.luma1 + x), sse2Pack(y1[0], y1[1], y1[2], y1[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.chroma + x), sse2Pack(uv[0], uv[1], uv[2], uv[3]));
    }
    return x;
}

struct Avx2Weights {
    __m256i yBR, yGA, cBR, cGA, lumaBias, chromaBias, low, order;
};

__attribute__((target("avx2"))) Avx2Weights avx2Weights() {
    const Sse2Weights w = sse2Weights();
    return {_mm256_broadcastsi128_si256(w.yBR),      _mm256_broadcastsi128_si256(w.yGA),
            _mm256_broadcastsi128_si256(w.cBR),      _mm256_broadcastsi128_si256(w.cGA),
            _mm256_broadcastsi128_si256(w.lumaBias), _mm256_broadcastsi128_si256(w.chromaBias),
            _mm256_broadcastsi128_si256(w.low),      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)};
}

__attribute__((target("avx2"))) inline void avx2Oct(const Avx2Weights& w, __m256i p0, __m256i p1, __m256i& y0, __m256i& y1,
                                                    __m256i& uv) {
    const __m256i br0 = _mm256_and_si256(p0, w.low), ga0 = _mm256_srli_epi16(p0, 8);
    const __m256i br1 = _mm256_and_si256(p1, w.low), ga1 = _mm256_srli_epi16(p1, 8);
    y0 = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br0, w.yBR), _mm256_madd_epi16(ga0, w.yGA)), w.lumaBias), kShift);
    y1 = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br1, w.yBR), _mm256_madd_epi16(ga1, w.yGA)), w.lumaBias), kShift);
    __m256i br = _mm256_add_epi16(br0, br1), ga = _mm256_add_epi16(ga0, ga1);
    br = _mm256_shuffle_epi32(_mm256_add_epi16(br, _mm256_srli_epi64(br, 32)), _MM_SHUFFLE(2, 2, 0, 0));
    ga = _mm256_shuffle_epi32(_mm256_add_epi16(ga, _mm256_srli_epi64(ga, 32)), _MM_SHUFFLE(2, 2, 0, 0));
    uv = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br, w.cBR), _mm256_madd_epi16(ga, w.cGA)), w.chromaBias),
        kChromaShift);
}

// The packs work within 128-bit halves; the permutation puts the 4-byte groups back in order.
__attribute__((target("avx2"))) inline __m256i avx2Pack(const Avx2Weights& w, __m256i a, __m256i b, __m256i c, __m256i d) {
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d)), w.order);
}

// Thirty-two columns at a time, then sixteen.
__attribute__((target("avx2"))) int rowPairAvx2(const RowPair& r, int x, int width) {
    const Avx2Weights w = avx2Weights();
    for (; x + 32 <= width; x += 32) {
        __m256i y0[4], y1[4], uv[4];
        for (int i = 0; i < 4; ++i) {
            const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.src0 + (x + i * 8) * 4));
            const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.src1 + (x + i * 8) * 4));
            avx2Oct(w, p0, p1, y0[i], y1[i], uv[i]);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.luma0 + x), avx2Pack(w, y0[0], y0[1], y0[2], y0[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.luma1 + x), avx2Pack(w, y1[0], y1[1], y1[2], y1[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.chroma + x), avx2Pack(w, uv[0], uv[1], uv[2], uv[3]));
    }
    return rowPairSse2(r, x, width);
}

#endif  // ZORV_NV12_X86

std::vector<NV12Kernel> probeKernels() {
    std::vector<NV12Kernel> kernels{NV12Kernel::scalar};
#ifdef ZORV_NV12_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) kernels.push_back(NV12Kernel::sse2);
    if (__builtin_cpu_supports("sse2") && __builtin_cpu_supports("avx2")) kernels.push_back(NV12Kernel::avx2);
#endif
    return kernels;
}

}  // namespace

const char* nv12KernelName(NV12Kernel kernel) {
    switch (kernel) {
        case NV12Kernel::scalar: return "scalar";
        case NV12Kernel::sse2: return "sse2";
        case NV12Kernel::avx2: return "avx2";
    }
    return "scalar";
}

const std::vector<NV12Kernel>& supportedNV12Kernels() {
    static const std::vector<NV12Kernel> kernels = probeKernels();
    return kernels;
}

NV12Kernel bestNV12Kernel() { return supportedNV12Kernels().back(); }

void convertBGRAToNV12(const BGRAImageView& source, const NV12PlanesView& destination, NV12Kernel kernel) {
    const auto& supported = supportedNV12Kernels();
    if (std::find(supported.begin(), supported.end(), kernel) == supported.end()) kernel = NV12Kernel::scalar;
    int (*vectorRows)(const RowPair&, int, int) = nullptr;
#ifdef ZORV_NV12_X86
    if (kernel == NV12Kernel::sse2) vectorRows = rowPairSse2;
    if (kernel == NV12Kernel::avx2) vectorRows = rowPairAvx2;
#endif
    const int width = source.width;
    for (int y = 0; y < source.height; y += 2) {
        const bool pair = y + 1 < source.height;
        RowPair r;
        r.src0 = source.data + y * source.stride;
        r.src1 = pair ? r.src0 + source.stride : r.src0;
        r.luma0 = destination.luma + y * destination.lumaStride;
        r.luma1 = pair ? r.luma0 + destination.lumaStride : r.luma0;
        r.chroma = destination.chroma + (y / 2) * destination.chromaStride;
        // The vector kernels take whole blocks of an even count of columns; the rest is scalar.
        const int x = vectorRows ? vectorRows(r, 0, width) : 0;
        rowPairScalar(r, x, width);
    }
}

}  // namespace zorv
