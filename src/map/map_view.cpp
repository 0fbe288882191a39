#include "map/map_view.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <map>
#include <cmath>
#include <iostream>
#include <thread>

#include "map/fast_raster.h"
#include "map/mercator.h"

namespace {

// Never destroyed: a tile worker may still be asking for the provider while the process
// exits after the window closed.
std::mutex& provider_mutex = *new std::mutex;
TileProvider& installed_provider = *new TileProvider;

std::function<void(const char*, const std::function<void()>&)> handler_guard =
    [](const char* where, const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            std::cerr << where << ": " << e.what() << std::endl;
        } catch (...) {
            std::cerr << where << ": unknown failure" << std::endl;
        }
    };

constexpr int worker_count = 4;
constexpr int cache_limit = 1024;
constexpr int drag_threshold = 3;
constexpr qsizetype fast_path_threshold = 2000;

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

}  // namespace

void MapView::install_tile_provider(TileProvider provider)
{
    std::lock_guard lock(provider_mutex);
    installed_provider = std::move(provider);
}

TileProvider MapView::tile_provider()
{
    std::lock_guard lock(provider_mutex);
    return installed_provider;
}

void MapView::set_guard(std::function<void(const char*, const std::function<void()>&)> guard)
{
    handler_guard = std::move(guard);
}

void MapMarker::set_text(const QString& text)
{
    const bool was_empty = text_.isEmpty();
    text_ = text;
    if (view_) {
        view_->marker_text_changed(was_empty, text_.isEmpty());
        view_->update();
    }
}

void MapView::marker_text_changed(bool was_empty, bool is_empty)
{
    labelled_markers_ += int(was_empty) - int(is_empty);
}

MapView::MapView(QWidget* parent)
    : QWidget(parent), layer_(std::make_shared<TileLayer>()), queue_(std::make_shared<Queue>())
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(100, 100);
    queue_->view = this;
    zoom_in_ = new QToolButton(this);
    zoom_in_->setText(QStringLiteral("+"));
    zoom_out_ = new QToolButton(this);
    zoom_out_->setText(QStringLiteral("−"));
    for (auto* b : {zoom_in_, zoom_out_}) {
        b->setFixedSize(30, 30);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QStringLiteral("QToolButton{background:white;border:1px solid #999;font-size:16px;}"));
    }
    zoom_in_->move(10, 10);
    zoom_out_->move(10, 42);
    connect(zoom_in_, &QToolButton::clicked, this, [this] { zoom_about(QPointF(width() / 2.0, height() / 2.0), std::round(zoom_) + 1); });
    connect(zoom_out_, &QToolButton::clicked, this, [this] { zoom_about(QPointF(width() / 2.0, height() / 2.0), std::round(zoom_) - 1); });
    start_workers();
}

MapView::~MapView()
{
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        queue_->view = nullptr;
        queue_->jobs.clear();
    }
    queue_->wake.notify_all();
    layer_->stop();
    for (auto* list : {&markers_})
        for (auto& m : *list)
            m->view_ = nullptr;
    for (auto& p : paths_)
        p->view_ = nullptr;
    for (auto& p : polygons_)
        p->view_ = nullptr;
}

void MapView::start_workers()
{
    // Workers are detached: one may be waiting on a slow server when the window closes, and
    // the window must not wait for it. They hold the layer and the queue, never the view.
    for (int i = 0; i < worker_count; ++i)
        std::thread(worker_loop, layer_, queue_).detach();
}

void MapView::worker_loop(std::shared_ptr<TileLayer> layer, std::shared_ptr<Queue> queue)
{
    for (;;) {
        std::unique_lock lock(queue->mutex);
        queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
        if (queue->stopping)
            return;
        auto [key, gen] = queue->jobs.front();
        queue->jobs.pop_front();
        if (gen != layer->generation())
            continue;
        queue->in_flight.insert(key, true);
        lock.unlock();

        TileLayer::request_generation = gen;
        if (TileProvider provider = tile_provider()) {
            try {
                provider(*layer, key.z, key.x, key.y);
            } catch (const std::exception& e) {
                std::cerr << "tile provider: " << e.what() << std::endl;
                layer->cache_put(key.z, key.x, key.y, layer->empty_tile());
            } catch (...) {
                layer->cache_put(key.z, key.x, key.y, layer->empty_tile());
            }
        } else {
            layer->cache_put(key.z, key.x, key.y, layer->empty_tile());
        }
        TileLayer::request_generation = 0;

        lock.lock();
        queue->in_flight.remove(key);
        if (queue->view)
            QMetaObject::invokeMethod(queue->view, "on_tile_ready", Qt::QueuedConnection);
    }
}

void MapView::on_tile_ready()
{
    update();
    emit tiles_arrived();
}

void MapView::request_missing_tiles(const std::vector<TileKey>& wanted)
{
    const uint64_t gen = layer_->generation();
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.clear();
        for (const TileKey& key : wanted)
            if (!queue_->in_flight.contains(key) && !layer_->cache_contains(key))
                queue_->jobs.emplace_back(key, gen);
    }
    queue_->wake.notify_all();
}

void MapView::set_tile_server(const QString& tile_template, int max_zoom)
{
    layer_->set_source(tile_template, max_zoom);
    if (zoom_ > max_zoom)
        zoom_ = max_zoom;
    update();
}

void MapView::set_position(double lat, double lon)
{
    center_world_ = mercator::to_world(lat, lon);
    update();
}

void MapView::set_zoom(double zoom)
{
    zoom_ = std::clamp(zoom, 0.0, double(max_zoom()));
    update();
}

LatLon MapView::center() const
{
    return mercator::from_world(center_world_);
}

double MapView::world_scale() const
{
    return layer_->tile_size() * std::exp2(zoom_);
}

int MapView::tile_zoom() const
{
    return std::clamp(int(std::floor(zoom_ + 1e-9)), 0, max_zoom());
}

QPointF MapView::world_to_pixel(QPointF world) const
{
    const double s = world_scale();
    return {(world.x() - center_world_.x()) * s + width() / 2.0, (world.y() - center_world_.y()) * s + height() / 2.0};
}

LatLon MapView::pixel_to_latlon(double x, double y) const
{
    const double s = world_scale();
    return mercator::from_world({center_world_.x() + (x - width() / 2.0) / s, center_world_.y() + (y - height() / 2.0) / s});
}

QPointF MapView::latlon_to_pixel(const LatLon& p) const
{
    return world_to_pixel(mercator::to_world(p));
}

MarkerRef MapView::set_marker(double lat, double lon, const QString& text, const QImage& icon,
                              const QString& text_color, std::function<void(const MarkerRef&)> on_click)
{
    auto m = std::make_shared<MapMarker>();
    m->view_ = this;
    m->position_ = {lat, lon};
    m->world_ = mercator::to_world(lat, lon);
    m->text_ = text;
    m->icon_ = icon;
    m->text_color_ = text_color;
    m->on_click = std::move(on_click);
    markers_.push_back(m);
    marker_world_.push_back(m->world_);
    marker_icon_key_.push_back(icon.isNull() ? 0 : icon.cacheKey());
    labelled_markers_ += text.isEmpty() ? 0 : 1;
    update();
    return m;
}

template <typename T>
void MapView::compute_world(T& obj)
{
    obj.world_.clear();
    obj.world_.reserve(obj.points.size());
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const LatLon& p : obj.points) {
        QPointF w = mercator::to_world(p);
        obj.world_.push_back(w);
        x0 = std::min(x0, w.x());
        y0 = std::min(y0, w.y());
        x1 = std::max(x1, w.x());
        y1 = std::max(y1, w.y());
    }
    obj.bounds_ = obj.world_.empty() ? QRectF() : QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

PathRef MapView::set_path(const std::vector<LatLon>& points, const QString& color, int width)
{
    auto p = std::make_shared<MapPath>();
    p->view_ = this;
    p->points = points;
    p->color = color_from_name(color);
    p->color_name = color;
    p->width = width;
    compute_world(*p);
    paths_.push_back(p);
    update();
    return p;
}

PolygonRef MapView::set_polygon(const std::vector<LatLon>& points, const QString& outline, int border_width,
                                const QString& name)
{
    auto p = std::make_shared<MapPolygon>();
    p->view_ = this;
    p->points = points;
    p->outline = color_from_name(outline);
    p->outline_name = outline;
    p->border_width = border_width;
    p->name = name;
    compute_world(*p);
    polygons_.push_back(p);
    update();
    return p;
}

template <typename List, typename Ref>
static void remove_from(List& list, const Ref& obj)
{
    auto it = std::find(list.begin(), list.end(), obj);
    if (it != list.end())
        list.erase(it);
}

void MapView::remove(const MarkerRef& marker)
{
    if (!marker || marker->view_ != this)
        return;
    marker->view_ = nullptr;
    // Searching from the back: the newest markers are the ones removed most often.
    auto it = std::find(markers_.rbegin(), markers_.rend(), marker);
    if (it != markers_.rend())
        erase_marker_at(size_t(std::distance(markers_.begin(), std::next(it).base())));
    update();
}

void MapView::erase_marker_at(size_t index)
{
    labelled_markers_ -= markers_[index]->text_.isEmpty() ? 0 : 1;
    markers_.erase(markers_.begin() + qsizetype(index));
    marker_world_.erase(marker_world_.begin() + qsizetype(index));
    marker_icon_key_.erase(marker_icon_key_.begin() + qsizetype(index));
}

void MapView::remove(const PathRef& path)
{
    if (!path || path->view_ != this)
        return;
    path->view_ = nullptr;
    remove_from(paths_, path);
    update();
}

void MapView::remove(const PolygonRef& polygon)
{
    if (!polygon || polygon->view_ != this)
        return;
    polygon->view_ = nullptr;
    remove_from(polygons_, polygon);
    update();
}

void MapView::delete_all_markers()
{
    for (auto& m : markers_)
        m->view_ = nullptr;
    markers_.clear();
    marker_world_.clear();
    marker_icon_key_.clear();
    labelled_markers_ = 0;
    update();
}

void MapView::delete_all_paths()
{
    for (auto& p : paths_)
        p->view_ = nullptr;
    paths_.clear();
    update();
}

void MapView::delete_all_polygons()
{
    for (auto& p : polygons_)
        p->view_ = nullptr;
    polygons_.clear();
    update();
}

void MapView::add_right_click_menu_command(const QString& label, std::function<void(LatLon)> handler)
{
    commands_.emplace_back(label, std::move(handler));
}

QStringList MapView::right_click_labels() const
{
    QStringList labels;
    for (const auto& c : commands_)
        labels << c.first;
    return labels;
}

void MapView::run_right_click_command(int index, LatLon at)
{
    if (index < 0 || index >= int(commands_.size()))
        return;
    auto fn = commands_[size_t(index)].second;
    handler_guard("map command", [&] { fn(at); });
}

int MapView::add_surface_handler(SurfaceEvent kind, SurfaceHandler handler)
{
    const int id = next_handler_id_++;
    handlers_.push_back({id, kind, std::move(handler)});
    return id;
}

void MapView::remove_surface_handler(SurfaceEvent kind, int id)
{
    std::erase_if(handlers_, [&](const Handler& h) { return h.kind == kind && h.id == id; });
}

int MapView::surface_handler_count(SurfaceEvent kind) const
{
    return int(std::count_if(handlers_.begin(), handlers_.end(), [&](const Handler& h) { return h.kind == kind; }));
}

void MapView::set_surface_cursor(const QString& name)
{
    cursor_name_ = name;
    setCursor(name == QLatin1String("crosshair") ? Qt::CrossCursor : Qt::ArrowCursor);
}

void MapView::set_attribution(const QString& text)
{
    attribution_ = text;
    update();
}

bool MapView::run_handlers(SurfaceEvent kind, QPoint pos)
{
    bool consumed = false;
    // A handler may remove handlers (leaving edit mode); run over a copy.
    const auto copy = handlers_;
    for (const Handler& h : copy)
        if (h.kind == kind)
            handler_guard("map handler", [&] { consumed = h.fn(pos) || consumed; });
    return consumed;
}

void MapView::zoom_about(QPointF pixel, double new_zoom)
{
    new_zoom = std::clamp(new_zoom, 0.0, double(max_zoom()));
    const double s_old = world_scale();
    const QPointF under(center_world_.x() + (pixel.x() - width() / 2.0) / s_old,
                        center_world_.y() + (pixel.y() - height() / 2.0) / s_old);
    zoom_ = new_zoom;
    const double s_new = world_scale();
    center_world_ = QPointF(under.x() - (pixel.x() - width() / 2.0) / s_new, under.y() - (pixel.y() - height() / 2.0) / s_new);
    update();
}

void MapView::resizeEvent(QResizeEvent*)
{
    update();
}

void MapView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint_tiles(p);
    p.setRenderHint(QPainter::Antialiasing);
    paint_polygons(p);
    paint_paths(p);
    paint_markers(p);
    if (!attribution_.isEmpty()) {
        QFont f = font();
        f.setPointSizeF(8);
        p.setFont(f);
        const QFontMetrics fm(f);
        const int w = fm.horizontalAdvance(attribution_) + 8;
        const QRect r(width() - w, height() - fm.height() - 4, w, fm.height() + 4);
        p.fillRect(r, QColor(255, 255, 255, 190));
        p.setPen(QColor(50, 50, 50));
        p.drawText(r, Qt::AlignCenter, attribution_);
    }
}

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

MarkerRef MapView::marker_at(QPoint pos) const
{
    for (auto it = markers_.rbegin(); it != markers_.rend(); ++it)
        if ((*it)->on_click && marker_rect(**it).contains(pos))
            return *it;
    return nullptr;
}

void MapView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pos = e->position().toPoint();
    const bool consumed = run_handlers(SurfaceEvent::Press, pos);
    pressing_ = !consumed;
    dragged_ = false;
    press_pos_ = pos;
    press_center_ = center_world_;
}

void MapView::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    run_handlers(SurfaceEvent::Motion, pos);
    if (pressing_ && (e->buttons() & Qt::LeftButton)) {
        if (!dragged_ && (pos - press_pos_).manhattanLength() > drag_threshold)
            dragged_ = true;
        if (dragged_) {
            const double s = world_scale();
            center_world_ = press_center_ - QPointF(pos - press_pos_) / s;
            update();
        }
    }
}

void MapView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const bool click = pressing_ && !dragged_;
    pressing_ = false;
    dragged_ = false;
    if (!click)
        return;
    if (MarkerRef m = marker_at(e->position().toPoint())) {
        auto fn = m->on_click;
        handler_guard("marker click", [&] { fn(m); });
    }
}

void MapView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    if (!run_handlers(SurfaceEvent::DoubleClick, e->position().toPoint()))
        zoom_about(e->position(), std::round(zoom_) + 1);
}

void MapView::wheelEvent(QWheelEvent* e)
{
    const double steps = e->angleDelta().y() / 120.0;
    if (steps != 0)
        zoom_about(e->position(), zoom_ + steps);
    e->accept();
}

void MapView::contextMenuEvent(QContextMenuEvent* e)
{
    if (commands_.empty())
        return;
    const QStringList labels = right_click_labels();
    int chosen = -1;
    if (menu_chooser_) {
        chosen = menu_chooser_(this, e->globalPos(), labels);
    } else {
        QMenu menu(this);
        for (int i = 0; i < labels.size(); ++i)
            menu.addAction(labels[i])->setData(i);
        if (QAction* a = menu.exec(e->globalPos()))
            chosen = a->data().toInt();
    }
    if (chosen >= 0)
        run_right_click_command(chosen, pixel_to_latlon(e->pos().x(), e->pos().y()));
}
