#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>

#include <cstdint>
#include <vector>

// Drawing routines for the map view's heavy frames (a million vertices or dots), where
// QPainter's per-call cost dominates. Both produce the same picture QPainter would, within
// antialiasing rounding.
namespace fast_raster {

// An antialiased line of the given width through the points (device pixels), with round
// joins and caps, as a premultiplied image covering `clip`; its top-left is clip's.
QImage stroke_polyline(const std::vector<QPointF>& points, double width, QColor color, QRect clip);

// Small icons composited in order (later ones on top) into a transparent premultiplied
// layer. Works from the topmost icon down and skips any icon whose pixels are already
// fully covered, so a dense pile of identical dots costs little.
class IconLayer {
public:
    IconLayer(int width, int height);
    void add(const QImage& icon, int x, int y);  // icon premultiplied; (x, y) its top-left
    // Composites the icons added, the last added on top.
    QImage finish();

private:
    struct Item {
        const QImage* icon;
        int x, y;
    };
    struct Footprint {
        std::vector<uint64_t> rows;  // bit set where the icon is not transparent
        bool usable = false;         // icon narrow enough for the bit test
    };
    const Footprint& footprint(const QImage& icon);
    bool row_covered(uint64_t need, int x, int layer_y) const;
    bool covered(const Footprint& f, int x, int y, int h) const;
    void blend_under(const QImage& icon, const Footprint& f, int x, int y);

    int width_, height_;
    int words_per_row_;
    QImage layer_;
    std::vector<uint64_t> opaque_;  // bit per layer pixel that is fully opaque
    std::vector<Item> items_;
    std::vector<std::pair<qint64, Footprint>> footprints_;
};

}  // namespace fast_raster
