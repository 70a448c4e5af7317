#include "Zorv_Host/Media/NV12Converter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "support/SwscaleNV12.hpp"

namespace zorv {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// A BGRA frame drawn by `rgb`, each row followed by `padding` bytes of noise the converter must
// not read into the picture.
rtc::PixelBuffer draw(int width, int height, int padding, const std::function<Rgb(int, int)>& rgb) {
    rtc::PixelBuffer p;
    p.width = width;
    p.height = height;
    p.stride0 = width * 4 + padding;
    p.bytes.resize(static_cast<std::size_t>(p.stride0) * height);
    std::mt19937 noise(7);
    for (auto& b : p.bytes) b = static_cast<std::uint8_t>(noise());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = rgb(x, y);
            auto* px = &p.bytes[static_cast<std::size_t>(y) * p.stride0 + x * 4];
            px[0] = c[2];
            px[1] = c[1];
            px[2] = c[0];
        }
    return p;
}

struct Pattern {
    std::string name;
    int width, height, padding;
    std::function<Rgb(int, int)> rgb;
};

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

// Sizes that leave every vector kernel a tail (131 = 4 x 32 + 3), odd edges, lone rows and
// columns, and padded rows.
std::vector<Pattern> patterns() {
    auto noise = [](int x, int y) {
        const auto h = (static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u) * 2654435761u;
        return Rgb{static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 8)};
    };
    return {
        {"horizontal gradient", 256, 8, 0, [](int x, int y) { return Rgb{std::uint8_t(x), std::uint8_t(255 - x), std::uint8_t(y * 30)}; }},
        {"vertical gradient", 64, 255, 12, [](int x, int y) { return Rgb{std::uint8_t(y), std::uint8_t(x * 4), std::uint8_t(255 - y)}; }},
        {"1-px coloured rows", 96, 34, 4, [](int, int y) { return std::array{kRed, kBlue, kGreen, kWhite, kBlack}[y % 5]; }},
        {"1-px coloured columns", 70, 16, 0, [](int x, int) { return std::array{kRed, kBlue, kGreen, kWhite, kBlack}[x % 5]; }},
        {"1-px grid lines on white", 67, 37, 20, [](int x, int y) { return x % 7 == 0 ? kBlue : y % 5 == 0 ? kRed : kWhite; }},
        {"random noise", 131, 67, 20, noise},
        {"noise 1x1", 1, 1, 3, noise},
        {"noise 1x5", 1, 5, 0, noise},
        {"noise 5x1", 5, 1, 0, noise},
        {"noise 33x3", 33, 3, 8, noise},
    };
}

// NV12 planes of any size, in a buffer with padded rows whose padding must stay untouched.
struct Planes {
    static constexpr std::uint8_t kCanary = 0xA5;
    int width, height, lumaStride, chromaStride;
    std::vector<std::uint8_t> bytes;

    Planes(int w, int h) : width(w), height(h), lumaStride(w + 7), chromaStride((w + 1) / 2 * 2 + 5) {
        bytes.assign(static_cast<std::size_t>(lumaStride) * h + static_cast<std::size_t>(chromaStride) * ((h + 1) / 2), kCanary);
    }
    NV12PlanesView view() { return {bytes.data(), lumaStride, bytes.data() + lumaStride * height, chromaStride}; }
    int luma(int x, int y) const { return bytes[y * lumaStride + x]; }
    int cb(int cx, int cy) const { return bytes[lumaStride * height + cy * chromaStride + cx * 2]; }
    int cr(int cx, int cy) const { return bytes[lumaStride * height + cy * chromaStride + cx * 2 + 1]; }
};

Planes convertWith(const rtc::PixelBuffer& src, NV12Kernel kernel) {
    Planes out(src.width, src.height);
    convertBGRAToNV12({src.bytes.data(), src.width, src.height, src.stride0}, out.view(), kernel);
    return out;
}

// The conversion in real numbers: BT.709, video range, chroma from the mean of the block's pixels.
struct Exact {
    double y, cb, cr;
};
Exact exact(double r, double g, double b) {
    return {16 + 219.0 / 255 * (0.2126 * r + 0.7152 * g + 0.0722 * b), 128 + 224.0 / 255 * (-0.1146 * r - 0.3854 * g + 0.5 * b),
            128 + 224.0 / 255 * (0.5 * r - 0.4542 * g - 0.0458 * b)};
}

// The largest distance of any output byte from the rounded exact value.
int worstAgainstFormula(const Pattern& p, const Planes& out) {
    int worst = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const Rgb c = p.rgb(x, y);
            worst = std::max(worst, static_cast<int>(std::abs(std::lround(exact(c[0], c[1], c[2]).y) - out.luma(x, y))));
        }
    for (int cy = 0; cy < (p.height + 1) / 2; ++cy)
        for (int cx = 0; cx < (p.width + 1) / 2; ++cx) {
            double r = 0, g = 0, b = 0;
            int n = 0;
            for (int y = cy * 2; y < std::min(cy * 2 + 2, p.height); ++y)
                for (int x = cx * 2; x < std::min(cx * 2 + 2, p.width); ++x, ++n) {
                    const Rgb c = p.rgb(x, y);
                    r += c[0], g += c[1], b += c[2];
                }
            const Exact e = exact(r / n, g / n, b / n);
            worst = std::max(worst, static_cast<int>(std::abs(std::lround(e.cb) - out.cb(cx, cy))));
            worst = std::max(worst, static_cast<int>(std::abs(std::lround(e.cr) - out.cr(cx, cy))));
        }
    return worst;
}

TEST(NV12Kernels, EveryKernelMatchesTheReferenceAndTheFormula) {
    for (const auto& p : patterns()) {
        SCOPED_TRACE(p.name);
        const auto src = draw(p.width, p.height, p.padding, p.rgb);
        const Planes reference = convertWith(src, NV12Kernel::scalar);
        EXPECT_LE(worstAgainstFormula(p, reference), 1);
        for (auto kernel : supportedNV12Kernels()) {
            SCOPED_TRACE(nv12KernelName(kernel));
            // Byte for byte, row padding (still the canary) included.
            EXPECT_EQ(convertWith(src, kernel).bytes, reference.bytes);
        }
    }
}

TEST(NV12Kernels, DispatchOffersEveryPathTheCpuRuns) {
    const auto& kernels = supportedNV12Kernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_EQ(kernels.front(), NV12Kernel::scalar);
    EXPECT_EQ(kernels.back(), bestNV12Kernel());
#if defined(__x86_64__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    std::vector<NV12Kernel> expected{NV12Kernel::scalar, NV12Kernel::sse2};
    if (avx2) expected.push_back(NV12Kernel::avx2);
    EXPECT_EQ(kernels, expected);
    if (!avx2) std::printf("SKIPPED LOUDLY: this CPU has no AVX2; its kernel was not run\n");
#endif
    for (auto kernel : kernels) EXPECT_EQ(NV12Converter(kernel).kernel(), kernel);
    EXPECT_EQ(NV12Converter().kernel(), bestNV12Kernel());
}

// Every luma byte and every CbCr pair of a converted solid frame.
void expectSolid(const rtc::PixelBuffer& nv12, int y, int cb, int cr) {
    for (int row = 0; row < nv12.height; ++row)
        for (int col = 0; col < nv12.width; ++col)
            ASSERT_EQ(nv12.bytes[row * nv12.stride0 + col], y) << row << "," << col;
    for (int row = 0; row < nv12.height / 2; ++row)
        for (int col = 0; col < nv12.width / 2; ++col) {
            const auto* p = &nv12.bytes[nv12.offset1 + row * nv12.stride1 + col * 2];
            ASSERT_EQ(p[0], cb) << row << "," << col;
            ASSERT_EQ(p[1], cr) << row << "," << col;
        }
}

TEST(NV12Converter, ExactBT709VideoRangeValues) {
    // Y = 16 + 219 (0.2126 R + 0.7152 G + 0.0722 B); Cb, Cr = 128 + 224 (row . RGB), rounded.
    struct Row { const char* name; std::uint8_t r, g, b; int y, cb, cr; };
    for (auto kernel : supportedNV12Kernels()) {
        SCOPED_TRACE(nv12KernelName(kernel));
        NV12Converter converter(kernel);
        for (auto row : {Row{"white", 255, 255, 255, 235, 128, 128}, Row{"black", 0, 0, 0, 16, 128, 128},
                         Row{"red", 255, 0, 0, 63, 102, 240}, Row{"green", 0, 255, 0, 173, 42, 26},
                         Row{"blue", 0, 0, 255, 32, 240, 118}, Row{"grey", 128, 128, 128, 126, 128, 128}}) {
            SCOPED_TRACE(row.name);
            auto out = converter.convert(makeSolidBGRA(64, 32, row.r, row.g, row.b));
            ASSERT_TRUE(out);
            EXPECT_EQ(out->format, rtc::PixelFormat::nv12);
            ASSERT_EQ(out->bytes.size(), 64u * 32u * 3u / 2u);
            expectSolid(*out, row.y, row.cb, row.cr);
        }
    }
}

// Chroma is the mean of both rows of each pair: red above blue gives the colour between them, not
// the lower row's blue (Cb 240, Cr 118), as a converter that samples one row of each pair would.
TEST(NV12Converter, ChromaAveragesBothRowsOfEachPair) {
    const auto stripes = draw(64, 32, 0, [](int, int y) { return y % 2 ? kBlue : kRed; });
    const auto columns = draw(64, 32, 0, [](int x, int) { return x % 2 ? kBlue : kRed; });
    for (auto kernel : supportedNV12Kernels()) {
        SCOPED_TRACE(nv12KernelName(kernel));
        NV12Converter converter(kernel);
        for (const auto* src : {&stripes, &columns}) {
            auto out = converter.convert(*src);
            ASSERT_TRUE(out);
            for (int cy = 0; cy < 16; ++cy)
                for (int cx = 0; cx < 32; ++cx) {
                    const auto* p = &out->bytes[out->offset1 + cy * out->stride1 + cx * 2];
                    ASSERT_EQ(p[0], 171) << cx << "," << cy;
                    ASSERT_EQ(p[1], 179) << cx << "," << cy;
                }
            EXPECT_EQ(out->bytes[src == &stripes ? out->stride0 : 1], 32);  // blue's luma on the odd row or column
            EXPECT_EQ(out->bytes[0], 63);                                    // red's
        }
    }
}

// Within one code of libswscale averaging each 2x2 block, everywhere (its fixed-point rounding
// differs from ours), through the converter's crop to even sizes and padded source rows.
TEST(NV12Converter, WithinOneCodeOfLibswscaleWithABoxFilter) {
    NV12Converter converter;
    for (const auto& p : patterns()) {
        // Below two chroma rows libswscale's vertical filter no longer averages both rows.
        if (p.width < 2 || p.height < 4) continue;
        SCOPED_TRACE(p.name);
        const auto src = draw(p.width, p.height, p.padding, p.rgb);
        auto ours = converter.convert(src);
        ASSERT_TRUE(ours);
        const auto theirs = testing::SwscaleNV12(ours->width, ours->height, SWS_AREA | SWS_FULL_CHR_H_INP).convert(src.bytes.data(), src.stride0);
        ASSERT_EQ(theirs.size(), ours->bytes.size());
        int worst = 0;
        for (std::size_t i = 0; i < theirs.size(); ++i) worst = std::max(worst, std::abs(theirs[i] - ours->bytes[i]));
        EXPECT_LE(worst, 1);
    }
}

TEST(NV12Converter, OddSizesLoseTheLastColumnAndRow) {
    NV12Converter converter;
    auto out = converter.convert(makeSolidBGRA(33, 17, 255, 255, 255));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 32);
    EXPECT_EQ(out->height, 16);
    EXPECT_EQ(out->offset1, 32u * 16u);
    EXPECT_EQ(out->bytes.size(), 32u * 16u + 16u * 8u * 2u);
    expectSolid(*out, 235, 128, 128);
}

TEST(NV12Converter, HonoursPaddedRowsAndRefusesMalformedBuffers) {
    NV12Converter converter;
    auto padded = makeSolidBGRA(16, 8, 0, 0, 0);
    rtc::PixelBuffer wide = padded;
    wide.stride0 = 16 * 4 + 32;
    wide.bytes.assign(static_cast<std::size_t>(wide.stride0) * 8, 0xFF);  // padding is white
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 16; ++col) {
            auto* p = &wide.bytes[row * wide.stride0 + col * 4];
            p[0] = p[1] = p[2] = 0;
        }
    auto out = converter.convert(wide);
    ASSERT_TRUE(out);
    expectSolid(*out, 16, 128, 128);
    // Straight from memory the caller owns.
    out = converter.convert(std::span<const std::uint8_t>(wide.bytes), 16, 8, wide.stride0);
    ASSERT_TRUE(out);
    expectSolid(*out, 16, 128, 128);

    auto shortBytes = padded;
    shortBytes.bytes.resize(shortBytes.bytes.size() - 1);
    EXPECT_FALSE(converter.convert(shortBytes));
    auto narrowStride = padded;
    narrowStride.stride0 = 8;
    EXPECT_FALSE(converter.convert(narrowStride));
    auto nv12 = padded;
    nv12.format = rtc::PixelFormat::nv12;
    EXPECT_FALSE(converter.convert(nv12));
    EXPECT_FALSE(converter.convert(makeSolidBGRA(1, 1, 0, 0, 0)));
    // Sizes whose products would overflow are refused before anything is read.
    EXPECT_FALSE(converter.convert(std::span<const std::uint8_t>(wide.bytes), 1 << 29, 2, 1 << 30));
    EXPECT_FALSE(converter.convert(std::span<const std::uint8_t>(wide.bytes), 16, 1 << 20, wide.stride0));
}

TEST(NV12Converter, FramesComeBackToThePoolWhenReleased) {
    auto converter = std::make_unique<NV12Converter>();
    const auto frame = makeSolidBGRA(64, 32, 1, 2, 3);
    auto first = converter->convert(frame);
    const auto* storage = first->bytes.data();
    auto held = converter->convert(frame);  // the first is still out: a second buffer
    EXPECT_NE(held->bytes.data(), storage);
    first.reset();
    EXPECT_EQ(converter->buffersIdle(), 1u);
    EXPECT_EQ(converter->convert(frame)->bytes.data(), storage);  // reused, then released again
    EXPECT_EQ(converter->buffersAllocated(), 2u);

    // A new size frees the old buffers as they come back.
    EXPECT_TRUE(converter->convert(makeSolidBGRA(32, 16, 1, 2, 3)));
    held.reset();
    EXPECT_EQ(converter->buffersIdle(), 1u);  // only the 32x16 one
    EXPECT_EQ(converter->buffersAllocated(), 3u);

    // A buffer may outlive its converter.
    held = converter->convert(frame);
    converter.reset();
    EXPECT_EQ(held->width, 64);
    held.reset();
}

}  // namespace
}  // namespace zorv
