#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>

#include "map/fast_raster.h"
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
    if (made_for != dpr) {
        image = QImage(int(std::ceil(24 * dpr)), int(std::ceil(34 * dpr)), QImage::Format_ARGB32_Premultiplied);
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
    const int x0 = std::max(0, int(std::floor(tl.x() * n)));
    const int y0 = std::max(0, int(std::floor(tl.y() * n)));
    const int x1 = std::min(n - 1, int(std::floor(br.x() * n)));
    const int y1 = std::min(n - 1, int(std::floor(br.y() * n)));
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
                const double part = double(pimg.width()) / (1 << dz);
                const QRectF source((tx - (parent.x << dz)) * part, (ty - (parent.y << dz)) * part, part, part);
                p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                p.drawImage(target, pimg, source);
                p.setRenderHint(QPainter::SmoothPixmapTransform, scaled);
                break;
            }
        }
    }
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
    return qsizetype(vertices) > fast_path_threshold;
}

bool MapView::is_heavy(const MapPath& path)
{
    return is_heavy_size(path.world_.size());
}

MapView::Frame MapView::view_frame() const
{
    const double s = world_scale();
    return {center_world_.x() - width() / 2.0 / s, center_world_.y() - height() / 2.0 / s, s, width(), height(),
            devicePixelRatioF()};
}

// Screen positions of a path's vertices in the frame, leaving out a vertex that falls on
// the same pixel as the one before it.
static void project(const std::vector<QPointF>& world, const MapView::Frame& f, QPolygonF& line)
{
    line.clear();
    line.reserve(qsizetype(world.size()));
    int last_x = INT_MIN, last_y = INT_MIN;
    for (const QPointF& w : world) {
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

static bool path_in_frame(const QRectF& bounds, int width, const MapView::Frame& f)
{
    const double margin = (width + 2) / f.s;
    return bounds.adjusted(-margin, -margin, margin, margin).intersects(QRectF(f.ox, f.oy, f.w / f.s, f.h / f.s));
}

void MapView::paint_light_paths(QPainter& p, const Frame& f)
{
    QPolygonF line;
    for (const auto& path : paths_) {
        if (path->world_.empty() || is_heavy(*path) || !path_in_frame(path->bounds_, path->width, f))
            continue;
        project(path->world_, f, line);
        p.setPen(QPen(path->color, path->width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (line.size() == 1)
            p.drawPoint(line.front());
        else
            p.drawPolyline(line);
    }
}

// QPainter strokes a wide line at a few microseconds a segment; a track of a hundred
// thousand visible segments is drawn by our own rasteriser into one image instead.
QImage MapView::render_heavy_paths(const Frame& f) const
{
    QImage out;
    QPolygonF line;
    for (const auto& path : paths_) {
        if (!is_heavy(*path) || !path_in_frame(path->bounds_, path->width, f))
            continue;
        project(path->world_, f, line);
        std::vector<QPointF> device;
        device.reserve(size_t(line.size()));
        double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
        // Vertices closer than this to the last one kept change the picture by a small
        // fraction of a pixel on any smooth line.
        const double min_step2 = 1.5 * 1.5 * f.dpr * f.dpr;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QPointF d = line[i] * f.dpr;
            if (!device.empty() && i + 1 < line.size()) {
                const QPointF step = d - device.back();
                if (step.x() * step.x() + step.y() * step.y() < min_step2)
                    continue;
            }
            device.push_back(d);
            x0 = std::min(x0, d.x());
            y0 = std::min(y0, d.y());
            x1 = std::max(x1, d.x());
            y1 = std::max(y1, d.y());
        }
        const double pad = path->width * f.dpr;
        const QRect frame_rect(0, 0, int(std::ceil(f.w * f.dpr)), int(std::ceil(f.h * f.dpr)));
        const QRect clip = QRect(QPoint(int(std::floor(x0 - pad)), int(std::floor(y0 - pad))),
                                 QPoint(int(std::ceil(x1 + pad)), int(std::ceil(y1 + pad))))
                               .intersected(frame_rect);
        if (clip.isEmpty())
            continue;
        if (out.isNull()) {
            out = QImage(frame_rect.size(), QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::transparent);
        }
        const QImage piece = fast_raster::stroke_polyline(device, path->width * f.dpr, path->color, clip);
        QPainter painter(&out);
        painter.drawImage(clip.topLeft(), piece);
    }
    if (!out.isNull())
        out.setDevicePixelRatio(f.dpr);
    return out;
}

QRectF MapView::marker_rect(const MapMarker& m) const
{
    const QPointF at = latlon_to_pixel(m.position_);
    if (m.icon_) {
        const QSizeF sz = logical_size(*m.icon_);
        return {at.x() - sz.width() / 2.0, at.y() - sz.height() / 2.0, sz.width(), sz.height()};
    }
    return {at.x() - 12, at.y() - 34, 24, 34};
}

// Icon markers go into one transparent layer: per-image painter calls cost more than the
// few pixels of a small icon. Icons of the same image on the same pixel would draw the
// same pixels again and are skipped, which keeps a million vertex dots cheap.
QImage MapView::render_icons(const Frame& f) const
{
    const int w = f.w, h = f.h;
    struct Seen {
        qint64 key;
        std::vector<uint8_t> bits;
    };
    std::vector<Seen> seen;
    std::vector<std::pair<size_t, QPointF>> drawn;
    const size_t n = markers_.size();
    for (size_t i = 0; i < n; ++i) {
        const qint64 key = marker_icon_key_[i];
        if (key == 0)
            continue;
        const double px = (marker_world_[i].x() - f.ox) * f.s;
        const double py = (marker_world_[i].y() - f.oy) * f.s;
        if (px < -64 || py < -64 || px > w + 64 || py > h + 64)
            continue;
        const int ix = int(px + 1e7) - int(1e7), iy = int(py + 1e7) - int(1e7);
        if (ix >= 0 && iy >= 0 && ix < w && iy < h) {
            Seen* found = nullptr;
            for (auto& e : seen)
                if (e.key == key)
                    found = &e;
            if (!found) {
                seen.push_back({key, std::vector<uint8_t>(size_t(w) * size_t(h), 0)});
                found = &seen.back();
            }
            uint8_t& bit = found->bits[size_t(iy) * size_t(w) + size_t(ix)];
            if (bit)
                continue;
            bit = 1;
        }
        drawn.emplace_back(i, QPointF(px, py));
    }
    if (drawn.empty())
        return {};
    fast_raster::IconLayer layer(int(std::ceil(w * f.dpr)), int(std::ceil(h * f.dpr)));
    std::map<qint64, QImage> converted;  // node-based: the layer keeps references
    std::vector<std::pair<size_t, QPointF>> scaled;
    for (const auto& [i, at] : drawn) {
        const qint64 key = marker_icon_key_[i];
        auto it = converted.find(key);
        if (it == converted.end())
            it = converted.emplace(key, markers_[i]->icon_->convertToFormat(QImage::Format_ARGB32_Premultiplied)).first;
        const QImage& icon = it->second;
        if (std::abs(icon.devicePixelRatio() - f.dpr) > 1e-6) {
            scaled.emplace_back(i, at);
            continue;
        }
        const QSizeF sz = logical_size(icon);
        layer.add(icon, int(std::lround(std::round(at.x() - sz.width() / 2.0) * f.dpr)),
                  int(std::lround(std::round(at.y() - sz.height() / 2.0) * f.dpr)));
    }
    QImage image = layer.finish();
    image.setDevicePixelRatio(f.dpr);
    if (!scaled.empty()) {
        // Icons made for another pixel ratio are scaled by the painter, on top.
        QPainter painter(&image);
        for (const auto& [i, at] : scaled) {
            const QImage& icon = *markers_[i]->icon_;
            const QSizeF sz = logical_size(icon);
            painter.drawImage(QRectF(QPointF(std::round(at.x() - sz.width() / 2.0), std::round(at.y() - sz.height() / 2.0)), sz), icon);
        }
    }
    return image;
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
        if (!balloon && !any_text)
            continue;
        const double px = (marker_world_[i].x() - f.ox) * f.s;
        const double py = (marker_world_[i].y() - f.oy) * f.s;
        if (px < -40 || py < -40 || px > f.w + 40 || py > f.h + 40)
            continue;
        if (balloon)
            balloons.push_back(i);
        if (any_text && markers_[i]->has_text())
            labelled.push_back(i);
    }
    const QImage& balloon = balloon_image(dpr);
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
        for (const QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
            p.drawText(box.translated(d), Qt::AlignCenter, text);
        p.setPen(color);
        p.drawText(box, Qt::AlignCenter, text);
    }
}

// The heavy layers (long tracks, icon markers) are drawn for the view and a margin around
// it, and reused while the view pans inside that margin at the same zoom.
void MapView::paint_objects(QPainter& p)
{
    const Frame v = view_frame();
    LayerCache& c = layer_cache_;
    const bool inside = c.valid && c.zoom == zoom_ && c.dpr == v.dpr && c.version == heavy_version_ &&
                        v.ox >= c.frame.ox - 1e-12 && v.oy >= c.frame.oy - 1e-12 &&
                        v.ox + v.w / v.s <= c.frame.ox + c.frame.w / c.frame.s + 1e-12 &&
                        v.oy + v.h / v.s <= c.frame.oy + c.frame.h / c.frame.s + 1e-12;
    if (!inside) {
        constexpr int margin = 256;
        c.frame = {v.ox - margin / v.s, v.oy - margin / v.s, v.s, v.w + 2 * margin, v.h + 2 * margin, v.dpr};
        c.paths = render_heavy_paths(c.frame);
        c.icons = render_icons(c.frame);
        c.zoom = zoom_;
        c.dpr = v.dpr;
        c.version = heavy_version_;
        c.valid = true;
    }
    // Whole device pixels, so the cached layers are never resampled.
    const QPointF offset(std::round((c.frame.ox - v.ox) * v.s * v.dpr) / v.dpr,
                         std::round((c.frame.oy - v.oy) * v.s * v.dpr) / v.dpr);
    if (!c.paths.isNull())
        p.drawImage(offset, c.paths);
    paint_light_paths(p, v);
    if (!c.icons.isNull())
        p.drawImage(offset, c.icons);
    paint_live_markers(p, v);
}
