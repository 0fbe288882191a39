/*
 * Undoes the five PNG row filters, either on 4-byte pixels from one buffer to another or in place
 * with a given distance between neighbours. Each row depends on the finished row above, so rows go
 * from top to bottom and a pointer to that row is carried along, starting at a row of zeros.
 * unfilter_rows_4 gives single rows to a routine per filter, but collects neighbouring Paeth rows
 * and works on 4, 8 or 16 of them together along a diagonal. SSE2 is settled when compiling, while
 * the AVX2 path also asks avx2_enabled at run time.
 */
#include "raster/png_unfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raster/simd_level.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QUORVIK_PNG_SSE2 1
#ifdef QUORVIK_AVX2_BUILD
#include <immintrin.h>
#define QUORVIK_PNG_AVX2 1
#endif
#endif

// The short loops over rows and steps must become straight code, keeping everything in
// registers.
#if defined(__GNUC__)
#define QUORVIK_UNROLL _Pragma("GCC unroll 8")
#else
#define QUORVIK_UNROLL
#endif

namespace {

// The values are the filter bytes stored in front of the rows. The switches below treat whatever
// is not 0 to 3 as Paeth, so callers have to check the type beforehand.
enum Filter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Picks the neighbour nearest to a + b − c, where a is left, b above and c above-left. For a = 10,
// b = 20, c = 12 the distances are 8, 2 and 6, so b wins. Ties go to a, then b, an order PNG
// prescribes and the vector versions repeat.
inline uint8_t paeth_predictor(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Bytes [from, to) of one row, byte by byte. `out` may be `in` itself; `above` is the
// unfiltered row before (zeros for the first row).
void unfilter_bytes(uint8_t type, uint8_t* out, const uint8_t* in, const uint8_t* above, size_t from, size_t to,
                    size_t bpp)
{
    switch (type) {
    case None:
        if (out != in)
            std::memcpy(out + from, in + from, to - from);
        break;
    case Sub:
        // Going left to right, out[i − bpp] is already unfiltered, even when out and in are the
        // same row. The cast keeps the sum modulo 256.
        for (size_t i = from; i < to; ++i)
            out[i] = uint8_t(in[i] + (i >= bpp ? out[i - bpp] : 0));
        break;
    case Up:
        for (size_t i = from; i < to; ++i)
            out[i] = uint8_t(in[i] + above[i]);
        break;
    case Average:
        // The two neighbours are added as int, so 255 + 255 halves to 255 instead of wrapping
        // first.
        for (size_t i = from; i < to; ++i)
            out[i] = uint8_t(in[i] + (((i >= bpp ? out[i - bpp] : 0) + above[i]) >> 1));
        break;
    default:
        for (size_t i = from; i < to; ++i) {
            const int a = i >= bpp ? out[i - bpp] : 0, c = i >= bpp ? above[i - bpp] : 0;
            out[i] = uint8_t(in[i] + paeth_predictor(a, above[i], c));
        }
        break;
    }
}

#ifdef QUORVIK_PNG_SSE2

inline __m128i load4(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store4(uint8_t* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Sub: a running sum of pixels, four at a time with two shifted adds.
void sub_row_4(uint8_t* out, const uint8_t* in, size_t n)
{
    __m128i last = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = load16(in + i);
        // Pixels p0, p1, p2, p3 become p0, p0 + p1, p1 + p2, p2 + p3 here; the shift by two pixels
        // completes the sums, and last adds all that came before the block.
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, last);
        store16(out + i, x);
        last = _mm_shuffle_epi32(x, 0xFF);
    }
    for (; i < n; i += 4) {
        last = _mm_add_epi8(load4(in + i), last);
        store4(out + i, last);
    }
}

void up_row(uint8_t* out, const uint8_t* in, const uint8_t* above, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        store16(out + i, _mm_add_epi8(load16(in + i), load16(above + i)));
    for (; i < n; ++i)
        out[i] = uint8_t(in[i] + above[i]);
}

// Each result is the left neighbour of the next pixel, so pixels go one at a time. With neighbours
// 3 and 4, avg_epu8 gives 4 and the differing low bits take off 1, leaving 3 = (3 + 4) >> 1.
void average_row_4(uint8_t* out, const uint8_t* in, const uint8_t* above, size_t n)
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += 4) {
        const __m128i b = load4(above + i);
        // avg_epu8 rounds up; the filter rounds down.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(load4(in + i), mean);
        store4(out + i, a);
    }
}

// One pixel's Paeth predictor in 16-bit lanes.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    // The signed differences b − c and a − c add up to a + b − 2c, the third distance before its
    // sign is dropped. That sum can reach ±510, beyond what bytes hold.
    __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
    __m128i pc = _mm_add_epi16(pa, pb);
    pa = _mm_max_epi16(pa, _mm_sub_epi16(zero, pa));
    pb = _mm_max_epi16(pb, _mm_sub_epi16(zero, pb));
    pc = _mm_max_epi16(pc, _mm_sub_epi16(zero, pc));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    return select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
}

// Paeth on pixels [x0, x1) of one row, each pixel waiting for the one before it.
void paeth_pixels(uint8_t* out, const uint8_t* in, const uint8_t* above, int x0, int x1)
{
    const __m128i zero = _mm_setzero_si128(), low_bytes = _mm_set1_epi16(0xff);
    __m128i a = zero, c = zero;
    // A start inside the row takes its neighbours from pixels already written, so everything left
    // of x0 must be finished in out.
    if (x0 > 0) {
        a = _mm_unpacklo_epi8(load4(out + 4 * (x0 - 1)), zero);
        c = _mm_unpacklo_epi8(load4(above + 4 * (x0 - 1)), zero);
    }
    for (size_t i = 4 * size_t(x0); i < 4 * size_t(x1); i += 4) {
        const __m128i b = _mm_unpacklo_epi8(load4(above + i), zero);
        const __m128i raw = _mm_unpacklo_epi8(load4(in + i), zero);
        // The mask makes the sum wrap as PNG wants; without it packus would clamp 300 to 255
        // instead of giving 44.
        a = _mm_and_si128(_mm_add_epi16(raw, paeth16(a, b, c)), low_bytes);
        store4(out + i, _mm_packus_epi16(a, a));
        c = b;
    }
}

void paeth_row_4(uint8_t* out, const uint8_t* in, const uint8_t* above, size_t n)
{
    paeth_pixels(out, in, above, 0, int(n / 4));
}

// The Paeth predictor on 16 byte lanes. The distances are formed with saturating
// subtractions; |a + b − 2c| is pa + pb when b − c and a − c have the same sign (saturated
// at 255, which still compares right: it is then no smaller than either) and |pa − pb|
// otherwise.
inline __m128i paeth8(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bc = _mm_subs_epu8(b, c), cb = _mm_subs_epu8(c, b);
    const __m128i ac = _mm_subs_epu8(a, c), ca = _mm_subs_epu8(c, a);
    const __m128i pa = _mm_or_si128(bc, cb), pb = _mm_or_si128(ac, ca);
    // A zero difference counts as positive here, which changes nothing: if pa or pb is 0, the sum
    // and the difference of the two are equal. For a = 50, b = 200, c = 100 the signs differ, pc =
    // 100 − 50 = 50 ties with pb, and b is chosen.
    const __m128i same_sign = _mm_cmpeq_epi8(_mm_cmpeq_epi8(cb, zero), _mm_cmpeq_epi8(ca, zero));
    const __m128i pc = select(same_sign, _mm_adds_epu8(pa, pb), _mm_or_si128(_mm_subs_epu8(pa, pb), _mm_subs_epu8(pb, pa)));
    const __m128i smallest = _mm_min_epu8(_mm_min_epu8(pa, pb), pc);
    return select(_mm_cmpeq_epi8(smallest, pa), a, select(_mm_cmpeq_epi8(smallest, pb), b, c));
}

// Turns rows of pixels into columns: r0 ends up with the first pixel of each input. Applied a
// second time it restores the input, so the same function serves before and after the filter.
inline void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t1);
    r1 = _mm_unpackhi_epi64(t0, t1);
    r2 = _mm_unpacklo_epi64(t2, t3);
    r3 = _mm_unpackhi_epi64(t2, t3);
}

// The rows of a multi-row Paeth run before its first step t = R − 1: row L's pixels left of
// t − L.
void paeth_run_start(const uint8_t* const* in, uint8_t* const* out, const uint8_t* prior, int rows, int width)
{
    // With four rows, row 0 gets three pixels, row 1 two, row 2 one and the last none. Going down
    // in order matters, since every row reads the results of the one above; min covers images
    // narrower than that.
    for (int row = 0; row < rows - 1; ++row)
        paeth_pixels(out[row], in[row], row ? out[row - 1] : prior, 0, std::min(rows - 1 - row, width));
}

// The lanes' state before step t: each row's left neighbour and the pixel above that.
void paeth_run_state(uint8_t* const* out, const uint8_t* prior, int rows, int t, uint32_t* left, uint32_t* above_left)
{
    // For t = R − 1 the last row has x = −1 and starts from zeros, the values PNG assumes left of
    // the image.
    for (int row = 0; row < rows; ++row) {
        const int x = t - 1 - row;
        left[row] = above_left[row] = 0;
        if (x >= 0) {
            std::memcpy(&left[row], out[row] + 4 * x, 4);
            std::memcpy(&above_left[row], (row ? out[row - 1] : prior) + 4 * x, 4);
        }
    }
}

// After the last whole block (next step t): the rest of each row, in row order.
void paeth_run_finish(const uint8_t* const* in, uint8_t* const* out, const uint8_t* prior, int rows, int t, int width)
{
    // If no block ran, t is still R − 1 and each row resumes exactly where paeth_run_start
    // stopped. Row order counts again: a row needs the one above complete up to its own end.
    for (int row = 0; row < rows; ++row) {
        const int from = std::max(0, t - row);
        if (from < width)
            paeth_pixels(out[row], in[row], row ? out[row - 1] : prior, from, width);
    }
}

// 4 × G consecutive Paeth rows at once. Row L works on pixel t − L at step t, one pixel per
// 32-bit lane: its left neighbour is then its own result of the step before, the pixel above
// is row L − 1's result of the step before, and the one above-left is that of two steps
// before. A step is so one Paeth over all the rows' lanes, and a single row's chain of
// dependent pixels is shared by G × 4 rows. Blocks of four steps are loaded and stored as
// 4 × 4 pixel squares turned on their side; the few pixels at both ends go through the
// single-row loop.
template <int G>
void paeth_rows_4(const uint8_t* const* in, uint8_t* const* out, const uint8_t* prior, int width)
{
    constexpr int R = 4 * G;
    paeth_run_start(in, out, prior, R, width);

    int t = R - 1;
    // Row 0 is furthest right and loads pixels t to t + 3, so this test keeps all rows inside the
    // width; since t ≥ R − 1, no row starts left of 0.
    if (t + 3 < width) {
        alignas(16) uint32_t left[R], above_left[R];
        paeth_run_state(out, prior, R, t, left, above_left);
        __m128i a[G], c[G];
        QUORVIK_UNROLL
        for (int g = 0; g < G; ++g) {
            a[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(left + 4 * g));
            c[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(above_left + 4 * g));
        }
        const __m128i lane0 = _mm_cvtsi32_si128(-1);
        for (; t + 3 < width; t += 4) {
            __m128i raw[G][4];
            QUORVIK_UNROLL
            for (int g = 0; g < G; ++g) {
                // Row L reads its four pixels from t − L: at t = 7, row 5 takes pixels 2 to 5.
                // After the transpose raw[g][j] holds what the four rows of group g need at step t
                // + j.
                QUORVIK_UNROLL
                for (int k = 0; k < 4; ++k)
                    raw[g][k] = load16(in[4 * g + k] + 4 * (t - 4 * g - k));
                transpose4(raw[g][0], raw[g][1], raw[g][2], raw[g][3]);
            }
            const __m128i pv = load16(prior + 4 * t);
            const __m128i first_above[4] = {_mm_and_si128(pv, lane0), _mm_and_si128(_mm_srli_si128(pv, 4), lane0),
                                            _mm_and_si128(_mm_srli_si128(pv, 8), lane0), _mm_srli_si128(pv, 12)};
            __m128i result[G][4];
            QUORVIK_UNROLL
            for (int j = 0; j < 4; ++j) {
                __m128i b[G];
                // Shifting by one lane hands each row the latest result of the row above it. Lane
                // 0 of the first group comes from prior, and that of later groups from lane 3 of
                // the group before.
                b[0] = _mm_or_si128(_mm_slli_si128(a[0], 4), first_above[j]);
                QUORVIK_UNROLL
                for (int g = 1; g < G; ++g)
                    b[g] = _mm_or_si128(_mm_slli_si128(a[g], 4), _mm_srli_si128(a[g - 1], 12));
                // Every b has to be formed before this loop replaces a; otherwise a later group
                // would take its pixel above from the current step instead of the previous one.
                QUORVIK_UNROLL
                for (int g = 0; g < G; ++g) {
                    a[g] = _mm_add_epi8(raw[g][j], paeth8(a[g], b[g], c[g]));
                    c[g] = b[g];
                    result[g][j] = a[g];
                }
            }
            QUORVIK_UNROLL
            for (int g = 0; g < G; ++g) {
                transpose4(result[g][0], result[g][1], result[g][2], result[g][3]);
                QUORVIK_UNROLL
                for (int k = 0; k < 4; ++k)
                    store16(out[4 * g + k] + 4 * (t - 4 * g - k), result[g][k]);
            }
        }
    }
    paeth_run_finish(in, out, prior, R, t, width);
}

#endif

#ifdef QUORVIK_PNG_AVX2
// Lets the functions marked with it use AVX2 without the instructions being enabled for the rest
// of the file, so they may run only once avx2_enabled has agreed.
#define QUORVIK_AVX2_FN __attribute__((target("avx2")))

QUORVIK_AVX2_FN inline __m256i select256(__m256i mask, __m256i yes, __m256i no)
{
    return _mm256_blendv_epi8(no, yes, mask);
}

QUORVIK_AVX2_FN inline __m256i paeth8_256(__m256i a, __m256i b, __m256i c)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bc = _mm256_subs_epu8(b, c), cb = _mm256_subs_epu8(c, b);
    const __m256i ac = _mm256_subs_epu8(a, c), ca = _mm256_subs_epu8(c, a);
    const __m256i pa = _mm256_or_si256(bc, cb), pb = _mm256_or_si256(ac, ca);
    const __m256i same_sign = _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(cb, zero), _mm256_cmpeq_epi8(ca, zero));
    const __m256i pc = select256(same_sign, _mm256_adds_epu8(pa, pb),
                                 _mm256_or_si256(_mm256_subs_epu8(pa, pb), _mm256_subs_epu8(pb, pa)));
    const __m256i smallest = _mm256_min_epu8(_mm256_min_epu8(pa, pb), pc);
    return select256(_mm256_cmpeq_epi8(smallest, pa), a, select256(_mm256_cmpeq_epi8(smallest, pb), b, c));
}

QUORVIK_AVX2_FN inline void transpose4_256(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3)
{
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpacklo_epi32(r2, r3);
    const __m256i t2 = _mm256_unpackhi_epi32(r0, r1), t3 = _mm256_unpackhi_epi32(r2, r3);
    r0 = _mm256_unpacklo_epi64(t0, t1);
    r1 = _mm256_unpackhi_epi64(t0, t1);
    r2 = _mm256_unpacklo_epi64(t2, t3);
    r3 = _mm256_unpackhi_epi64(t2, t3);
}

// paeth_rows_4 for 16 rows in two 256-bit registers of 8 lanes; a register's halves hold
// rows 8g … 8g + 3 and 8g + 4 … 8g + 7, so the 4 × 4 squares turn within the halves.
QUORVIK_AVX2_FN void paeth_rows_16(const uint8_t* const* in, uint8_t* const* out, const uint8_t* prior, int width)
{
    constexpr int R = 16;
    paeth_run_start(in, out, prior, R, width);
    int t = R - 1;
    if (t + 3 < width) {
        alignas(32) uint32_t left[R], above_left[R];
        paeth_run_state(out, prior, R, t, left, above_left);
        __m256i a[2], c[2];
        for (int g = 0; g < 2; ++g) {
            a[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(left + 8 * g));
            c[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(above_left + 8 * g));
        }
        // Lane i takes lane i − 1; lane 0 is then filled from elsewhere.
        const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
        auto row_block = [&](int row) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[row] + 4 * (t - row)));
        };
        for (; t + 3 < width; t += 4) {
            __m256i raw[2][4];
            QUORVIK_UNROLL
            for (int g = 0; g < 2; ++g) {
                QUORVIK_UNROLL
                for (int k = 0; k < 4; ++k)
                    raw[g][k] = _mm256_inserti128_si256(_mm256_castsi128_si256(row_block(8 * g + k)), row_block(8 * g + 4 + k), 1);
                transpose4_256(raw[g][0], raw[g][1], raw[g][2], raw[g][3]);
            }
            const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + 4 * t));
            // The cast leaves the upper half undefined and the other lanes keep stray pixels;
            // neither matters, as the blend below takes only lane 0.
            const __m256i first_above[4] = {_mm256_castsi128_si256(pv), _mm256_castsi128_si256(_mm_srli_si128(pv, 4)),
                                            _mm256_castsi128_si256(_mm_srli_si128(pv, 8)),
                                            _mm256_castsi128_si256(_mm_srli_si128(pv, 12))};
            __m256i result[2][4];
            QUORVIK_UNROLL
            for (int j = 0; j < 4; ++j) {
                // A byte shift would not carry lane 3 into lane 4 across the halves, so a permute
                // rotates all eight lanes. Both copies are made before a[0] and a[1] change.
                const __m256i s0 = _mm256_permutevar8x32_epi32(a[0], rotate);
                const __m256i s1 = _mm256_permutevar8x32_epi32(a[1], rotate);
                const __m256i b0 = _mm256_blend_epi32(s0, first_above[j], 0x01);
                // The rotation left row 7's result in lane 0 of s0, just where row 8 needs it as
                // the pixel above.
                const __m256i b1 = _mm256_blend_epi32(s1, s0, 0x01);
                a[0] = _mm256_add_epi8(raw[0][j], paeth8_256(a[0], b0, c[0]));
                a[1] = _mm256_add_epi8(raw[1][j], paeth8_256(a[1], b1, c[1]));
                c[0] = b0;
                c[1] = b1;
                result[0][j] = a[0];
                result[1][j] = a[1];
            }
            QUORVIK_UNROLL
            for (int g = 0; g < 2; ++g) {
                transpose4_256(result[g][0], result[g][1], result[g][2], result[g][3]);
                QUORVIK_UNROLL
                for (int k = 0; k < 4; ++k) {
                    const int low = 8 * g + k, high = low + 4;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[low] + 4 * (t - low)), _mm256_castsi256_si128(result[g][k]));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[high] + 4 * (t - high)),
                                     _mm256_extracti128_si256(result[g][k], 1));
                }
            }
        }
    }
    paeth_run_finish(in, out, prior, R, t, width);
}
#endif

// n must be a multiple of 4, as the vector routines step by whole pixels, and out must not overlap
// in, because of memcpy.
void unfilter_row_4(uint8_t type, uint8_t* out, const uint8_t* in, const uint8_t* above, size_t n)
{
#ifdef QUORVIK_PNG_SSE2
    switch (type) {
    case None:
        std::memcpy(out, in, n);
        return;
    case Sub:
        sub_row_4(out, in, n);
        return;
    case Up:
        up_row(out, in, above, n);
        return;
    case Average:
        average_row_4(out, in, above, n);
        return;
    default:
        paeth_row_4(out, in, above, n);
        return;
    }
#else
    unfilter_bytes(type, out, in, above, 0, n, 4);
#endif
}

// The pointer stays good until a call on the same thread asks for a longer row, which may move the
// buffer. The zeros are shared by later images, so nothing may write to them.
const uint8_t* zero_row(size_t n)
{
    thread_local std::vector<uint8_t> zeros;
    if (zeros.size() < n)
        zeros.assign(n, 0);
    return zeros.data();
}

}  // namespace

void unfilter_rows_4(const uint8_t* in, size_t in_stride, uint8_t* out, size_t out_stride, int width, int height)
{
    const size_t n = 4 * size_t(width);
    const uint8_t* above = zero_row(n + 16);
#if defined(QUORVIK_PNG_AVX2)
    const bool wide = avx2_enabled();
#elif defined(QUORVIK_PNG_SSE2)
    const bool wide = false;
#endif
    for (int y = 0; y < height;) {
        const uint8_t* row_in = in + size_t(y) * in_stride;
#ifdef QUORVIK_PNG_SSE2
        if (row_in[0] == Paeth) {
            const int longest = wide ? 16 : 8;
            int run = 1;
            while (run < longest && y + run < height && in[size_t(y + run) * in_stride] == Paeth)
                ++run;
            if (run >= 4) {
                // A run is rounded down to a batch size and the rest counted afresh: 13 rows give
                // 8, then 4, then one row through paeth_row_4. Runs under 4 go row by row.
                const int rows = run >= 16 ? 16 : run >= 8 ? 8 : 4;
                const uint8_t* ins[16];
                uint8_t* outs[16];
                for (int k = 0; k < rows; ++k) {
                    ins[k] = in + size_t(y + k) * in_stride + 1;
                    outs[k] = out + size_t(y + k) * out_stride;
                }
#ifdef QUORVIK_PNG_AVX2
                if (rows == 16)
                    paeth_rows_16(ins, outs, above, width);
                else
#endif
                if (rows == 8)
                    paeth_rows_4<2>(ins, outs, above, width);
                else
                    paeth_rows_4<1>(ins, outs, above, width);
                above = outs[rows - 1];
                y += rows;
                continue;
            }
        }
#endif
        uint8_t* row_out = out + size_t(y) * out_stride;
        unfilter_row_4(row_in[0], row_out, row_in + 1, above, n);
        above = row_out;
        ++y;
    }
}

void unfilter_rows_in_place(uint8_t* data, size_t rowbytes, int height, int bytes_per_pixel)
{
    const uint8_t* above = zero_row(rowbytes);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = data + size_t(y) * (rowbytes + 1);
        // Only the bytes after the filter byte change, so rows keep their stride of rowbytes + 1,
        // and above points to the finished row in the same buffer.
        unfilter_bytes(row[0], row + 1, row + 1, above, 0, rowbytes, size_t(bytes_per_pixel));
        above = row + 1;
    }
}
