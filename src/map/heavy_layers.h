#pragma once

#include <QImage>
#include <QRect>

#include <map>
#include <tuple>
#include <vector>

#include "raster/fast_raster.h"
#include "map/path_chunks.h"

// The map view's two kept layers: long paths, and icons (icon markers and the vertex dots
// of paths). They cover the view and a margin around it and are drawn wholly only when the
// view leaves them or the scale changes; after an edit only the rectangles of the chunks that
// came or went are drawn again, with the same result as drawing everything.
class HeavyLayers {
public:
    // A drawing target: its top-left in pixels of the grid that starts at the world's corner
    // (whole numbers), pixels per world unit, size in pixels, device pixel ratio.
    struct Frame {
        double gx = 0, gy = 0, s = 0;
        int w = 0, h = 0;
        qreal dpr = 1;
    };
    struct Line {
        const path_chunks::Geometry* geometry;
        QColor color;
        int width;
    };
    struct Dots {
        const path_chunks::Geometry* geometry;
        const QImage* icon;
    };
    struct Icon {
        QPointF world;
        const QImage* icon;
    };

    // Whether the kept layers can serve a view whose top-left is at (gx, gy) at this scale.
    bool covers(double gx, double gy, double s, int w, int h, qreal dpr) const;
    // Brings the layers up to date for `frame`; icons_version changes whenever an icon
    // marker comes or goes.
    void update(const Frame& frame, const std::vector<Line>& lines, const std::vector<Dots>& dots,
                const std::vector<Icon>& icons, uint64_t icons_version);
    // Everything is drawn anew next time, the dots kept per chunk too.
    void invalidate()
    {
        valid_ = false;
        chunk_dots_.clear();
    }

    const Frame& frame() const { return frame_; }
    const QImage& paths() const { return paths_; }
    const QImage& icons() const { return icons_; }
    bool has_paths() const { return !drawn_lines_.empty(); }
    bool has_icons() const { return !drawn_dots_.empty() || icons_count_ > 0; }

private:
    struct DrawnLine {
        std::vector<path_chunks::ChunkRef> chunks;
        QRgb color;
        int width;
    };
    struct DrawnDots {
        std::vector<path_chunks::ChunkRef> chunks;
        qint64 key;
        double reach;  // how far from a vertex its icon draws, in pixels
    };
    QRect device_rect(const QRectF& world, double pad) const;
    void reduce_chunks(const std::vector<Line>& lines, const std::vector<Dots>& dots);
    QRect layer_rect() const;
    void draw_paths(const std::vector<QRect>& rects, const std::vector<Line>& lines);
    void draw_icons(QRect r, const std::vector<Dots>& dots, const std::vector<Icon>& icons);
    const QImage& premultiplied(const QImage& icon);
    // A chunk's dots at the frame's scale, for an icon of the frame's pixel ratio when that is
    // whole: top-left device pixels in the grid that starts at the world's corner, composited
    // as stamps unless their box is too large. Kept for the last few scales.
    struct ChunkDots {
        path_chunks::ChunkRef chunk;
        bool ready = false;  // made in full (an entry may wait to be made, or have failed)
        bool stamped = false;
        fast_raster::Stamps stamps;
        std::vector<QPoint> at;  // when not stamped
    };
    // Lists used while a chunk's dots are made, one set for each thread that makes them.
    struct DotsScratch {
        std::vector<uint64_t> pixels;
        std::vector<QPointF> first;
    };
    // The dots of one chunk to make: `icon` premultiplied.
    struct DotsJob {
        const path_chunks::Chunk* chunk;
        ChunkDots* dots;
        const QImage* icon;
        int dpr;
    };
    // The icon made for the frame's pixel ratio (premultiplied), and whether a chunk's dots
    // for it are kept per chunk (else placed one by one).
    bool keeps_dots(const path_chunks::Chunk& chunk, const QImage& pm) const;
    static void make_dots(const DotsJob& job, double s, DotsScratch& scratch);
    // `icon` premultiplied, `icon_key` that of the icon it was made from.
    const ChunkDots& chunk_dots(const path_chunks::ChunkRef& chunk, const QImage& icon, qint64 icon_key, int dpr);
    // The kept dots that drawing the icons in `rects` will ask for and are not made yet, their
    // entries made (empty) and their chunks thinned at the frame's scale.
    std::vector<DotsJob> missing_chunk_dots(const std::vector<QRect>& rects, const std::vector<Dots>& dots,
                                            const std::vector<Icon>& icons);
    void forget_chunk_dots(const std::vector<Dots>& dots);

    bool valid_ = false;
    Frame frame_;
    QImage paths_, icons_;
    std::vector<DrawnLine> drawn_lines_;
    std::vector<DrawnDots> drawn_dots_;
    uint64_t icons_version_ = 0;
    size_t icons_count_ = 0;
    fast_raster::StrokeMask mask_;
    fast_raster::IconLayer icon_layer_;
    std::vector<QPointF> points_;
    std::map<qint64, std::vector<uint8_t>> seen_;
    // By icon and the factor it was enlarged by; node-based: the icon layer keeps references.
    std::map<std::pair<qint64, int>, QImage> converted_;
    // By chunk, scale, icon and pixel ratio; node-based as well.
    std::map<std::tuple<const path_chunks::Chunk*, double, qint64, int>, ChunkDots> chunk_dots_;
    std::vector<double> dot_scales_;  // the scales of chunk_dots_, newest last
    DotsScratch scratch_, helper_scratch_;  // of the UI thread and of the helper thread
};
