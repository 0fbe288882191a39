/*
 * Draws antialiased strokes and large numbers of icons straight into 32-bit premultiplied images.
 * StrokeMask collects the cover of line segments in a byte per pixel, and composite then lays one
 * colour through that mask, so overlapping segments do not darken each other. IconLayer queues
 * icons between begin and finish and draws them from the topmost down, with a bit per opaque pixel
 * to pass over what is already hidden. Stamps holds one icon drawn at many places as runs of
 * pixels, made with an IconLayer of its own and queued on another layer like an icon. The AVX2
 * paths are chosen at run time and give the same pixels as the others.
 */
#include "raster/fast_raster.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

#include "raster/simd_level.h"

#ifdef QUORVIK_AVX2_BUILD
#include <immintrin.h>
#endif

namespace fast_raster {

// At an unchanged size the mask keeps its contents, so a caller that wants it empty must use
// clear; a new size starts at zero.
void StrokeMask::resize(QSize size)
{
    if (size.width() == width_ && size.height() == height_)
        return;
    width_ = size.width();
    height_ = size.height();
    // The AVX2 rows read and write (unchanged) up to 7 bytes past a row's last pixel.
    mask_.assign(size_t(std::max(width_, 0)) * size_t(std::max(height_, 0)) + 8, 0);
}

// Cutting to the mask first keeps the row offsets in range; an empty result has its bottom above
// its top, and the loop does not run.
void StrokeMask::clear(QRect r)
{
    r = r.intersected(QRect(0, 0, width_, height_));
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::fill_n(mask_.data() + size_t(y) * size_t(width_) + size_t(r.left()), size_t(r.width()), uint8_t(0));
}

#ifdef QUORVIK_AVX2_BUILD
namespace {

// The rows of StrokeMask::segment eight pixels at a time, with the same float operations in
// the same order (no fused multiply-add), so every pixel gets the same cover to the bit.
__attribute__((target("avx2"))) void segment_rows_avx2(uint8_t* mask, int width, int x0, int x1, int y0, int y1,
                                                      double ax, double ay, float dx, float dy, float inv, float outer,
                                                      float inner)
{
    thread_local std::vector<float> pxs;
    // The last block starts at x1 at the latest and loads eight floats, up to x1 + 7, hence eight
    // entries beyond x1 - x0.
    pxs.resize(size_t(x1 - x0 + 8));
    for (int x = x0; x < x1 + 8; ++x)
        pxs[size_t(x - x0)] = float(x + 0.5 - ax);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), v255 = _mm256_set1_ps(255.0f),
                 half = _mm256_set1_ps(0.5f);
    const __m256 vdx = _mm256_set1_ps(dx), vdy = _mm256_set1_ps(dy), vinv = _mm256_set1_ps(inv),
                 vouter = _mm256_set1_ps(outer), outer2 = _mm256_set1_ps(outer * outer),
                 inner2 = _mm256_set1_ps(inner * inner);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), full = _mm256_set1_epi32(255);
    for (int y = y0; y <= y1; ++y) {
        uint8_t* row = mask + size_t(y) * size_t(width);
        const __m256 py = _mm256_set1_ps(float(y + 0.5 - ay));
        const __m256 pydy = _mm256_mul_ps(py, vdy);
        for (int x = x0; x <= x1; x += 8) {
            const __m256 px = _mm256_loadu_ps(pxs.data() + (x - x0));
            __m256 t = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(px, vdx), pydy), vinv);
            // Compare and blend stand for the scalar clamp of t to 0..1, which gives the line its
            // round ends.
            t = _mm256_blendv_ps(t, zero, _mm256_cmp_ps(t, zero, _CMP_LT_OQ));
            t = _mm256_blendv_ps(t, one, _mm256_cmp_ps(t, one, _CMP_GT_OQ));
            const __m256 ex = _mm256_sub_ps(px, _mm256_mul_ps(t, vdx)), ey = _mm256_sub_ps(py, _mm256_mul_ps(t, vdy));
            const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(ex, ex), _mm256_mul_ps(ey, ey));
            // Beyond the outer radius this goes negative; those lanes are cleared by `out` further
            // down.
            __m256 c = _mm256_sub_ps(vouter, _mm256_sqrt_ps(d2));
            c = _mm256_blendv_ps(c, one, _mm256_cmp_ps(c, one, _CMP_GT_OQ));
            __m256i cover = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, v255), half));
            // Lanes within the inner radius take 255 instead of the computed cover, as in the
            // scalar loop.
            const __m256i edge = _mm256_castps_si256(_mm256_cmp_ps(d2, inner2, _CMP_GT_OQ));
            cover = _mm256_blendv_epi8(full, cover, edge);
            const __m256i out = _mm256_castps_si256(_mm256_cmp_ps(d2, outer2, _CMP_GE_OQ));
            // Lanes past x1 become 0, and the maximum below then leaves their bytes as they were.
            // With x0 = 10 and x1 = 20 the second block starts at 18, and x1 - x + 1 = 3 lanes
            // count.
            const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(x1 - x + 1), lanes);
            cover = _mm256_and_si256(_mm256_andnot_si256(out, cover), inside);
            // The 32-bit covers are narrowed to words and then to bytes; the low eight bytes hold
            // the pixels in order.
            const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(cover), _mm256_extracti128_si256(cover, 1));
            const __m128i bytes = _mm_packus_epi16(words, words);
            __m128i* at = reinterpret_cast<__m128i*>(row + x);
            _mm_storel_epi64(at, _mm_max_epu8(_mm_loadl_epi64(at), bytes));
        }
    }
}

}  // namespace
#endif

// Each pixel centre in the segment's box is projected onto the segment, and its distance to the
// nearest point there gives the cover. Nothing here checks the clip against the mask: it must
// already lie inside, which stroke sees to.
void StrokeMask::segment(QPointF pa, QPointF pb, float outer, float inner, QRect clip)
{
    const float outer2 = outer * outer, inner2 = inner * inner;
    // Offsets from the segment's start are taken in double before they become float, so that a
    // line drawn into a frame shifted by whole pixels covers its pixels exactly as before.
    const double ax = pa.x(), ay = pa.y();
    // The box is widened by the outer radius and rounded outwards, so no pixel with cover is
    // missed; the clip then limits it.
    const int x0 = std::max(clip.left(), int(std::floor(std::min(ax, pb.x()) - outer)));
    const int x1 = std::min(clip.right(), int(std::ceil(std::max(ax, pb.x()) + outer)));
    const int y0 = std::max(clip.top(), int(std::floor(std::min(ay, pb.y()) - outer)));
    const int y1 = std::min(clip.bottom(), int(std::ceil(std::max(ay, pb.y()) + outer)));
    if (x0 > x1 || y0 > y1)
        return;
    const float dx = float(pb.x() - ax), dy = float(pb.y() - ay);
    const float len2 = dx * dx + dy * dy;
    // A segment of no length gets 0 here instead of a division by zero. Then t is 0 everywhere and
    // the result is a disc around the point.
    const float inv = len2 > 0 ? 1.0f / len2 : 0.0f;
#ifdef QUORVIK_AVX2_BUILD
    if (avx2_enabled()) {
        segment_rows_avx2(mask_.data(), width_, x0, x1, y0, y1, ax, ay, dx, dy, inv, outer, inner);
        return;
    }
#endif
    for (int y = y0; y <= y1; ++y) {
        uint8_t* row = mask_.data() + size_t(y) * size_t(width_);
        const float py = float(y + 0.5 - ay);
        for (int x = x0; x <= x1; ++x) {
            // From the pixel alone, whatever the clip: a pixel drawn again gets the same cover.
            const float px = float(x + 0.5 - ax);
            float t = (px * dx + py * dy) * inv;
            t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
            const float ex = px - t * dx, ey = py - t * dy;
            const float d2 = ex * ex + ey * ey;
            // Squared distances are compared, so the square root is needed only in the rim between
            // the two radii.
            if (d2 >= outer2)
                continue;
            uint8_t cover = 255;
            // Across the rim the cover falls from full to none. For a width of 4, outer is 2.5 and
            // inner 1.5; a centre at distance 2 gives c = 0.5 and a cover of 128.
            if (d2 > inner2) {
                float c = outer - std::sqrt(d2);
                c = c > 1.0f ? 1.0f : c;
                cover = uint8_t(c * 255.0f + 0.5f);
            }
            // The larger cover wins instead of a sum, so the joint of two segments is no heavier
            // than the line, and drawing a segment twice changes nothing.
            if (cover > row[x])
                row[x] = cover;
        }
    }
}

void StrokeMask::stroke(const QPointF* points, size_t count, double width, QRect clip)
{
    // This keeps every row and column that segment touches inside the mask.
    clip = clip.intersected(QRect(0, 0, width_, height_));
    if (count == 0 || clip.isEmpty())
        return;
    const float r = float(width / 2.0);
    // The soft rim is one pixel wide and centred on the stroke's true edge; a line thinner than a
    // pixel has its inner radius held at 0.
    const float outer = r + 0.5f, inner = std::max(0.0f, r - 0.5f);
    // Segments wholly outside the clip are passed over without touching the mask.
    const double cx0 = clip.left() - outer, cy0 = clip.top() - outer;
    // right() and bottom() are the last pixel's index, so its far edge is one further.
    const double cx1 = clip.right() + 1 + outer, cy1 = clip.bottom() + 1 + outer;
    auto outside = [&](QPointF a, QPointF b) {
        // Only a segment with both ends beyond the same side is dropped. One that passes a corner
        // diagonally still goes to segment, which finds no cover there.
        return (a.x() < cx0 && b.x() < cx0) || (a.x() > cx1 && b.x() > cx1) || (a.y() < cy0 && b.y() < cy0) ||
               (a.y() > cy1 && b.y() > cy1);
    };
    // A single point has no segment, so it is drawn as one from the point to itself: a round dot.
    if (count == 1) {
        if (!outside(points[0], points[0]))
            segment(points[0], points[0], outer, inner, clip);
        return;
    }
    for (size_t i = 1; i < count; ++i)
        if (!outside(points[i - 1], points[i]))
            segment(points[i - 1], points[i], outer, inner, clip);
}

void StrokeMask::composite(QImage& dst, QRect r, QColor color) const
{
    // Mask and image may differ in size; only the part they share is touched.
    r = r.intersected(QRect(0, 0, std::min(width_, dst.width()), std::min(height_, dst.height())));
    const QRgb premul = qPremultiply(color.rgba());
    const uint32_t ca = qAlpha(premul), cr = qRed(premul), cg = qGreen(premul), cb = qBlue(premul);
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uint8_t* m = mask_.data() + size_t(y) * size_t(width_);
        auto* out = reinterpret_cast<uint32_t*>(dst.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            const uint32_t c = m[x];
            if (c == 0)
                continue;
            uint32_t s = premul;
            // The premultiplied colour is scaled by the cover with rounding: alpha 255 at cover
            // 128 gives (32640 + 127) / 255 = 128. Full cover of an opaque colour needs no
            // scaling.
            if (c != 255 || ca != 255)
                s = ((ca * c + 127) / 255) << 24 | ((cr * c + 127) / 255) << 16 | ((cg * c + 127) / 255) << 8 |
                    ((cb * c + 127) / 255);
            const uint32_t d = out[x];
            const uint32_t inv = 255 - (s >> 24);
            // Over an empty pixel, or with an opaque source, the blend would give just the source.
            if (d == 0 || inv == 0) {
                out[x] = s;
                continue;
            }
            // Source over destination, two channels per multiplication, each with 16 bits of room.
            // The division by 255 is done as (t + t / 256 + 128) / 256: channel 200 with inv 127
            // gives t = 25400, then 25627 / 256 = 100. The largest sum, 65407, does not spill into
            // the neighbour.
            uint32_t rb = (d & 0x00ff00ffu) * inv;
            uint32_t ag = ((d >> 8) & 0x00ff00ffu) * inv;
            rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
            // Alpha and green already sit in the high byte of their halves, where they belong, so
            // the final shift is left out.
            ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
            out[x] = s + rb + ag;
        }
    }
}

// Starts a layer on part of an image. The target is kept as a raw pointer along with the address
// of its pixels, so it must stay in place, with the same pixel memory, until finish.
void IconLayer::begin(QImage* target, QRect region)
{
    target_ = target;
    region_ = region.intersected(target->rect());
    width_ = region_.width();
    height_ = region_.height();
    // One word more than the width needs: the bit helpers may look at the word after the one they
    // start in, and at the row's end that must still belong to the row.
    words_per_row_ = (width_ + 63) / 64 + 1;
    opaque_.assign(size_t(words_per_row_) * size_t(std::max(height_, 0)), 0);
    items_.clear();
    stride_ = target->bytesPerLine() / 4;
    bits_ = reinterpret_cast<uint32_t*>(target->bits()) + qsizetype(region_.top()) * stride_ + region_.left();
    // Drawing goes from the top down and reads the alpha already there, so the region has to start
    // fully transparent.
    for (int y = region_.top(); y <= region_.bottom(); ++y)
        std::fill_n(reinterpret_cast<uint32_t*>(target->scanLine(y)) + region_.left(), size_t(width_), 0u);
}

// Only the icon's address is stored, so the image must live until finish. Positions are turned
// into layer coordinates here; what lies outside is cut off when drawing.
void IconLayer::add(const QImage& icon, int x, int y)
{
    items_.push_back({&icon, x - region_.left(), y - region_.top()});
}

// Finds or builds the icon's map of non-transparent pixels, bit x of a row standing for column x.
// Maps are kept under the image's cache key and survive begin and finish, so an icon used again is
// not scanned again. The next call may add to the list, so finish uses each reference before
// asking for another.
const IconLayer::Footprint& IconLayer::footprint(const QImage& icon)
{
    const qint64 key = icon.cacheKey();
    for (const auto& [k, f] : footprints_)
        if (k == key)
            return f;
    Footprint f;
    // A row has to fit in one 64-bit word; wider icons are tested pixel by pixel instead.
    f.usable = icon.width() <= 64;
    if (f.usable) {
        for (int y = 0; y < icon.height(); ++y) {
            const auto* src = reinterpret_cast<const uint32_t*>(icon.constScanLine(y));
            uint64_t bits = 0;
            for (int x = 0; x < icon.width(); ++x)
                if (src[x] >> 24)
                    bits |= uint64_t(1) << x;
            f.rows.push_back(bits);
        }
    }
    footprints_.emplace_back(key, std::move(f));
    return footprints_.back().second;
}

// Cuts a row of footprint bits down to the pixels worth drawing: those inside the layer and not
// yet opaque. The icon's left edge is at x, which may be negative, and ly is the layer's row.
uint64_t IconLayer::row_todo(uint64_t need, int x, int ly) const
{
    if (!need || ly < 0 || ly >= height_)
        return 0;  // nothing to draw, or off the layer
    // Pixels left or right of the layer cannot be drawn either.
    if (x < 0)
        need = -x >= 64 ? 0 : need >> -x << -x;
    // Columns left before the layer's right edge: with a width of 100 and x = 90 only the low 10
    // bits stay. From 64 on nothing is cut, and a shift by 64 would be undefined.
    const int right = width_ - x;
    if (right < 64)
        need &= right <= 0 ? 0 : ((uint64_t(1) << right) - 1);
    if (!need)
        return 0;
    const uint64_t* row = opaque_.data() + size_t(ly) * size_t(words_per_row_);
    uint64_t have;
    if (x >= 0) {
        // Brings the layer's bits into line with the icon's. For x = 70 this is word 1, shift 6:
        // 58 bits come from word 1 and the top 6 from word 2. With shift 0 the second word is not
        // needed, and a shift by 64 would be undefined.
        const int word = x / 64, shift = x % 64;
        have = row[word] >> shift;
        if (shift)
            have |= row[word + 1] << (64 - shift);
    } else {
        // The icon starts left of the layer, so layer column 0 meets icon bit -x. That is below 64
        // here, or `need` would be 0 by now.
        have = row[0] << -x;
    }
    return need & ~have;
}

// The icon goes under what is already there: d + s × (255 − da) / 255.
static inline void blend_pixel_under(uint32_t s, uint32_t& d)
{
    // What the destination's alpha leaves open. With alpha 155, inv is 100, and a source channel
    // of 51 adds 20; at alpha 255 nothing is added.
    const uint32_t inv = 255 - (d >> 24);
    uint32_t rb = (s & 0x00ff00ffu) * inv;
    uint32_t ag = ((s >> 8) & 0x00ff00ffu) * inv;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    d += rb + ag;
}

namespace {

// blend_pixel_under on four pixels at once, to the same bits: per channel
// d + (t + t / 256 + 128) / 256 with t = s × (255 − da).
inline __m128i under4(__m128i s, __m128i d)
{
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(0x80);
    __m128i inv = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(d, 24));
    // The factor is copied into both halves of its 32 bits, and the unpacking below doubles it
    // again, so all four 16-bit channels of a pixel are multiplied by the same value.
    inv = _mm_or_si128(inv, _mm_slli_epi32(inv, 16));
    __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi32(inv, inv));
    __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi32(inv, inv));
    lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), half), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), half), 8);
    // Premultiplied: no channel passes 255, so bytes add without carries, as the 32-bit sum.
    return _mm_add_epi8(d, _mm_packus_epi16(lo, hi));
}

// `count` (≤ 32) bits of an opaque-pixel row from bit `at` on, and setting them.
inline uint32_t opaque_bits(const uint64_t* row, int at, int count)
{
    const int word = at / 64, shift = at % 64;
    uint64_t v = row[word] >> shift;
    if (shift)
        v |= row[word + 1] << (64 - shift);
    // The mask is built in 64 bits because a 32-bit shift by a count of 32 would be undefined.
    return uint32_t(v) & uint32_t((uint64_t(1) << count) - 1);
}

inline void set_opaque_bits(uint64_t* row, int at, uint32_t bits)
{
    const int word = at / 64, shift = at % 64;
    // Bits are only ever added, so pixels marked earlier stay marked; those past the word's end go
    // into the next word.
    row[word] |= uint64_t(bits) << shift;
    if (shift)
        row[word + 1] |= uint64_t(bits) >> (64 - shift);
}

// Puts n pixels of src under the row pixels from `at` on (dst points there), passing over
// those already opaque and marking those that become so in the row's opaque bits.
void span_under_sse2(const uint32_t* src, uint32_t* dst, int n, uint64_t* opaque, int at)
{
    const __m128i full = _mm_set1_epi32(255);
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        // Only a block that is wholly opaque is passed over. In a mixed one the opaque pixels have
        // a factor of 0 and come out unchanged.
        if (opaque_bits(opaque, at + x, 4) == 0xf)
            continue;
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        __m128i* dp = reinterpret_cast<__m128i*>(dst + x);
        const __m128i r = under4(sv, _mm_loadu_si128(dp));
        _mm_storeu_si128(dp, r);
        // Lanes whose alpha has reached 255 compare as all ones; movemask gathers them with the
        // first pixel in bit 0, the order of the opaque row.
        set_opaque_bits(opaque, at + x,
                        uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_srli_epi32(r, 24), full)))));
    }
    // The last one to three pixels go singly, so nothing past the span is read or written.
    for (; x < n; ++x) {
        if (opaque_bits(opaque, at + x, 1))
            continue;
        blend_pixel_under(src[x], dst[x]);
        if ((dst[x] >> 24) == 255)
            set_opaque_bits(opaque, at + x, 1);
    }
}

#ifdef QUORVIK_AVX2_BUILD
__attribute__((target("avx2"))) void span_under_avx2(const uint32_t* src, uint32_t* dst, int n, uint64_t* opaque,
                                                     int at)
{
    const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(0x80), full = _mm256_set1_epi32(255);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        if (opaque_bits(opaque, at + x, 8) == 0xff)
            continue;
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        __m256i* dp = reinterpret_cast<__m256i*>(dst + x);
        const __m256i d = _mm256_loadu_si256(dp);
        __m256i inv = _mm256_sub_epi32(full, _mm256_srli_epi32(d, 24));
        inv = _mm256_or_si256(inv, _mm256_slli_epi32(inv, 16));
        // Unpacking and packing both work within each 128-bit half, so the pixels come back in
        // their order without a permutation.
        __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi32(inv, inv));
        __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi32(inv, inv));
        lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), half), 8);
        hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), half), 8);
        const __m256i r = _mm256_add_epi8(d, _mm256_packus_epi16(lo, hi));
        _mm256_storeu_si256(dp, r);
        set_opaque_bits(opaque, at + x,
                        uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_srli_epi32(r, 24), full)))));
    }
    // Fewer than eight pixels remain, and the SSE2 version takes them with all pointers and the
    // bit position moved on alike.
    span_under_sse2(src + x, dst + x, n - x, opaque, at + x);
}
#endif

void span_under(const uint32_t* src, uint32_t* dst, int n, uint64_t* opaque, int at)
{
#ifdef QUORVIK_AVX2_BUILD
    if (avx2_enabled()) {
        span_under_avx2(src, dst, n, opaque, at);
        return;
    }
#endif
    span_under_sse2(src, dst, n, opaque, at);
}

}  // namespace

void Stamps::clear()
{
    bounds_ = QRect();
    runs_.clear();
    pixels_.clear();
}

// Draws the icon at every position and keeps the result as runs of non-empty pixels. False means
// only that the bounding box exceeds max_area, and the stamps are then empty; no positions or a
// null icon also leave them empty, but with true. Later positions lie on top of earlier ones.
bool Stamps::build(const QImage& icon, const std::vector<QPoint>& at, qint64 max_area)
{
    clear();
    if (at.empty() || icon.isNull())
        return true;
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (const QPoint& p : at) {
        x0 = std::min(x0, p.x());
        y0 = std::min(y0, p.y());
        x1 = std::max(x1, p.x());
        y1 = std::max(y1, p.y());
    }
    // Taken in 64 bits so that positions far apart cannot overflow. Positions 0 and 100 with an
    // icon 16 wide give a width of 116.
    const qint64 w = qint64(x1) - x0 + icon.width(), h = qint64(y1) - y0 + icon.height();
    if (w * h > max_area)
        return false;
    // Drawn by an icon layer into scratch memory kept for the next build, then read off in runs.
    thread_local QImage scratch;
    thread_local IconLayer layer;
    // The scratch image only grows, so it may be larger than this build needs; the loops below
    // keep to w and h.
    if (scratch.width() < w || scratch.height() < h)
        scratch = QImage(std::max(int(w), scratch.width()), std::max(int(h), scratch.height()),
                         QImage::Format_ARGB32_Premultiplied);
    layer.begin(&scratch, QRect(0, 0, int(w), int(h)));
    for (const QPoint& p : at)
        layer.add(icon, p.x() - x0, p.y() - y0);
    layer.finish();
    // Read twice: counted first, so that the lists are made once at their size (growing
    // them as they fill cost more than the drawing).
    size_t runs = 0, pixels = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(scratch.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (row[x]) {
                ++pixels;
                // A run starts at a filled pixel with nothing filled on its left: the row 0, A, B,
                // 0, C has three pixels in two runs.
                runs += x == 0 || !row[x - 1];
            }
    }
    runs_.reserve(runs);
    pixels_.reserve(pixels);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(scratch.constScanLine(y));
        for (int x = 0; x < w;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < w && row[x])
                ++x;
            // Runs keep the coordinates of the given positions and the index of their first pixel.
            // They are made row by row, and blend_under relies on that order in y.
            runs_.push_back({y0 + y, x0 + start, x - start, uint32_t(pixels_.size())});
            pixels_.insert(pixels_.end(), row + start, row + x);
        }
    }
    bounds_ = QRect(x0, y0, int(w), int(h));
    return true;
}

void IconLayer::add(const Stamps& stamps, int dx, int dy)
{
    // Stamps that are empty or clear of the region are not queued. The others are kept by address,
    // so they must stay unchanged until finish.
    if (!stamps.runs_.empty() && stamps.bounds_.translated(dx, dy).intersects(region_))
        items_.push_back({nullptr, dx - region_.left(), dy - region_.top(), &stamps});
}

// The stamps' runs go under what is there, but for the pixels already opaque.
void IconLayer::blend_under(const Stamps& stamps, int dx, int dy)
{
    const auto& runs = stamps.runs_;
    // Jumps to the first run on or below the layer's top row: with dy = -30 that is the first with
    // y of 30 or more. The loop can stop at the first run past the bottom, since the runs are
    // sorted by y.
    auto it = std::lower_bound(runs.begin(), runs.end(), -dy,
                               [](const Stamps::Run& r, int y) { return r.y < y; });
    for (; it != runs.end() && it->y + dy < height_; ++it) {
        const int x0 = std::max(0, it->x + dx), x1 = std::min(width_, it->x + dx + it->length);
        if (x0 >= x1)
            continue;
        const int ly = it->y + dy;
        // Pixels cut off at the left are skipped in the source too. A run at x = 5 of length 10
        // with dx = -8 would start at -3, so x0 is 0, three pixels are skipped and seven are
        // drawn.
        span_under(stamps.pixels_.data() + it->first + (x0 - it->x - dx), bits_ + qsizetype(ly) * stride_ + x0, x1 - x0,
                   opaque_.data() + size_t(ly) * size_t(words_per_row_), x0);
    }
}

void IconLayer::blend_under(const QImage& icon, const Footprint& f, int x0, int y0)
{
    const int iw = icon.width(), ih = icon.height();
    const qsizetype stride = stride_;
    uint32_t* bits = bits_;
    const auto* icon_bits = reinterpret_cast<const uint32_t*>(icon.constBits());
    const qsizetype icon_stride = icon.bytesPerLine() / 4;
    // Rows above the layer are skipped by starting at -y0, and the loop ends at the layer's or the
    // icon's last row.
    for (int y = std::max(0, -y0); y < ih && y0 + y < height_; ++y) {
        const uint32_t* src = icon_bits + qsizetype(y) * icon_stride;
        uint32_t* dst = bits + qsizetype(y0 + y) * stride;
        uint64_t* opaque = opaque_.data() + size_t(y0 + y) * size_t(words_per_row_);
        auto blend = [&](int x) {
            uint32_t& d = dst[x0 + x];
            blend_pixel_under(src[x], d);
            // A pixel that has become opaque is marked, so that items lower in the stack pass over
            // it.
            if ((d >> 24) == 255) {
                const int lx = x0 + x;
                opaque[lx / 64] |= uint64_t(1) << (lx % 64);
            }
        };
        if (f.usable) {
            // Only the icon's pixels that are not yet opaque below are visited.
            for (uint64_t todo = row_todo(f.rows[size_t(y)], x0, y0 + y); todo; todo &= todo - 1)
                blend(std::countr_zero(todo));
            continue;
        }
        // Icons too wide for a footprint test each pixel's own alpha, but blend still marks the
        // opaque ones for the items that follow.
        for (int x = std::max(0, -x0); x < iw && x0 + x < width_; ++x)
            if ((src[x] >> 24) != 0 && (dst[x0 + x] >> 24) != 255)
                blend(x);
    }
}

// Draws the queue from the last item added to the first. Each goes under what is there, so later
// additions end up on top, as if painted in order, while hidden pixels cost little.
void IconLayer::finish()
{
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if (it->stamps) {
            blend_under(*it->stamps, it->x, it->y);
            continue;
        }
        const Footprint& f = footprint(*it->icon);
        blend_under(*it->icon, f, it->x, it->y);
    }
    // The queued addresses are dropped here, so icons and stamps need not outlive this call.
    items_.clear();
}

}  // namespace fast_raster
