/*
 * Checks the resampling and pasting of RGBA images against a second code path and against exact
 * arithmetic. Seeded random images go through the AVX2 and SSE2 paths, which must agree to the
 * last bit, and then through a paste at equal size, which must match a blend computed here pixel
 * by pixel. The processor switch is shared by the whole process, so the test that flips it also
 * turns it back on.
 */
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "raster/image_ops.h"
#include "raster/simd_level.h"

namespace {

// Smooth colours, hard edges, and alpha from fully transparent to opaque.
QImage random_rgba(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255), coin(0, 3);
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w; ++x, p += 4) {
            // A ramp from 0 to 255 across the row; the max keeps a one-pixel-wide image from
            // dividing by zero.
            p[0] = uchar(x * 255 / std::max(1, w - 1));
            p[1] = uchar(byte(rng));
            p[2] = uchar((x / 7 + y / 5) % 2 ? 250 : 5);
            // A quarter of the pixels become fully transparent and a quarter opaque, so both
            // extremes turn up often.
            const int c = coin(rng);
            p[3] = uchar(c == 0 ? 0 : c == 1 ? 255 : byte(rng));
        }
    }
    return image;
}

}  // namespace

TEST(ImageOps, Avx2AndSse2ResampleAlike)
{
    if (!avx2_enabled())
        GTEST_SKIP() << "no AVX2 on this processor";
    struct Case {
        QSize from, to;
    };
    const Case cases[] = {
        {{512, 512}, {256, 256}}, {{100, 70}, {256, 256}}, {{300, 256}, {256, 256}}, {{256, 300}, {256, 256}},
        {{1024, 1024}, {256, 256}}, {{257, 129}, {100, 51}}, {{3, 3}, {7, 5}}, {{9, 2}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.width() << "x" << c.from.height() << " to " << c.to.width() << "x"
                                        << c.to.height());
        const QImage in = random_rgba(c.from.width(), c.from.height(), unsigned(c.from.width()));
        const QImage base = random_rgba(c.to.width(), c.to.height(), 99);
        QImage pasted[2] = {base, base};
        QImage resampled[2];
        for (int sse2 = 0; sse2 < 2; ++sse2) {
            // Index 0 holds the AVX2 result and index 1 the SSE2 result.
            set_avx2_enabled(!sse2);
            resampled[sse2] = resample_lanczos3(in, c.to);
            paste_resampled(pasted[sse2], in, c.to, 0.6);
        }
        set_avx2_enabled(true);
        EXPECT_EQ(resampled[0], resampled[1]);
        EXPECT_EQ(pasted[0], pasted[1]);
    }
}

TEST(ImageOps, PasteWithOpacityFollowsTheFormulaForEveryAlpha)
{
    // Every overlay alpha over varied bases; odd widths reach the loops' last pixels. Some
    // opacities (0.35, 0.7) have no 16-bit multiplier that truncates like a × opacity does.
    const int w = 37, h = 7;
    const QImage base = random_rgba(w, h, 1);
    QImage overlay = random_rgba(w, h, 2);
    // 37 × 7 is 259 pixels, so alphas 0 to 255 all occur and 0, 1 and 2 occur twice.
    for (int i = 0; i < w * h; ++i)
        overlay.scanLine(i / w)[4 * (i % w) + 3] = uchar(i % 256);
    for (double opacity : {0.0, 0.1, 0.29, 0.35, 0.5, 0.7, 0.999, 1.0, 2.0}) {
        SCOPED_TRACE(opacity);
        QImage result = base;
        paste_resampled(result, overlay, overlay.size(), opacity);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uchar* b = base.constScanLine(y) + 4 * x;
                const uchar* o = overlay.constScanLine(y) + 4 * x;
                // The scaled alpha is truncated, not rounded: 100 × 0.29 is just below 29 and
                // gives 28. Opacities above 1 count as 1.
                const int m = opacity >= 1 ? o[3] : int(std::trunc(o[3] * opacity));
                for (int c = 0; c < 4; ++c) {
                    const int v = c == 3 ? m : o[c];
                    // With b = 200, v = 250 and m = 28 this is 52400 / 255 = 205.49, so 205. The
                    // alpha channel blends m itself over the base alpha.
                    const int expected = int(std::lround((b[c] * (255 - m) + v * m) / 255.0));
                    ASSERT_EQ(result.constScanLine(y)[4 * x + c], expected) << x << "," << y << " channel " << c;
                }
            }
    }
}
