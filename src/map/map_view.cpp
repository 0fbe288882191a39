/*
 * Turns Qt events into changes of a centre in world units and a zoom, and repaints the widget from
 * those two values. Mouse input goes to the registered surface handlers first; a press, click or
 * double click that they do not consume leads to panning, a marker's click handler or a zoom step.
 * Setters and input change the state and ask for an update, and the next paint draws the layers
 * from the tiles upward. That paint also finds the tiles still missing and hands them to the
 * worker pool, which shares the tile layer with the view.
 */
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

#include "map/mercator.h"

namespace {

// Manhattan distance that the held pointer may stray and still click: a move of (2, 1) sums to 3
// and stays a click, (2, 2) sums to 4 and starts a drag.
constexpr int drag_threshold = 3;

}  // namespace

void MapView::install_tile_provider(TileProvider provider)
{
    TileWorkers::install_provider(std::move(provider));
}

TileProvider MapView::tile_provider()
{
    return TileWorkers::provider();
}

// Returns normally after a throw, so the caller goes on as if fn had finished; a result that fn
// was to assign keeps its earlier value, as `consumed` does in run_handlers.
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

// workers_ is built from layer_, which relies on the header declaring layer_ first: members are
// initialised in order of declaration.
MapView::MapView(QWidget* parent)
    : QWidget(parent), layer_(std::make_shared<TileLayer>()), workers_(layer_, this)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);  // arrow keys pan, + and - zoom
    // Qt no longer clears the background before a paint, so each paint must cover the whole
    // widget; the fill at the start of paint_tiles does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(100, 100);
    zoom_in_ = new QToolButton(this);
    zoom_in_->setText(QStringLiteral("+"));
    zoom_out_ = new QToolButton(this);
    zoom_out_->setText(QStringLiteral("−"));
    for (auto* b : {zoom_in_, zoom_out_}) {
        b->setFixedSize(30, 30);
        // A click on a zoom button leaves the keyboard focus where it was, so the arrow keys go on
        // panning.
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QStringLiteral("QToolButton{background:white;border:1px solid #999;font-size:16px;}"));
    }
    zoom_in_->move(10, 10);
    zoom_out_->move(10, 42);
    // Rounding first makes the buttons land on whole zooms: from 12.4 plus goes to 13 and minus to
    // 11.
    connect(zoom_in_, &QToolButton::clicked, this, [this] { zoom_about(QPointF(width() / 2.0, height() / 2.0), std::round(zoom_) + 1); });
    connect(zoom_out_, &QToolButton::clicked, this, [this] { zoom_about(QPointF(width() / 2.0, height() / 2.0), std::round(zoom_) - 1); });
    workers_.start();
}

MapView::~MapView()
{
    workers_.stop();
    layer_->stop();
    // The program may still hold these handles after the view is gone, so their way back to it is
    // cut.
    for (auto& m : markers_)
        m->view_ = nullptr;
    for (auto& p : paths_)
        p->view_ = nullptr;
    for (auto& p : polygons_)
        p->view_ = nullptr;
}

void MapView::request_missing_tiles(const std::vector<TileKey>& wanted)
{
    workers_.request_missing_tiles(wanted);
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

// Pixels per world unit, the world being a square of side 1. With tiles of 256 px, zoom 0 gives
// 256 and zoom 3.5 about 2896.
double MapView::world_scale() const
{
    return layer_->tile_size() * std::exp2(zoom_);
}

int MapView::tile_zoom() const
{
    // log2 of the pixel ratio: at ratio 2 a tile of the next level fills the screen pixels
    // that one tile of this level would be stretched over.
    const double finer = std::max(0.0, std::floor(std::log2(std::max(1.0, devicePixelRatioF())) + 1e-9));
    // Zoom 12.7 draws level 12 at pixel ratio 1 and level 13 at ratio 2, if the source goes that
    // far. The 1e-9 keeps a rounding error just below a whole number from costing a level.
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
    // Called through a copy, because a handler that registers another command may make commands_
    // reallocate while it runs.
    auto fn = commands_[size_t(index)].second;
    guarded("map command", [&] { fn(at); });
}

int MapView::add_surface_handler(SurfaceEvent kind, SurfaceHandler handler)
{
    // Ids count up across all kinds and are not reused, so an old id cannot hit a newer handler.
    // Removal needs the matching kind as well.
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
    // The world point under the pixel must be found at the old scale, before zoom_ changes. For a
    // pixel 100 px right of the middle, going from scale 1024 to 2048 moves the centre right by
    // 100/1024 - 100/2048, about 0.049, and the point stays under the pointer.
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
    // Searched from the back, so the later of two overlapping markers wins. A marker without a
    // click handler is passed over and does not shield the one below.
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
    // A consumed press rules out both the pan and the click that would follow from it.
    pressing_ = !consumed;
    dragged_ = false;
    press_pos_ = pos;
    press_center_ = center_world_;
}

void MapView::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    emit pointer_moved(pixel_to_latlon(pos.x(), pos.y()));
    // The result is not used here; a handler that wants to hold off panning has to consume the
    // press.
    run_handlers(SurfaceEvent::Motion, pos);
    if (pressing_ && (e->buttons() & Qt::LeftButton)) {
        if (!dragged_ && (pos - press_pos_).manhattanLength() > drag_threshold)
            dragged_ = true;
        if (dragged_) {
            const double s = world_scale();
            // Measured from the press, not from the last move, so rounding does not add up over a
            // long drag.
            center_world_ = press_center_ - QPointF(pos - press_pos_) / s;
            update();
        }
    }
}

void MapView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Read before the flags are cleared, and they are cleared before any handler runs, since a
    // handler may open a menu with its own event loop.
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
    // Qt delivers the second press of a double click here instead of to mousePressEvent, so
    // pressing_ stays false and the second release is no click.
    if (e->button() != Qt::LeftButton)
        return;
    if (!run_handlers(SurfaceEvent::DoubleClick, e->position().toPoint()))
        zoom_about(e->position(), std::round(zoom_) + 1);
}

void MapView::wheelEvent(QWheelEvent* e)
{
    // One notch of a common wheel is 120 units; a touchpad delta of 30 zooms by 0.25, and the zoom
    // stays fractional.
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
