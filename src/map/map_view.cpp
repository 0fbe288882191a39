#include "map/map_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <thread>

#include "map/map_view_detail.h"
#include "map/mercator.h"

namespace {

// Never destroyed: a tile worker may still be asking for the provider while the process
// exits after the window closed.
std::mutex& provider_mutex = *new std::mutex;
TileProvider& installed_provider = *new TileProvider;


constexpr int worker_count = 4;
constexpr int drag_threshold = 3;

}  // namespace

using namespace map_view_detail;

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

void MapView::guarded(const char* where, const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        std::cerr << where << ": " << e.what() << std::endl;
    } catch (...) {
        std::cerr << where << ": unknown failure" << std::endl;
    }
}

void MapMarker::set_text(const QString& text)
{
    const bool was_empty = !has_text();
    if (!texts_)
        texts_ = std::make_unique<Texts>();
    texts_->text = text;
    if (view_) {
        view_->marker_text_changed(was_empty, !has_text());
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
    setFocusPolicy(Qt::StrongFocus);  // arrow keys pan, + and - zoom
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
    emit zoom_changed(zoom_);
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
    // log2 of the pixel ratio: at ratio 2 a tile of the next level fills the screen pixels
    // that one tile of this level would be stretched over.
    const double finer = std::max(0.0, std::floor(std::log2(std::max(1.0, devicePixelRatioF())) + 1e-9));
    return std::clamp(int(std::floor(zoom_ + finer + 1e-9)), 0, max_zoom());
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
    struct Held {
        QImage icon;
        MapMarker marker;
    };
    auto held = std::make_shared<Held>();
    MapMarker* m = &held->marker;
    held->icon = icon;
    m->view_ = this;
    m->position_ = {lat, lon};
    if (!icon.isNull())
        m->icon_ = &held->icon;
    if (!text.isEmpty() || !text_color.isEmpty())
        m->texts_ = std::make_unique<MapMarker::Texts>(MapMarker::Texts{text, text_color});
    m->on_click = MarkerClick(std::move(on_click));
    MarkerRef ref(held, m);
    markers_.push_back(ref);
    marker_world_.push_back(mercator::to_world(lat, lon));
    if (!icon.isNull())
        ++icon_markers_version_;
    marker_icon_key_.push_back(icon.isNull() ? 0 : icon.cacheKey());
    labelled_markers_ += text.isEmpty() ? 0 : 1;
    update();
    return ref;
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

void MapView::remove(const std::vector<MarkerRef>& markers)
{
    std::vector<const MapMarker*> going;
    going.reserve(markers.size());
    for (const MarkerRef& m : markers)
        if (m && m->view_ == this) {
            m->view_ = nullptr;
            going.push_back(m.get());
        }
    if (going.empty())
        return;
    // A few markers are found by their address alone, without touching the million others
    // (dots of one track lie side by side in memory, so the range test rejects most).
    std::sort(going.begin(), going.end());
    const bool by_address = going.size() <= 256;
    auto stays = [&](const MapMarker* m) {
        if (!by_address)
            return m->view_ == this;
        if (m < going.front() || m > going.back())
            return true;
        return !std::binary_search(going.begin(), going.end(), m);
    };
    size_t kept = 0;
    for (size_t i = 0; i < markers_.size(); ++i) {
        if (stays(markers_[i].get())) {
            if (kept != i) {
                markers_[kept] = std::move(markers_[i]);
                marker_world_[kept] = marker_world_[i];
                marker_icon_key_[kept] = marker_icon_key_[i];
            }
            ++kept;
            continue;
        }
        labelled_markers_ -= markers_[i]->has_text() ? 1 : 0;
    }
    markers_.resize(kept);
    marker_world_.resize(kept);
    marker_icon_key_.resize(kept);
    ++icon_markers_version_;
    update();
}

void MapView::erase_marker_at(size_t index)
{
    labelled_markers_ -= markers_[index]->has_text() ? 1 : 0;
    if (marker_icon_key_[index] != 0)
        ++icon_markers_version_;
    markers_.erase(markers_.begin() + qsizetype(index));
    marker_world_.erase(marker_world_.begin() + qsizetype(index));
    marker_icon_key_.erase(marker_icon_key_.begin() + qsizetype(index));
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
    ++icon_markers_version_;
    // The vertex dots are markers to the user: they go too.
    for (auto& p : paths_)
        p->dot_icon_ = QImage();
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
    guarded("map command", [&] { fn(at); });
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
            guarded("map handler", [&] { consumed = h.fn(pos) || consumed; });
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
    emit zoom_changed(zoom_);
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
    paint_objects(p);
    paint_highlight(p);
    paint_scale_bar(p);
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
    paint_tile_notice(p);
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
    emit pointer_moved(pixel_to_latlon(pos.x(), pos.y()));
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
    // A click handler that takes the click keeps it from the marker under it, so one click
    // never opens two menus.
    if (run_handlers(SurfaceEvent::Click, e->position().toPoint()))
        return;
    if (MarkerRef m = marker_at(e->position().toPoint())) {
        const MarkerClick fn = m->on_click;
        guarded("marker click", [&] { fn(m); });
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

void MapView::keyPressEvent(QKeyEvent* e)
{
    const double step = std::max(20.0, std::min(width(), height()) / 5.0);
    const QPointF centre(width() / 2.0, height() / 2.0);
    switch (e->key()) {
    case Qt::Key_Left: pan_by({-step, 0}); break;
    case Qt::Key_Right: pan_by({step, 0}); break;
    case Qt::Key_Up: pan_by({0, -step}); break;
    case Qt::Key_Down: pan_by({0, step}); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:  // the unshifted key of "+" on most layouts
        zoom_about(centre, std::round(zoom_) + 1);
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        zoom_about(centre, std::round(zoom_) - 1);
        break;
    default: QWidget::keyPressEvent(e); return;
    }
    e->accept();
}

void MapView::leaveEvent(QEvent* e)
{
    emit pointer_left();
    QWidget::leaveEvent(e);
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
