#include "raster/image_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "raster/simd_level.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QUORVIK_SSE2 1
// With GCC and Clang the filter loops also come in an AVX2 version, chosen at run time.
#ifdef QUORVIK_AVX2_BUILD
#include <immintrin.h>
#define QUORVIK_AVX2 1
#endif
#endif

namespace {

constexpr double lanczos_a = 3.0;
constexpr int weight_bits = 14;
constexpr int weight_one = 1 << weight_bits;
// Premultiplied values are c × a / 4 (alpha: 255 × a / 4), so a level of alpha is 63.75
// units and the largest value, 16256, leaves room in 16 bits for the filter's overshoot.
constexpr float units_per_level = 255.0f / 4.0f;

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

// The taps of each output position: input indices first, first + 1, … with their weights in
// fixed point. Every position has the same number of weight pairs (zeros past `count`), the
// pair k = (w[2k], w[2k+1]) held as one 32-bit value, four times over for the SIMD lanes.
struct Taps {
    int in = -1, out = -1;
    int pairs = 0;
    std::vector<int> first, count;
    std::vector<int32_t> weights;  // out × pairs × 4
    // The same for two outputs side by side (2i in the low 4 lanes, 2i + 1 in the high ones).
    std::vector<int32_t> weights_x2;  // ⌈out / 2⌉ × pairs × 8

    const int32_t* pair_weights(int i) const { return &weights[size_t(i) * size_t(pairs) * 4]; }
    const int32_t* pair_weights_x2(int i) const { return &weights_x2[size_t(i / 2) * size_t(pairs) * 8]; }
};

void make_taps(Taps& taps, int in_size, int out_size)
{
    const double scale = double(in_size) / out_size;
    // When shrinking, the kernel widens with the scale so every input pixel contributes.
    const double filter_scale = std::max(scale, 1.0);
    const double support = lanczos_a * filter_scale;
    const int stride = int(std::ceil(support)) * 2 + 1;
    std::vector<std::vector<int>> fixed(static_cast<size_t>(out_size));
    taps.first.resize(size_t(out_size));
    taps.count.resize(size_t(out_size));
    int widest = 1;
    std::vector<double> w;
    for (int i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(center - support + 0.5)));
        const int hi = std::min(in_size, int(std::floor(center + support + 0.5)));
        const int n = std::max(1, std::min(hi - lo, stride));
        w.assign(size_t(n), 0.0);
        double sum = 0;
        for (int k = 0; k < n; ++k)
            sum += w[size_t(k)] = lanczos3((lo + k + 0.5 - center) / filter_scale);
        // Rounded weights, the largest absorbing the rounding so they add up to exactly one:
        // a flat area then stays exactly flat.
        std::vector<int>& f = fixed[size_t(i)];
        f.resize(size_t(n));
        int total = 0, largest = 0;
        for (int k = 0; k < n; ++k) {
            f[size_t(k)] = sum != 0 ? int(std::lround(w[size_t(k)] / sum * weight_one)) : 0;
            total += f[size_t(k)];
            if (std::abs(f[size_t(k)]) > std::abs(f[size_t(largest)]))
                largest = k;
        }
        f[size_t(largest)] += weight_one - total;
        taps.first[size_t(i)] = std::min(lo, in_size - 1);
        taps.count[size_t(i)] = n;
        widest = std::max(widest, n);
    }
    taps.pairs = (widest + 1) / 2;
    taps.weights.assign(size_t(out_size) * size_t(taps.pairs) * 4, 0);
    for (int i = 0; i < out_size; ++i) {
        const std::vector<int>& f = fixed[size_t(i)];
        for (int k = 0; k < taps.pairs; ++k) {
            const int w0 = 2 * k < int(f.size()) ? f[size_t(2 * k)] : 0;
            const int w1 = 2 * k + 1 < int(f.size()) ? f[size_t(2 * k + 1)] : 0;
            const int32_t pair = int32_t(uint32_t(uint16_t(int16_t(w1))) << 16 | uint16_t(int16_t(w0)));
            std::fill_n(&taps.weights[(size_t(i) * size_t(taps.pairs) + size_t(k)) * 4], 4, pair);
        }
    }
    taps.weights_x2.assign(size_t((out_size + 1) / 2) * size_t(taps.pairs) * 8, 0);
    for (int i = 0; i < out_size; ++i)
        for (int k = 0; k < taps.pairs; ++k)
            std::copy_n(&taps.weights[(size_t(i) * size_t(taps.pairs) + size_t(k)) * 4], 4,
                        &taps.weights_x2[(size_t(i / 2) * size_t(taps.pairs) + size_t(k)) * 8 + size_t(i % 2) * 4]);
    taps.in = in_size;
    taps.out = out_size;
}

#ifdef QUORVIK_AVX2
bool has_avx2()
{
    return avx2_enabled();
}
#endif

// The taps for one pair of sizes, kept per thread: a tile worker resamples every tile of an
// overlay with the same sizes.
const Taps& cached_taps(int in_size, int out_size, int slot)
{
    thread_local Taps entries[2];
    Taps& t = entries[slot];
    if (t.in != in_size || t.out != out_size)
        make_taps(t, in_size, out_size);
    return t;
}

inline int16_t low16(int32_t pair)
{
    return int16_t(uint16_t(uint32_t(pair)));
}

inline int16_t high16(int32_t pair)
{
    return int16_t(uint16_t(uint32_t(pair) >> 16));
}

#ifdef QUORVIK_AVX2
// premultiply_row for whole groups of four pixels; returns how many pixels it did.
__attribute__((target("avx2"))) int premultiply_avx2(const uint8_t* s, int16_t* d, int n)
{
    const __m256i opaque = _mm256_set_epi16(255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0);
    const __m256i two = _mm256_set1_epi16(2);
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x)));
        const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(p, 0xFF), 0xFF);
        const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_or_si256(p, opaque), alpha), two), 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), v);
    }
    return x;
}
#endif

// One row to premultiplied units: colours c × a / 4, alpha 255 × a / 4, rounded.
void premultiply_row(const uint8_t* s, int16_t* d, int n)
{
    int x = 0;
#ifdef QUORVIK_AVX2
    if (has_avx2())
        x = premultiply_avx2(s, d, n);
#endif
#ifdef QUORVIK_SSE2
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0), two = _mm_set1_epi16(2);
    auto two_pixels = [&](__m128i p) {
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xFF), 0xFF);
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_or_si128(p, opaque), alpha), two), 2);
    };
    for (; x + 4 <= n; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), two_pixels(_mm_unpacklo_epi8(p, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x + 8), two_pixels(_mm_unpackhi_epi8(p, zero)));
    }
#endif
    for (; x < n; ++x) {
        const int a = s[4 * x + 3];
        for (int c = 0; c < 3; ++c)
            d[4 * x + c] = int16_t((s[4 * x + c] * a + 2) >> 2);
        d[4 * x + 3] = int16_t((255 * a + 2) >> 2);
    }
}

// out = Σ_k w_k × rows[k], rounded back to units, for values [from, values), a multiple of 8.
void vertical(const int16_t* const* rows, const int32_t* pair_weights, int pairs, int16_t* out, size_t from,
              size_t values)
{
#ifdef QUORVIK_SSE2
    const __m128i half = _mm_set1_epi32(weight_one / 2);
    for (size_t i = from; i < values; i += 8) {
        __m128i lo = half, hi = half;
        for (int k = 0; k < pairs; ++k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k] + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k + 1] + i));
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair_weights + 4 * k));
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packs_epi32(_mm_srai_epi32(lo, weight_bits), _mm_srai_epi32(hi, weight_bits)));
    }
#else
    for (size_t i = from; i < values; ++i) {
        int32_t sum = weight_one / 2;
        for (int k = 0; k < pairs; ++k)
            sum += rows[2 * k][i] * low16(pair_weights[4 * k]) + rows[2 * k + 1][i] * high16(pair_weights[4 * k]);
        out[i] = int16_t(std::clamp(sum >> weight_bits, -32768, 32767));
    }
#endif
}

#ifdef QUORVIK_AVX2
__attribute__((target("avx2"))) void vertical_avx2(const int16_t* const* rows, const int32_t* pair_weights, int pairs,
                                                   int16_t* out, size_t values)
{
    const __m256i half = _mm256_set1_epi32(weight_one / 2);
    size_t i = 0;
    for (; i + 16 <= values; i += 16) {
        __m256i lo = half, hi = half;
        for (int k = 0; k < pairs; ++k) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * k] + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * k + 1] + i));
            const __m256i w = _mm256_set1_epi32(pair_weights[4 * k]);
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
        }
        // Unpacking and packing both work within 128-bit halves, so the values stay in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_packs_epi32(_mm256_srai_epi32(lo, weight_bits), _mm256_srai_epi32(hi, weight_bits)));
    }
    vertical(rows, pair_weights, pairs, out, i, values);
}
#endif

// Straight RGBA from premultiplied sums r, g, b, a with `level` = the sum of one level of
// alpha: colours clamped to the alpha (the filter's overshoot may pass it), alpha to 0…255.
inline void finish_pixel(float r, float g, float b, float a, float level, uint8_t* d)
{
    a = std::clamp(a, 0.0f, 255.0f * level);
    const uint8_t alpha = uint8_t(a * (1.0f / level) + 0.5f);
    if (alpha == 0) {
        std::memset(d, 0, 4);
        return;
    }
    const float k = 255.0f / a;
    d[0] = uint8_t(std::clamp(r, 0.0f, a) * k + 0.5f);
    d[1] = uint8_t(std::clamp(g, 0.0f, a) * k + 0.5f);
    d[2] = uint8_t(std::clamp(b, 0.0f, a) * k + 0.5f);
    d[3] = alpha;
}

#ifdef QUORVIK_SSE2
inline void finish_pixel(__m128i sums, float level, uint8_t* d)
{
    const __m128 v = _mm_cvtepi32_ps(sums);
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_shuffle_ps(v, v, 0xFF), _mm_setzero_ps()), _mm_set1_ps(255.0f * level));
    const __m128 colour = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), a);
    // Colours × 255 / a, alpha × 1 / level.
    const __m128 lanes012 = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    const __m128 factor = _mm_or_ps(_mm_and_ps(lanes012, _mm_div_ps(_mm_set1_ps(255.0f), a)),
                                    _mm_andnot_ps(lanes012, _mm_set1_ps(1.0f / level)));
    __m128i out = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(colour, factor), _mm_set1_ps(0.5f)));
    // Alpha rounding to 0 makes the whole pixel 0 (and hides 0 × ∞ when a is 0).
    out = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_shuffle_epi32(out, 0xFF), _mm_setzero_si128()), out);
    out = _mm_packs_epi32(out, out);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(out, out));
    std::memcpy(d, &bytes, 4);
}
#endif

#ifdef QUORVIK_AVX2
// Two outputs at a time, each in one 128-bit half, straight from the row: a pixel pair is
// 16 bytes in a row, shuffled to channel order (r r g g b b a a) as it is loaded. The row
// must be readable, and zero, for 2 × pairs pixels past its end.
__attribute__((target("avx2"))) void horizontal_avx2(const int16_t* row, const Taps& taps, float level, uint8_t* out)
{
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f * level);
    const __m256 full = _mm256_set1_ps(255.0f), per_level = _mm256_set1_ps(1.0f / level), half = _mm256_set1_ps(0.5f);
    const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i order2 = _mm256_broadcastsi128_si256(order);
    int x = 0;
    for (; x + 2 <= taps.out; x += 2) {
        const int16_t* in0 = row + size_t(taps.first[size_t(x)]) * 4;
        const int16_t* in1 = row + size_t(taps.first[size_t(x + 1)]) * 4;
        const int32_t* w = taps.pair_weights_x2(x);
        __m256i sum = _mm256_setzero_si256();
        for (int k = 0; k < taps.pairs; ++k) {
            const __m256i e = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in0 + 8 * k))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in1 + 8 * k)), 1);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(e, order2),
                                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * k))));
        }
        // As finish_pixel, for both pixels.
        const __m256 v = _mm256_cvtepi32_ps(sum);
        const __m256 a = _mm256_min_ps(_mm256_max_ps(_mm256_shuffle_ps(v, v, 0xFF), zero), top);
        const __m256 colour = _mm256_min_ps(_mm256_max_ps(v, zero), a);
        const __m256 factor = _mm256_blend_ps(_mm256_div_ps(full, a), per_level, 0x88);
        __m256i px = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(colour, factor), half));
        px = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_shuffle_epi32(px, 0xFF), _mm256_setzero_si256()), px);
        px = _mm256_packus_epi16(_mm256_packs_epi32(px, px), _mm256_setzero_si256());
        const int32_t p0 = _mm256_cvtsi256_si32(px), p1 = _mm_cvtsi128_si32(_mm256_extracti128_si256(px, 1));
        std::memcpy(out + 4 * x, &p0, 4);
        std::memcpy(out + 4 * x + 4, &p1, 4);
    }
    if (x < taps.out) {
        const int16_t* in = row + size_t(taps.first[size_t(x)]) * 4;
        const int32_t* w = taps.pair_weights(x);
        __m128i sum = _mm_setzero_si128();
        for (int k = 0; k < taps.pairs; ++k)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * k)), order),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * k))));
        finish_pixel(sum, level, out + 4 * x);
    }
}
#endif

// One row of `in_w` units to `out_w` straight RGBA pixels through the taps. `pairs_of` is
// scratch for the row laid out as overlapping pixel pairs, so one multiply-add takes two taps.
void horizontal(const int16_t* row, int in_w, const Taps& taps, std::vector<int16_t>& pairs_of, uint8_t* out)
{
    const float level = units_per_level * weight_one;
#ifdef QUORVIK_AVX2
    if (has_avx2()) {
        horizontal_avx2(row, taps, level, out);
        return;
    }
#endif
    const size_t entries = size_t(in_w) + 2 * size_t(taps.pairs);
    pairs_of.resize(entries * 8);
    // Entry x: pixels x and x + 1 channel by channel (r r g g b b a a); the row has a zero
    // pixel after its last, and the entries are zero past the end.
    int16_t* e = pairs_of.data();
    for (int x = 0; x < in_w; ++x, e += 8) {
        const int16_t* p = row + 4 * x;
#ifdef QUORVIK_SSE2
        const __m128i here = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i right = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(e), _mm_unpacklo_epi16(here, right));
#else
        for (int c = 0; c < 4; ++c) {
            e[2 * c] = p[c];
            e[2 * c + 1] = p[4 + c];
        }
#endif
    }
    std::fill(e, pairs_of.data() + entries * 8, int16_t(0));

    for (int x = 0; x < taps.out; ++x) {
        const int16_t* in = pairs_of.data() + size_t(taps.first[size_t(x)]) * 8;
        const int32_t* w = taps.pair_weights(x);
#ifdef QUORVIK_SSE2
        __m128i sum = _mm_setzero_si128();
        for (int k = 0; k < taps.pairs; ++k)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * k))));
        finish_pixel(sum, level, out + 4 * x);
#else
        int32_t sum[4] = {0, 0, 0, 0};
        for (int k = 0; k < taps.pairs; ++k)
            for (int c = 0; c < 4; ++c)
                sum[c] += in[16 * k + 2 * c] * low16(w[4 * k]) + in[16 * k + 2 * c + 1] * high16(w[4 * k]);
        finish_pixel(float(sum[0]), float(sum[1]), float(sum[2]), float(sum[3]), level, out + 4 * x);
#endif
    }
}

// Resamples in one streaming pass: each output row takes the premultiplied input rows under
// its vertical taps (kept in a small ring), filters them into one row, then filters that
// across, and hands the straight RGBA row to `sink(y, pixels)`. Only the first `rows` output
// rows are made.
template <class Sink>
void resample_rows(const QImage& src, QSize size, int rows, Sink&& sink)
{
    const int in_w = src.width(), in_h = src.height(), out_w = size.width(), out_h = size.height();
    const bool across = in_w != out_w, down = in_h != out_h;
    const Taps* vt = down ? &cached_taps(in_h, out_h, 1) : nullptr;
    const Taps* ht = across ? &cached_taps(in_w, out_w, 0) : nullptr;
    // The vertical pass makes whole pixel pairs (8 values) with at least one zero pixel after
    // the last; the rows go on with zeros as far as the horizontal taps can reach.
    const size_t values = size_t((in_w + 2) & ~1) * 4;
    const size_t stride = values + (across ? size_t(8 * ht->pairs) : 0);
    const int ring_rows = down ? 2 * vt->pairs : 1;

    struct Scratch {
        std::vector<int16_t> ring, filtered, zeros, pairs_of;
        std::vector<uint8_t> out;
    };
    thread_local Scratch s;
    s.ring.assign(stride * size_t(ring_rows), 0);
    s.filtered.assign(stride, 0);
    s.zeros.assign(stride, 0);
    s.out.resize(size_t(out_w) * 4);

    int next = 0;  // the next input row to premultiply
    std::vector<const int16_t*> tap_rows(down ? size_t(2 * vt->pairs) : 0);
    for (int y = 0; y < rows; ++y) {
        const int16_t* row = nullptr;
        if (down) {
            const int first = vt->first[size_t(y)], count = vt->count[size_t(y)];
            for (next = std::max(next, first); next < first + count; ++next)
                premultiply_row(src.constScanLine(next), &s.ring[size_t(next % ring_rows) * stride], in_w);
            for (int k = 0; k < 2 * vt->pairs; ++k)
                tap_rows[size_t(k)] = k < count ? &s.ring[size_t((first + k) % ring_rows) * stride] : s.zeros.data();
#ifdef QUORVIK_AVX2
            if (has_avx2())
                vertical_avx2(tap_rows.data(), vt->pair_weights(y), vt->pairs, s.filtered.data(), values);
            else
#endif
                vertical(tap_rows.data(), vt->pair_weights(y), vt->pairs, s.filtered.data(), 0, values);
            row = s.filtered.data();
        } else {
            premultiply_row(src.constScanLine(y), s.ring.data(), in_w);
            row = s.ring.data();
        }
        if (across) {
            horizontal(row, in_w, *ht, s.pairs_of, s.out.data());
        } else {
            for (int x = 0; x < out_w; ++x)
                finish_pixel(row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3], units_per_level, &s.out[size_t(4 * x)]);
        }
        sink(y, s.out.data());
    }
}

QImage as_rgba(const QImage& image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

// The alpha values after scale_alpha with `factor`.
std::array<uint8_t, 256> alpha_table(double factor)
{
    std::array<uint8_t, 256> table{};
    for (int a = 0; a < 256; ++a)
        table[size_t(a)] = factor >= 1.0 ? uint8_t(a) : uint8_t(std::clamp(std::trunc(a * factor), 0.0, 255.0));
    return table;
}

// Exact rounding of x / 255 for 0 ≤ x ≤ 255 × 255.
inline uint32_t div255(uint32_t x)
{
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// n pixels of the paste: b = (b × (255 − m) + o × m) / 255 rounded, m the overlay's alpha,
// or with Scaled that alpha first taken to (alpha × multiplier) >> 16 (in the overlay's alpha
// channel too, as scale_alpha would have left it).
template <bool Scaled>
void paste_row(uint8_t* b, const uint8_t* o, int n, int multiplier = 0)
{
    int x = 0;
#ifdef QUORVIK_SSE2
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255), half = _mm_set1_epi16(128);
    const __m128i factor = _mm_set1_epi16(int16_t(multiplier)), alpha_lanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    auto two_pixels = [&](__m128i bv, __m128i ov) {
        __m128i m = _mm_shufflehi_epi16(_mm_shufflelo_epi16(ov, 0xFF), 0xFF);
        if constexpr (Scaled) {
            m = _mm_mulhi_epu16(m, factor);
            ov = _mm_or_si128(_mm_and_si128(alpha_lanes, m), _mm_andnot_si128(alpha_lanes, ov));
        }
        __m128i t = _mm_add_epi16(_mm_mullo_epi16(bv, _mm_sub_epi16(full, m)), _mm_mullo_epi16(ov, m));
        t = _mm_add_epi16(t, half);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    for (; x + 4 <= n; x += 4) {
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * x));
        const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + 4 * x));
        const __m128i lo = two_pixels(_mm_unpacklo_epi8(bv, zero), _mm_unpacklo_epi8(ov, zero));
        const __m128i hi = two_pixels(_mm_unpackhi_epi8(bv, zero), _mm_unpackhi_epi8(ov, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 4 * x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < n; ++x) {
        const uint32_t m = Scaled ? (uint32_t(o[4 * x + 3]) * uint32_t(multiplier)) >> 16 : o[4 * x + 3];
        for (int c = 0; c < 3; ++c)
            b[4 * x + c] = uint8_t(div255(b[4 * x + c] * (255 - m) + o[4 * x + c] * m));
        b[4 * x + 3] = uint8_t(div255(b[4 * x + 3] * (255 - m) + m * m));
    }
}

// The alpha scaling of scale_alpha, as its table and, when one gives the same 256 values, as
// a 16-bit multiplier ((a × multiplier) >> 16) that the paste applies on the fly.
struct AlphaScale {
    bool active = false;
    std::array<uint8_t, 256> table{};
    int multiplier = 0;  // 0: none found
};

AlphaScale alpha_scale(double factor)
{
    AlphaScale scale;
    scale.active = factor < 1.0;
    scale.table = alpha_table(factor);
    if (!scale.active)
        return scale;
    // Each a > 0 bounds the multiplier to [⌈t × 65536 / a⌉, ⌈(t + 1) × 65536 / a⌉ − 1].
    int64_t lo = 0, hi = 65535;
    for (int64_t a = 1; a < 256; ++a) {
        const int64_t t = scale.table[size_t(a)];
        lo = std::max(lo, (t * 65536 + a - 1) / a);
        hi = std::min(hi, ((t + 1) * 65536 + a - 1) / a - 1);
    }
    if (lo <= hi)
        scale.multiplier = int(lo);
    return scale;
}

void paste_row_scaled(uint8_t* b, const uint8_t* o, int n, const AlphaScale& scale)
{
    if (!scale.active) {
        paste_row<false>(b, o, n);
    } else if (scale.multiplier) {
        paste_row<true>(b, o, n, scale.multiplier);
    } else {
        thread_local std::vector<uint8_t> scaled;
        scaled.assign(o, o + 4 * size_t(n));
        for (int x = 0; x < n; ++x)
            scaled[size_t(4 * x + 3)] = scale.table[scaled[size_t(4 * x + 3)]];
        paste_row<false>(b, scaled.data(), n);
    }
}

}  // namespace

QImage resample_lanczos3(const QImage& image, QSize size)
{
    const QImage src = as_rgba(image);
    if (size.width() <= 0 || size.height() <= 0 || src.isNull())
        return {};
    if (src.size() == size)
        return src;
    QImage result(size, QImage::Format_RGBA8888);
    resample_rows(src, size, size.height(), [&](int y, const uint8_t* pixels) {
        std::memcpy(result.scanLine(y), pixels, size_t(size.width()) * 4);
    });
    return result;
}

void scale_alpha(QImage& rgba, double factor)
{
    if (factor >= 1.0)
        return;
    if (rgba.format() != QImage::Format_RGBA8888)
        rgba = rgba.convertToFormat(QImage::Format_RGBA8888);
    const std::array<uint8_t, 256> table = alpha_table(factor);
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
    for (int y = 0; y < h; ++y)
        paste_row<false>(base.scanLine(y), o.constScanLine(y), w);
}

void paste_resampled(QImage& base, const QImage& overlay, QSize size, double opacity)
{
    const QImage src = as_rgba(overlay);
    if (src.isNull() || base.isNull() || size.width() <= 0 || size.height() <= 0)
        return;
    if (base.format() != QImage::Format_RGBA8888)
        base = base.convertToFormat(QImage::Format_RGBA8888);
    const AlphaScale scaling = alpha_scale(opacity);
    const int w = std::min(base.width(), size.width());
    const int h = std::min(base.height(), size.height());
    if (src.size() == size) {
        for (int y = 0; y < h; ++y)
            paste_row_scaled(base.scanLine(y), src.constScanLine(y), w, scaling);
        return;
    }
    resample_rows(src, size, h, [&](int y, const uint8_t* pixels) {
        paste_row_scaled(base.scanLine(y), pixels, w, scaling);
    });
}
