/*
 * Draws the map content from the centre and zoom: tiles at the bottom, then polygons, paths and
 * markers. Light objects are projected and painted afresh in each frame, while long paths, icon
 * markers and vertex dots go through HeavyLayers, whose finished images are placed at an offset.
 * Painting tiles also drives their loading: what the cache lacks is requested, nearest to the
 * centre first, and the cache is then trimmed around the tiles in use. The steps share one mapping
 * from world units to pixels, given by a top-left corner and a scale.
 */
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>

#include "map/map_view.h"
#include "map/map_view_detail.h"

namespace map_view_detail {

QColor color_from_name(const QString& name)
{
    QColor c(name);
    return c.isValid() ? c : QColor(Qt::black);
}

// The default marker: a balloon pin whose tip sits on the position.
const QImage& balloon_image(qreal dpr)
{
    static QImage image;
    static qreal made_for = 0;
    // Holds one image, for the pixel ratio asked for last; the 0 at the start matches no ratio, so
    // the first call draws. Callers get a reference to this same image, which a call with another
    // ratio redraws.
    if (made_for != dpr) {
        image = QImage(int(std::ceil(24 * dpr)), int(std::ceil(34 * dpr)), QImage::Format_ARGB32_Premultiplied);
        // From here on the painter works in logical units, 24 by 34, whatever the ratio; at 1.5
        // the image has 36 by 51 pixels.
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath pin;
        pin.moveTo(12, 33);
        pin.cubicTo(8, 24, 1, 19, 1, 11.5);
        pin.arcTo(QRectF(1, 1, 22, 22), 180, -180);
        pin.cubicTo(23, 19, 16, 24, 12, 33);
        p.setPen(QPen(QColor("#9B261E"), 1.2));
        p.setBrush(QColor("#C5542D"));
        p.drawPath(pin);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#9B261E"));
        p.drawEllipse(QPointF(12, 12), 4.5, 4.5);
        made_for = dpr;
    }
    return image;
}

QSizeF logical_size(const QImage& image)
{
    return image.deviceIndependentSize();
}

}  // namespace map_view_detail

using namespace map_view_detail;

void MapView::paint_tiles(QPainter& p)
{
    p.fillRect(rect(), QColor(0xdd, 0xdd, 0xdd));
    const int tz = tile_zoom();
    const int n = 1 << tz;
    const double s = world_scale();
    const double tile_px = s / n;
    const QPointF tl(center_world_.x() - width() / 2.0 / s, center_world_.y() - height() / 2.0 / s);
    const QPointF br(center_world_.x() + width() / 2.0 / s, center_world_.y() + height() / 2.0 / s);
    // Clamped to the grid: the map does not repeat sideways, and what lies beyond the world keeps
    // the grey fill.
    const int x0 = std::max(0, int(std::floor(tl.x() * n)));
    const int y0 = std::max(0, int(std::floor(tl.y() * n)));
    const int x1 = std::min(n - 1, int(std::floor(br.x() * n)));
    const int y1 = std::min(n - 1, int(std::floor(br.y() * n)));
    // Smoothing is needed only when a tile pixel is not a device pixel. At a whole zoom and ratio
    // 2, a tile of the finer level is 128 logical px wide, and 128 * 2 equals the 256 of the
    // image, so it is drawn unsmoothed.
    const bool scaled = std::abs(tile_px * devicePixelRatioF() - layer_->tile_size()) > 1e-6;
    p.setRenderHint(QPainter::SmoothPixmapTransform, scaled);

    std::vector<TileKey> wanted;
    QHash<TileKey, bool> keep;
    const QPointF origin = world_to_pixel({0, 0});
    for (int ty = y0; ty <= y1; ++ty) {
        for (int tx = x0; tx <= x1; ++tx) {
            const TileKey key{tz, tx, ty};
            keep.insert(key, true);
            // Snap tile edges to whole pixels so neighbours meet without seams.
            const double left = std::round(origin.x() + tx * tile_px);
            const double top = std::round(origin.y() + ty * tile_px);
            const QRectF target(left, top, std::round(origin.x() + (tx + 1) * tile_px) - left,
                                std::round(origin.y() + (ty + 1) * tile_px) - top);
            QImage img = layer_->cache_get(key);
            if (!img.isNull()) {
                p.drawImage(target, img);
                continue;
            }
            wanted.push_back(key);
            // While it loads, a scaled part of a cached ancestor stands in.
            for (int dz = 1; dz <= std::min(tz, 6); ++dz) {
                const TileKey parent{tz - dz, tx >> dz, ty >> dz};
                QImage pimg = layer_->cache_get(parent);
                if (pimg.isNull())
                    continue;
                keep.insert(parent, true);
                // The share of the ancestor that this tile covers. For tx = 13 and dz = 2 the
                // parent is 3, whose first column at this level is 12; in a 256 px image the part
                // is 64 wide and starts at 64.
                const double part = double(pimg.width()) / (1 << dz);
                const QRectF source((tx - (parent.x << dz)) * part, (ty - (parent.y << dz)) * part, part, part);
                p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                p.drawImage(target, pimg, source);
                p.setRenderHint(QPainter::SmoothPixmapTransform, scaled);
                break;
            }
        }
    }
    // The centre in tile units; with 0.5 added, a key stands for the middle of its tile, so
    // loading spreads outward from the centre of the view.
    const QPointF c(center_world_.x() * n, center_world_.y() * n);
    std::sort(wanted.begin(), wanted.end(), [&](const TileKey& a, const TileKey& b) {
        const double da = std::hypot(a.x + 0.5 - c.x(), a.y + 0.5 - c.y());
        const double db = std::hypot(b.x + 0.5 - c.x(), b.y + 0.5 - c.y());
        return da < db;
    });
    request_missing_tiles(wanted);
    layer_->trim_cache(keep, cache_limit);
}

void MapView::paint_polygons(QPainter& p)
{
    const double s = world_scale();
    const double ox = center_world_.x() - width() / 2.0 / s;
    const double oy = center_world_.y() - height() / 2.0 / s;
    const QRectF view_world(ox, oy, width() / s, height() / s);
    for (const auto& poly : polygons_) {
        // QRectF::intersects() is false for a rectangle without width or height, so the tiny
        // widening keeps a flat polygon from being skipped.
        if (poly->world_.empty() || !poly->bounds_.adjusted(-1e-9, -1e-9, 1e-9, 1e-9).intersects(view_world))
            continue;
        QPolygonF ring;
        ring.reserve(qsizetype(poly->world_.size()));
        for (const QPointF& w : poly->world_)
            ring << QPointF((w.x() - ox) * s, (w.y() - oy) * s);
        QColor fill = poly->outline;
        fill.setAlpha(50);
        p.setPen(QPen(poly->outline, poly->border_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(fill);
        p.drawPolygon(ring);
    }
    p.setBrush(Qt::NoBrush);
}

bool MapView::is_heavy_size(size_t vertices)
{
    // 2000 vertices are still light, 2001 are heavy. paint_objects and paint_light_paths both rely
    // on this test; if they disagreed, a path would be drawn twice or not at all.
    return qsizetype(vertices) > fast_path_threshold;
}

bool MapView::is_heavy(const MapPath& path)
{
    return is_heavy_size(path.geometry_.size);
}

MapView::Frame MapView::view_frame() const
{
    const double s = world_scale();
    return {center_world_.x() - width() / 2.0 / s, center_world_.y() - height() / 2.0 / s, s, width(), height(),
            devicePixelRatioF()};
}

static bool path_in_frame(const QRectF& bounds, int width, const MapView::Frame& f)
{
    // A stroke reaches beyond its vertices, so the bounds grow by its width and a little more,
    // turned from pixels into world units. This also gives a straight or single-point path bounds
    // with an area.
    const double margin = (width + 2) / f.s;
    return bounds.adjusted(-margin, -margin, margin, margin).intersects(QRectF(f.ox, f.oy, f.w / f.s, f.h / f.s));
}

// Short paths go through QPainter, leaving out a vertex that falls on the same pixel as the
// one before it.
void MapView::paint_light_paths(QPainter& p, const Frame& f)
{
    QPolygonF line;
    for (const auto& path : paths_) {
        if (path->geometry_.size == 0 || is_heavy(*path) || !path_in_frame(path->geometry_.bounds, path->width, f))
            continue;
        line.clear();
        int last_x = INT_MIN, last_y = INT_MIN;
        for (const auto& chunk : path->geometry_.chunks) {
            for (const QPointF& w : chunk->world) {
                const double px = (w.x() - f.ox) * f.s;
                const double py = (w.y() - f.oy) * f.s;
                // Truncation after a shift is floor() for every pixel a screen can hold.
                const int ix = int(px + 1e7), iy = int(py + 1e7);
                if (ix == last_x && iy == last_y)
                    continue;
                last_x = ix;
                last_y = iy;
                line << QPointF(px, py);
            }
        }
        p.setPen(QPen(path->color, path->width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // A path whose vertices all fall on one pixel shrinks to a single point, which a polyline
        // would not show; the round cap makes it a dot.
        if (line.size() == 1)
            p.drawPoint(line.front());
        else
            p.drawPolyline(line);
    }
}

QRectF MapView::marker_rect(const MapMarker& m) const
{
    const QPointF at = latlon_to_pixel(m.position_);
    if (m.icon_) {
        const QSizeF sz = logical_size(*m.icon_);
        return {at.x() - sz.width() / 2.0, at.y() - sz.height() / 2.0, sz.width(), sz.height()};
    }
    // The same 12 and 34 place the balloon in paint_live_markers; they must change together, or
    // clicks miss what is drawn.
    return {at.x() - 12, at.y() - 34, 24, 34};
}

// Balloons and marker texts: few, and drawn fresh every frame.
void MapView::paint_live_markers(QPainter& p, const Frame& f)
{
    const qreal dpr = f.dpr;
    std::vector<size_t> balloons, labelled;
    const size_t n = markers_.size();
    const bool any_text = labelled_markers_ > 0;
    for (size_t i = 0; i < n; ++i) {
        const bool balloon = marker_icon_key_[i] == 0;
        // Icons come from the heavy layer, so without any text on the map an icon marker needs no
        // work here, not even a projection.
        if (!balloon && !any_text)
            continue;
        const double px = (marker_world_[i].x() - f.ox) * f.s;
        const double py = (marker_world_[i].y() - f.oy) * f.s;
        // The slack is wider than a balloon, whose tip may lie up to 34 px below the view while
        // its top still shows.
        if (px < -40 || py < -40 || px > f.w + 40 || py > f.h + 40)
            continue;
        if (balloon)
            balloons.push_back(i);
        if (any_text && markers_[i]->has_text())
            labelled.push_back(i);
    }
    const QImage& balloon = balloon_image(dpr);
    // All balloons go first, so that no balloon covers a text.
    for (size_t i : balloons) {
        const QPointF at = world_to_pixel(marker_world_[i]);
        p.drawImage(QPointF(at.x() - 12, at.y() - 34), balloon);
    }
    if (labelled.empty())
        return;
    QFont font_ = font();
    font_.setPointSizeF(10);
    font_.setBold(true);
    p.setFont(font_);
    const QFontMetrics fm(font_);
    for (size_t i : labelled) {
        const MapMarker* m = markers_[i].get();
        const QRectF r = marker_rect(*m);
        const QString text = m->text();
        const QStringList lines = text.split(QLatin1Char('\n'));
        int tw = 0;
        for (const QString& l : lines)
            tw = std::max(tw, fm.horizontalAdvance(l));
        const int th = fm.lineSpacing() * int(lines.size());
        const QRectF box(r.center().x() - tw / 2.0 - 2, r.top() - th - 2, tw + 4, th);
        const QString color_name = m->text_color();
        const QColor color = color_name.isEmpty() ? QColor("#652A22") : color_from_name(color_name);
        p.setPen(QColor(255, 255, 255, 220));
        // Four pale copies shifted by one pixel form an outline that keeps the text legible on any
        // tile.
        for (const QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
            p.drawText(box.translated(d), Qt::AlignCenter, text);
        p.setPen(color);
        p.drawText(box, Qt::AlignCenter, text);
    }
}

// The heavy layers (long tracks, icon markers and vertex dots) are drawn for the view and a
// margin around it, and reused while the view pans inside that margin at the same zoom.
void MapView::paint_objects(QPainter& p)
{
    const Frame v = view_frame();
    // The view's top-left in pixels of the grid that starts at the world's corner.
    const double vx = v.ox * v.s, vy = v.oy * v.s;
    if (!heavy_.covers(vx, vy, v.s, v.w, v.h, v.dpr)) {
        constexpr int margin = 256;
        HeavyLayers::Frame f;
        // Starting on a whole pixel drops a fraction, which the extra 1 in the size makes up for.
        // With vx = 1000.7 and a width of 800, gx is 744 and the layer ends at 2057, just past the
        // view's 1800.7 plus 256.
        f.gx = std::floor(vx) - margin;
        f.gy = std::floor(vy) - margin;
        f.s = v.s;
        f.w = v.w + 2 * margin + 1;
        f.h = v.h + 2 * margin + 1;
        f.dpr = v.dpr;
        heavy_frame_ = f;
    }
    std::vector<HeavyLayers::Line> lines;
    std::vector<HeavyLayers::Dots> dots;
    for (const auto& path : paths_) {
        if (is_heavy(*path))
            lines.push_back({&path->geometry_, path->color, path->width});
        if (!path->dot_icon_.isNull())
            dots.push_back({&path->geometry_, &path->dot_icon_});
    }
    std::vector<HeavyLayers::Icon> icons;
    // markers_, marker_world_ and marker_icon_key_ share one index and must stay equally long and
    // in the same order.
    for (size_t i = 0; i < markers_.size(); ++i)
        if (marker_icon_key_[i] != 0)
            icons.push_back({marker_world_[i], markers_[i]->icon_});
    // Called in each frame, even while the old frame still covers the view, so that changed
    // objects reach the layers without a pan.
    heavy_.update(heavy_frame_, lines, dots, icons, icon_markers_version_);

    const HeavyLayers::Frame& c = heavy_.frame();
    // Whole device pixels, so the kept layers are never resampled.
    const QPointF offset(std::round((c.gx - vx) * v.dpr) / v.dpr, std::round((c.gy - vy) * v.dpr) / v.dpr);
    if (heavy_.has_paths())
        p.drawImage(offset, heavy_.paths());
    // Drawn between the two heavy images, so icons and balloons lie above every path, and a short
    // path lies above a long one whatever their order in paths_.
    paint_light_paths(p, v);
    if (heavy_.has_icons())
        p.drawImage(offset, heavy_.icons());
    paint_live_markers(p, v);
}
