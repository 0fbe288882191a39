#include "map/image_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

constexpr double lanczos_a = 3.0;

double lanczos3(double x)
{
    x = std::abs(x);
    if (x < 1e-12)
        return 1.0;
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
    int stride = 0;
};

Taps make_taps(int in_size, int out_size)
{
    const double scale = double(in_size) / out_size;
    // When shrinking, the kernel widens with the scale so every input pixel contributes.
    const double filter_scale = std::max(scale, 1.0);
    const double support = lanczos_a * filter_scale;
    Taps taps;
    taps.stride = int(std::ceil(support)) * 2 + 1;
    taps.first.resize(size_t(out_size));
    taps.count.resize(size_t(out_size));
    taps.weights.assign(size_t(out_size) * size_t(taps.stride), 0.0f);
    std::vector<double> w(size_t(taps.stride));
    for (int i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(center - support + 0.5)));
        const int hi = std::min(in_size, int(std::floor(center + support + 0.5)));
        const int n = std::min(hi - lo, taps.stride);
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            w[size_t(k)] = lanczos3((lo + k + 0.5 - center) / filter_scale);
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

inline uint8_t to_byte(float v)
{
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Exact rounding of x / 255 for 0 ≤ x ≤ 255 × 255.
inline uint32_t div255(uint32_t x)
{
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
    if (src.size() == size)
        return src;

    // Horizontal pass into a float buffer of premultiplied values (out_w × in_h), then a
    // vertical pass row by row into the result.
    std::vector<float> mid(size_t(out_w) * size_t(in_h) * 4);
    std::vector<float> row(size_t(in_w) * 4);
    const bool same_width = in_w == out_w;
    const Taps htaps = same_width ? Taps{} : make_taps(in_w, out_w);
    for (int y = 0; y < in_h; ++y) {
        const uint8_t* s = src.constScanLine(y);
        for (int x = 0; x < in_w; ++x) {
            const float a = s[4 * x + 3];
            const float f = a / 255.0f;
            row[size_t(4 * x)] = s[4 * x] * f;
            row[size_t(4 * x + 1)] = s[4 * x + 1] * f;
            row[size_t(4 * x + 2)] = s[4 * x + 2] * f;
            row[size_t(4 * x + 3)] = a;
        }
        float* out = &mid[size_t(y) * size_t(out_w) * 4];
        if (same_width) {
            std::copy(row.begin(), row.end(), out);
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
    const Taps vtaps = make_taps(in_h, out_h);
    const size_t row_len = size_t(out_w) * 4;
    std::vector<float> acc(row_len);
    for (int y = 0; y < out_h; ++y) {
        if (in_h == out_h) {
            std::copy_n(&mid[size_t(y) * row_len], row_len, acc.begin());
        } else {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = &vtaps.weights[size_t(y) * size_t(vtaps.stride)];
            for (int k = 0, n = vtaps.count[size_t(y)]; k < n; ++k) {
                const float wk = w[k];
                const float* in = &mid[size_t(vtaps.first[size_t(y)] + k) * row_len];
                for (size_t i = 0; i < row_len; ++i)
                    acc[i] += wk * in[i];
            }
        }
        uint8_t* d = result.scanLine(y);
        for (int x = 0; x < out_w; ++x) {
            const float* p = &acc[size_t(4 * x)];
            const float a = std::clamp(p[3], 0.0f, 255.0f);
            const uint8_t ab = to_byte(a);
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
            for (int c = 0; c < 4; ++c)
                b[4 * x + c] = uint8_t(div255(b[4 * x + c] * (255 - m) + s[4 * x + c] * m));
        }
    }
}
