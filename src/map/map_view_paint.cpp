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
    const bool scaled = std::abs(tile_px - layer_->tile_size()) > 1e-6;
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

void MapView::paint_paths(QPainter& p)
{
    const double s = world_scale();
    const double ox = center_world_.x() - width() / 2.0 / s;
    const double oy = center_world_.y() - height() / 2.0 / s;
    QPolygonF line;
    for (const auto& path : paths_) {
        if (path->world_.empty())
            continue;
        const double margin = (path->width + 2) / s;
        if (!path->bounds_.adjusted(-margin, -margin, margin, margin).intersects(QRectF(ox, oy, width() / s, height() / s)))
            continue;
        line.clear();
        line.reserve(qsizetype(path->world_.size()));
        int last_x = INT_MIN, last_y = INT_MIN;
        for (const QPointF& w : path->world_) {
            const double px = (w.x() - ox) * s;
            const double py = (w.y() - oy) * s;
            // Truncation after a shift is floor() for every pixel a screen can hold.
            const int ix = int(px + 1e7) , iy = int(py + 1e7);
            if (ix == last_x && iy == last_y)
                continue;
            last_x = ix;
            last_y = iy;
            line << QPointF(px, py);
        }
        if (line.size() > fast_path_threshold) {
            draw_long_path(p, line, *path);
            continue;
        }
        p.setPen(QPen(path->color, path->width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (line.size() == 1)
            p.drawPoint(line.front());
        else
            p.drawPolyline(line);
    }
}

// QPainter strokes a wide line at a few microseconds a segment; a track of a hundred
// thousand visible segments is drawn by our own rasteriser into one image instead.
void MapView::draw_long_path(QPainter& p, const QPolygonF& line, const MapPath& path)
{
    const qreal dpr = devicePixelRatioF();
    std::vector<QPointF> device;
    device.reserve(size_t(line.size()));
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    // Vertices closer than this to the last one kept change the picture by a small fraction
    // of a pixel on any smooth line.
    const double min_step2 = 1.5 * 1.5 * dpr * dpr;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QPointF d = line[i] * dpr;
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
    const double pad = path.width * dpr;
    const QRect view_rect(0, 0, int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    const QRect clip = QRect(QPoint(int(std::floor(x0 - pad)), int(std::floor(y0 - pad))),
                             QPoint(int(std::ceil(x1 + pad)), int(std::ceil(y1 + pad))))
                           .intersected(view_rect);
    if (clip.isEmpty())
        return;
    QImage image = fast_raster::stroke_polyline(device, path.width * dpr, path.color, clip);
    image.setDevicePixelRatio(dpr);
    p.drawImage(QPointF(clip.x() / dpr, clip.y() / dpr), image);
}

QRectF MapView::marker_rect(const MapMarker& m) const
{
    const QPointF at = world_to_pixel(m.world_);
    if (!m.icon_.isNull()) {
        const QSizeF sz = logical_size(m.icon_);
        return {at.x() - sz.width() / 2.0, at.y() - sz.height() / 2.0, sz.width(), sz.height()};
    }
    return {at.x() - 12, at.y() - 34, 24, 34};
}

void MapView::paint_markers(QPainter& p)
{
    const int w = width(), h = height();
    const double s = world_scale();
    const double ox = center_world_.x() - w / 2.0 / s;
    const double oy = center_world_.y() - h / 2.0 / s;
    const qreal dpr = devicePixelRatioF();
    // Icons of the same image on the same pixel would draw the same pixels again: they are
    // skipped, which keeps a million vertex dots cheap.
    struct Seen {
        qint64 key;
        std::vector<uint8_t> bits;
    };
    std::vector<Seen> seen;
    std::vector<size_t> icons, balloons, labelled;
    const size_t n = markers_.size();
    for (size_t i = 0; i < n; ++i) {
        const double px = (marker_world_[i].x() - ox) * s;
        const double py = (marker_world_[i].y() - oy) * s;
        if (px < -40 || py < -40 || px > w + 40 || py > h + 40)
            continue;
        if (labelled_markers_ > 0 && !markers_[i]->text_.isEmpty())
            labelled.push_back(i);
        const qint64 key = marker_icon_key_[i];
        if (key == 0) {
            balloons.push_back(i);
            continue;
        }
        const int ix = int(std::floor(px)), iy = int(std::floor(py));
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
        icons.push_back(i);
    }
    blend_icons(p, icons);
    const QImage& balloon = balloon_image(dpr);
    for (size_t i : balloons) {
        const QPointF at = world_to_pixel(marker_world_[i]);
        p.drawImage(QPointF(at.x() - 12, at.y() - 34), balloon);
    }
    if (labelled.empty())
        return;
    QFont f = font();
    f.setPointSizeF(10);
    f.setBold(true);
    p.setFont(f);
    const QFontMetrics fm(f);
    for (size_t i : labelled) {
        const MapMarker* m = markers_[i].get();
        const QRectF r = marker_rect(*m);
        const QStringList lines = m->text_.split(QLatin1Char('\n'));
        int tw = 0;
        for (const QString& l : lines)
            tw = std::max(tw, fm.horizontalAdvance(l));
        const int th = fm.lineSpacing() * int(lines.size());
        const QRectF box(r.center().x() - tw / 2.0 - 2, r.top() - th - 2, tw + 4, th);
        const QColor color = m->text_color_.isEmpty() ? QColor("#652A22") : color_from_name(m->text_color_);
        p.setPen(QColor(255, 255, 255, 220));
        for (const QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
            p.drawText(box.translated(d), Qt::AlignCenter, m->text_);
        p.setPen(color);
        p.drawText(box, Qt::AlignCenter, m->text_);
    }
}

// Icon markers go into one transparent layer drawn once: per-image painter calls cost more
// than the few pixels of a small icon.
void MapView::blend_icons(QPainter& p, const std::vector<size_t>& drawn)
{
    if (drawn.empty())
        return;
    const qreal dpr = devicePixelRatioF();
    fast_raster::IconLayer layer(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    std::map<qint64, QImage> converted;  // node-based: the layer keeps references
    std::vector<size_t> scaled;
    for (size_t i : drawn) {
        const qint64 key = marker_icon_key_[i];
        auto it = converted.find(key);
        if (it == converted.end())
            it = converted.emplace(key, markers_[i]->icon_.convertToFormat(QImage::Format_ARGB32_Premultiplied)).first;
        const QImage& icon = it->second;
        if (std::abs(icon.devicePixelRatio() - dpr) > 1e-6) {
            scaled.push_back(i);
            continue;
        }
        const QPointF at = world_to_pixel(marker_world_[i]);
        const QSizeF sz = logical_size(icon);
        layer.add(icon, int(std::lround(std::round(at.x() - sz.width() / 2.0) * dpr)),
                  int(std::lround(std::round(at.y() - sz.height() / 2.0) * dpr)));
    }
    QImage image = layer.finish();
    image.setDevicePixelRatio(dpr);
    p.drawImage(QPointF(0, 0), image);
    // Icons made for another pixel ratio are scaled by the painter, on top.
    for (size_t i : scaled) {
        const QImage& icon = markers_[i]->icon_;
        const QPointF at = world_to_pixel(marker_world_[i]);
        const QSizeF sz = logical_size(icon);
        p.drawImage(QRectF(QPointF(std::round(at.x() - sz.width() / 2.0), std::round(at.y() - sz.height() / 2.0)), sz), icon);
    }
}
