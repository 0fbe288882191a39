#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>

#include <cstdint>
#include <vector>

// Drawing routines for the map view's heavy frames (a million vertices or dots), where
// QPainter's per-call cost dominates. Both produce the same picture QPainter would, within
// antialiasing rounding. Their buffers are kept from one frame to the next: fresh memory of
// this size costs a page fault every 4 KB.
namespace fast_raster {

// Antialiased lines of a given width with round joins and caps, as a coverage mask. Each
// segment covers the pixels near it; a pixel takes the highest coverage, so a line may be
// stroked in pieces and within any clip rectangle with the same result.
class StrokeMask {
public:
    void resize(QSize size);
    void clear(QRect r);
    // Points in device pixels of the mask.
    void stroke(const QPointF* points, size_t count, double width, QRect clip);
    // Paints the colour over `dst` within r, weighted by the coverage (source over).
    void composite(QImage& dst, QRect r, QColor color) const;

private:
    void segment(QPointF a, QPointF b, float outer, float inner, QRect clip);
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> mask_;
};

// One icon stamped at many places, composited once in order (the last stamped on top) and kept
// as rows of pixel runs: a pile of thousands of vertex dots is then one pass over the pixels it
// covers, however many dots lie on each.
class Stamps {
public:
    // `icon` premultiplied; `at` the top-left pixels of its stamps. Returns false, keeping
    // nothing, when the box of the stamps is larger than max_area pixels.
    bool build(const QImage& icon, const std::vector<QPoint>& at, qint64 max_area);
    void clear();
    QRect bounds() const { return bounds_; }
    size_t pixel_count() const { return pixels_.size(); }

private:
    friend class IconLayer;
    struct Run {
        int y, x, length;
        uint32_t first;  // index of its first pixel in pixels_
    };
    QRect bounds_;
    std::vector<Run> runs_;  // by row, then left to right
    std::vector<uint32_t> pixels_;
};

// Small icons composited in order (later ones on top) into a region of a premultiplied image,
// which is made transparent first. Works from the topmost icon down and skips any icon whose
// pixels are already fully covered, so a dense pile of identical dots costs little.
class IconLayer {
public:
    void begin(QImage* target, QRect region);
    void add(const QImage& icon, int x, int y);  // icon premultiplied; (x, y) its top-left in target
    // Stamps kept elsewhere (alive until finish()), their pixel (px, py) at (px + dx, py + dy).
    void add(const Stamps& stamps, int dx, int dy);
    // Composites the icons added, the last added on top.
    void finish();

private:
    struct Item {
        const QImage* icon;
        int x, y;
        const Stamps* stamps = nullptr;  // instead of the icon
    };
    struct Footprint {
        std::vector<uint64_t> rows;  // bit set where the icon is not transparent
        bool usable = false;         // icon narrow enough for the bit test
    };
    const Footprint& footprint(const QImage& icon);
    // The pixels of an icon row at x (bits of `need`) that are on the layer and not yet opaque.
    uint64_t row_todo(uint64_t need, int x, int layer_y) const;
    void blend_under(const QImage& icon, const Footprint& f, int x, int y);
    void blend_under(const Stamps& stamps, int dx, int dy);

    QImage* target_ = nullptr;
    QRect region_;
    uint32_t* bits_ = nullptr;  // the region's top-left pixel
    qsizetype stride_ = 0;      // pixels per row of the target
    int width_ = 0, height_ = 0;  // of the region; x and y below are relative to it
    int words_per_row_ = 0;
    std::vector<uint64_t> opaque_;  // bit per region pixel that is fully opaque
    std::vector<Item> items_;
    std::vector<std::pair<qint64, Footprint>> footprints_;
};

}  // namespace fast_raster
