/*
 * Resizes images with a Lanczos-3 filter, scales their alpha, and pastes one image onto another
 * through its own alpha, working on straight-alpha RGBA8888 throughout. Resizing builds weight
 * tables for each axis, filters premultiplied floats across and then down, and converts back to
 * straight bytes at the end. The weight tables and float buffers are thread-local, so calls on
 * different threads share no scratch state. The two in-place operations convert their target to
 * RGBA8888 before touching bytes.
 */
#include "map/image_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORVIK_SSE2 1
#endif

namespace {

constexpr double lanczos_a = 3.0;

double lanczos3(double x)
{
    x = std::abs(x);
    // At zero the formula below would be 0/0; its limit there is 1.
    if (x < 1e-12)
        return 1.0;
    // The window ends here: beyond three lobes a pixel has no influence.
    if (x >= lanczos_a)
        return 0.0;
    const double px = std::numbers::pi * x;
    return lanczos_a * std::sin(px) * std::sin(px / lanczos_a) / (px * px);
}

// The taps of one output position: input indices first..first+count-1 with their weights.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // `stride` weights per output position
    // The same for every position, so position i starts at weights[i * stride]; slots past its
    // count stay zero and are not read.
    int stride = 0;
};

Taps make_taps(int in_size, int out_size)
{
    const double scale = double(in_size) / out_size;
    // When shrinking, the kernel widens with the scale so every input pixel contributes.
    const double filter_scale = std::max(scale, 1.0);
    // Reach of the kernel in input pixels: 3 when enlarging, 6 when halving (scale 2), which gives
    // a stride of 13.
    const double support = lanczos_a * filter_scale;
    Taps taps;
    taps.stride = int(std::ceil(support)) * 2 + 1;
    taps.first.resize(size_t(out_size));
    taps.count.resize(size_t(out_size));
    taps.weights.assign(size_t(out_size) * size_t(taps.stride), 0.0f);
    std::vector<double> w(size_t(taps.stride));
    for (int i = 0; i < out_size; ++i) {
        // Pixel centres lie at half coordinates. Going from 8 pixels to 4, output 0 has its centre
        // at 1.0 in the input, and with a support of 6 it reads inputs 0 to 6 after the clamp at
        // the left edge.
        const double center = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(center - support + 0.5)));
        const int hi = std::min(in_size, int(std::floor(center + support + 0.5)));
        const int n = std::min(hi - lo, taps.stride);
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            w[size_t(k)] = lanczos3((lo + k + 0.5 - center) / filter_scale);
            // Dividing by this sum makes the weights add up to 1, so flat areas keep their value
            // even where the image edge cuts the kernel off.
            sum += w[size_t(k)];
        }
        taps.first[size_t(i)] = lo;
        taps.count[size_t(i)] = n;
        float* out = &taps.weights[size_t(i) * size_t(taps.stride)];
        for (int k = 0; k < n; ++k)
            out[k] = float(sum != 0 ? w[size_t(k)] / sum : 0);
    }
    return taps;
}

// The taps for one pair of sizes, kept per thread: a tile worker resamples every tile of an
// overlay with the same sizes.
const Taps& cached_taps(int in_size, int out_size, int slot)
{
    struct Entry {
        int in = -1, out = -1;
        Taps taps;
    };
    // Slot 0 serves the horizontal pass and slot 1 the vertical one, so neither evicts the other's
    // table. The returned reference stays good until the same thread asks for other sizes in the
    // same slot.
    thread_local Entry entries[2];
    Entry& e = entries[slot];
    if (e.in != in_size || e.out != out_size) {
        e.taps = make_taps(in_size, out_size);
        e.in = in_size;
        e.out = out_size;
    }
    return e.taps;
}

// out[i] = Σ_k w[k] × rows[k][i] for i < n, where rows[k] = first_row + k × stride.
void weighted_rows(float* out, const float* first_row, size_t stride, const float* w, int taps, size_t n)
{
    size_t i = 0;
#ifdef QUORVIK_SSE2
    // Eight floats, or two RGBA pixels, per step, with unaligned loads because rows may start
    // anywhere. What remains falls to the scalar loop, which also does all the work without SSE2.
    for (; i + 8 <= n; i += 8) {
        __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
        const float* in = first_row + i;
        for (int k = 0; k < taps; ++k, in += stride) {
            const __m128 wk = _mm_set1_ps(w[k]);
            s0 = _mm_add_ps(s0, _mm_mul_ps(wk, _mm_loadu_ps(in)));
            s1 = _mm_add_ps(s1, _mm_mul_ps(wk, _mm_loadu_ps(in + 4)));
        }
        _mm_storeu_ps(out + i, s0);
        _mm_storeu_ps(out + i + 4, s1);
    }
#endif
    for (; i < n; ++i) {
        float sum = 0;
        for (int k = 0; k < taps; ++k)
            sum += w[k] * first_row[size_t(k) * stride + i];
        out[i] = sum;
    }
}

inline uint8_t to_byte(float v)
{
    return uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

// Exact rounding of x / 255 for 0 ≤ x ≤ 255 × 255.
inline uint32_t div255(uint32_t x)
{
    // For x = 128 this gives 256, then (256 + 1) >> 8 = 1; for x = 127 it gives 255, then 0.
    x += 128;
    return (x + (x >> 8)) >> 8;
}

QImage as_rgba(const QImage& image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace

QImage resample_lanczos3(const QImage& image, QSize size)
{
    const QImage src = as_rgba(image);
    const int in_w = src.width(), in_h = src.height();
    const int out_w = size.width(), out_h = size.height();
    if (out_w <= 0 || out_h <= 0 || src.isNull())
        return {};
    // An unchanged size skips filtering, but the result is still RGBA8888.
    if (src.size() == size)
        return src;

    // Horizontal pass into a float buffer of premultiplied values (out_w × in_h), then a
    // vertical pass row by row into the result.
    // Scratch space is kept per thread: tile workers resample tile after tile, and fresh
    // megabyte buffers would cost more in page faults than the filtering itself.
    thread_local std::vector<float> mid, row, acc;
    mid.resize(size_t(out_w) * size_t(in_h) * 4);
    row.resize(size_t(in_w) * 4);
    const bool same_width = in_w == out_w;
    const Taps& htaps = cached_taps(in_w, out_w, 0);
    for (int y = 0; y < in_h; ++y) {
        const uint8_t* s = src.constScanLine(y);
        for (int x = 0; x < in_w; ++x) {
            const float a = s[4 * x + 3];
            // Weighting colour by alpha keeps the hidden colour of transparent pixels from
            // bleeding into visible edges.
            const float f = a / 255.0f;
            row[size_t(4 * x)] = s[4 * x] * f;
            row[size_t(4 * x + 1)] = s[4 * x + 1] * f;
            row[size_t(4 * x + 2)] = s[4 * x + 2] * f;
            row[size_t(4 * x + 3)] = a;
        }
        float* out = &mid[size_t(y) * size_t(out_w) * 4];
        if (same_width) {
            std::copy_n(row.begin(), size_t(in_w) * 4, out);
            continue;
        }
        for (int x = 0; x < out_w; ++x) {
            const float* w = &htaps.weights[size_t(x) * size_t(htaps.stride)];
            const float* in = &row[size_t(htaps.first[size_t(x)]) * 4];
            std::array<float, 4> acc{0, 0, 0, 0};
            for (int k = 0, n = htaps.count[size_t(x)]; k < n; ++k)
                for (int c = 0; c < 4; ++c)
                    acc[size_t(c)] += w[k] * in[4 * k + c];
            std::copy(acc.begin(), acc.end(), out + 4 * x);
        }
    }

    QImage result(out_w, out_h, QImage::Format_RGBA8888);
    const Taps& vtaps = cached_taps(in_h, out_h, 1);
    const size_t row_len = size_t(out_w) * 4;
    acc.resize(row_len);
    for (int y = 0; y < out_h; ++y) {
        if (in_h == out_h) {
            std::copy_n(&mid[size_t(y) * row_len], row_len, acc.begin());
        } else {
            weighted_rows(acc.data(), &mid[size_t(vtaps.first[size_t(y)]) * row_len], row_len,
                          &vtaps.weights[size_t(y) * size_t(vtaps.stride)], vtaps.count[size_t(y)], row_len);
        }
        uint8_t* d = result.scanLine(y);
        for (int x = 0; x < out_w; ++x) {
            const float* p = &acc[size_t(4 * x)];
            // The kernel's negative lobes can take alpha below 0 or above 255.
            const float a = std::clamp(p[3], 0.0f, 255.0f);
            const uint8_t ab = to_byte(a);
            // Alpha under 0.5 rounds to 0; writing a clear pixel here also keeps the division
            // below away from zero.
            if (ab == 0) {
                d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = d[4 * x + 3] = 0;
                continue;
            }
            // Ringing can push a colour above its alpha; clamp before undoing the premultiply.
            const float k = 255.0f / a;
            for (int c = 0; c < 3; ++c)
                d[4 * x + c] = to_byte(std::clamp(p[c], 0.0f, a) * k);
            d[4 * x + 3] = ab;
        }
    }
    return result;
}

void scale_alpha(QImage& rgba, double factor)
{
    if (factor >= 1.0)
        return;
    if (rgba.format() != QImage::Format_RGBA8888)
        rgba = rgba.convertToFormat(QImage::Format_RGBA8888);
    // One entry per possible alpha, truncated rather than rounded: 255 at factor 0.5 becomes 127.
    // Colours need no change because alpha is not premultiplied into them.
    std::array<uint8_t, 256> table{};
    for (int a = 0; a < 256; ++a)
        table[size_t(a)] = uint8_t(std::clamp(std::trunc(a * factor), 0.0, 255.0));
    for (int y = 0; y < rgba.height(); ++y) {
        uint8_t* p = rgba.scanLine(y);
        for (int x = 0; x < rgba.width(); ++x)
            p[4 * x + 3] = table[p[4 * x + 3]];
    }
}

void paste_with_alpha_mask(QImage& base, const QImage& overlay)
{
    if (base.format() != QImage::Format_RGBA8888)
        base = base.convertToFormat(QImage::Format_RGBA8888);
    const QImage o = as_rgba(overlay);
    // Both images are aligned at their top-left corners; whatever lies outside the overlap stays
    // as it is.
    const int w = std::min(base.width(), o.width());
    const int h = std::min(base.height(), o.height());
    for (int y = 0; y < h; ++y) {
        uint8_t* b = base.scanLine(y);
        const uint8_t* s = o.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t m = s[4 * x + 3];
            if (m == 0)
                continue;
            if (m == 255) {
                std::copy_n(s + 4 * x, 4, b + 4 * x);
                continue;
            }
            // Alpha is mixed by the same formula as the colours: an overlay alpha of 128 on an
            // opaque base gives (255 × 127 + 128 × 128) / 255, rounded to 191.
            for (int c = 0; c < 4; ++c)
                b[4 * x + c] = uint8_t(div255(b[4 * x + c] * (255 - m) + s[4 * x + c] * m));
        }
    }
}
