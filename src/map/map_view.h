#pragma once

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "map/heavy_layers.h"
#include "map/map_objects.h"
#include "map/tile_layer.h"
#include "map/tile_workers.h"

class QToolButton;

// The slippy map: raster tiles of the XYZ scheme, with markers, paths and polygons on top.
// Position is a centre and a zoom that may be fractional; tiles of the integer zoom below
// are drawn scaled. Tiles come from the installed tile provider on a small pool of worker
// threads.
class MapView : public QWidget {
    Q_OBJECT
public:
    // Click: a press and release of the left button that moved no more than a few pixels;
    // a longer move is a drag, which pans and is no click.
    enum class SurfaceEvent { Motion, Press, DoubleClick, Click };
    // A handler returns true when it consumed the event (the view then skips its own handling).
    using SurfaceHandler = std::function<bool(QPoint)>;
    using MenuChooser = std::function<int(QWidget* owner, QPoint global_pos, const QStringList& labels)>;

    static void install_tile_provider(TileProvider provider);
    static TileProvider tile_provider();

    explicit MapView(QWidget* parent = nullptr);
    ~MapView() override;

    // Tile source.
    void set_tile_server(const QString& tile_template, int max_zoom);
    QString tile_template() const { return layer_->tile_template(); }
    int max_zoom() const { return layer_->max_zoom(); }
    TileLayer& layer() { return *layer_; }
    std::shared_ptr<TileLayer> shared_layer() { return layer_; }

    // Position.
    void set_position(double lat, double lon);
    void set_zoom(double zoom);
    double zoom() const { return zoom_; }
    LatLon center() const;
    LatLon pixel_to_latlon(double x, double y) const;
    QPointF latlon_to_pixel(const LatLon& p) const;
    void pan_by(QPointF pixels);
    // Centres on the points and takes the largest whole zoom that shows them all with a
    // margin; a single point gets `single_zoom`.
    void fit_to(const std::vector<LatLon>& points, double single_zoom = 16);
    // The zoom of the tiles drawn: one level finer on a screen of pixel ratio 2, so that a
    // tile pixel is a screen pixel.
    int tile_zoom() const;

    // Objects.
    MarkerRef set_marker(double lat, double lon, const QString& text = {}, const QImage& icon = {},
                         const QString& text_color = {},
                         std::function<void(const MarkerRef&)> on_click = nullptr);
    PathRef set_path(const std::vector<LatLon>& points, const QString& color = QStringLiteral("#3E69CB"),
                     int width = 9);
    // The path's vertices (its `points` and what it draws) become `points`, of which the first
    // `front` and the last `back` are, as the caller knows, those it draws now: only what lies
    // between is compared, projected and drawn again, and the path stays as it is otherwise
    // (its handle, style and vertex dots). A long path changed in a few vertices costs little
    // this way. Expects `points` of the path as the view left them.
    void change_path(const PathRef& path, const std::vector<LatLon>& points, size_t front, size_t back);
    // Shows the icon on every vertex of the path (a null icon: none), drawn from the path's own
    // vertices as one layer. Goes with the path, and with "remove all markers".
    void set_vertex_dots(const PathRef& path, const QImage& icon);
    PolygonRef set_polygon(const std::vector<LatLon>& points, const QString& outline = QStringLiteral("#3E69CB"),
                           int border_width = 3, const QString& name = {});
    void remove(const MarkerRef& marker);
    // Removes many markers in one pass over the view's list.
    void remove(const std::vector<MarkerRef>& markers);
    void remove(const PathRef& path);
    void remove(const PolygonRef& polygon);
    void delete_all_markers();
    void delete_all_paths();
    void delete_all_polygons();
    const std::vector<MarkerRef>& markers() const { return markers_; }
    const std::vector<PathRef>& paths() const { return paths_; }
    const std::vector<PolygonRef>& polygons() const { return polygons_; }

    // Right-click menu of the program's map commands, in order of registration.
    void add_right_click_menu_command(const QString& label, std::function<void(LatLon)> handler);
    QStringList right_click_labels() const;
    void run_right_click_command(int index, LatLon at);
    void set_menu_chooser(MenuChooser chooser) { menu_chooser_ = std::move(chooser); }

    // Extra handlers on the drawing surface; they run beside panning and zooming.
    int add_surface_handler(SurfaceEvent kind, SurfaceHandler handler);
    void remove_surface_handler(SurfaceEvent kind, int id);
    int surface_handler_count(SurfaceEvent kind) const;
    void set_surface_cursor(const QString& name);
    QString surface_cursor() const { return cursor_name_; }

    // Forgets the drawn long tracks and icons kept for panning (a benchmark seam).
    void drop_layer_cache() { heavy_.invalidate(); }

    // A ring drawn on top of everything at a position (the profile's hover point); none hides it.
    void set_highlight(std::optional<LatLon> at);
    std::optional<LatLon> highlight() const { return highlight_; }
    // Whether a left click at the pixel goes to a marker's click handler.
    bool has_clickable_marker_at(QPoint pos) const { return marker_at(pos) != nullptr; }
    // The scale bar's length in pixels and its label ("200 m", "5 km").
    std::pair<int, QString> scale_bar() const;

    void set_attribution(const QString& text);
    QString attribution() const { return attribution_; }

    // Where a marker stands on the screen: its icon centred on the position, or the default
    // balloon above it. A click inside it reaches the marker's click handler, if it has one.
    QRectF marker_rect(const MapMarker& marker) const;

    // Runs a handler of the program so that a failure in it never crosses the event loop:
    // the failure is written to stderr with `where`. The view calls every handler this way.
    static void guarded(const char* where, const std::function<void()>& fn);

    // Whether the last paint showed the notice that no tile of the view could be loaded.
    bool tile_notice_shown() const { return tile_notice_shown_; }

signals:
    void pointer_moved(LatLon at);
    void pointer_left();
    void zoom_changed(double zoom);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void leaveEvent(QEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    friend class MapMarker;

    template <typename T>
    static void compute_world(T& obj);
    QPointF world_to_pixel(QPointF world) const;
    double world_scale() const;
    void request_missing_tiles(const std::vector<TileKey>& wanted);
    void paint_tiles(QPainter& p);
    void paint_polygons(QPainter& p);
    void paint_scale_bar(QPainter& p);
    void paint_highlight(QPainter& p);
    // A small notice over the map when every tile of the view failed to load.
    void paint_tile_notice(QPainter& p);
    bool tile_notice_shown_ = false;
public:
    // A drawing target: its top-left in world units, pixels per world unit, size, pixel ratio.
    struct Frame {
        double ox, oy, s;
        int w, h;
        qreal dpr;
    };

private:
    Frame view_frame() const;
    static bool is_heavy(const MapPath& path);
    static bool is_heavy_size(size_t vertices);
    void paint_objects(QPainter& p);
    void paint_light_paths(QPainter& p, const Frame& f);
    void paint_live_markers(QPainter& p, const Frame& f);
    MarkerRef marker_at(QPoint pos) const;
    bool run_handlers(SurfaceEvent kind, QPoint pos);
    void zoom_about(QPointF pixel, double new_zoom);
    void marker_text_changed(bool was_empty, bool is_empty);
    void erase_marker_at(size_t index);

    std::shared_ptr<TileLayer> layer_;
    TileWorkers workers_;
    QPointF center_world_{0.5, 0.5};
    double zoom_ = 0;
    std::vector<MarkerRef> markers_;
    // Parallel to markers_, so a frame over a million markers reads two flat arrays.
    std::vector<QPointF> marker_world_;
    std::vector<qint64> marker_icon_key_;  // 0: the default balloon
    int labelled_markers_ = 0;
    // Bumped whenever an icon marker comes or goes.
    uint64_t icon_markers_version_ = 0;
    HeavyLayers heavy_;
    HeavyLayers::Frame heavy_frame_;
    std::vector<PathRef> paths_;
    // Recently removed long paths: a path drawn anew after an edit takes the projected
    // vertices it shares with one of them instead of projecting a million vertices again.
    std::deque<PathRef> recycled_paths_;
    void reuse_world(MapPath& path, const std::vector<LatLon>& points);
    std::vector<PolygonRef> polygons_;
    std::vector<std::pair<QString, std::function<void(LatLon)>>> commands_;
    struct Handler {
        int id;
        SurfaceEvent kind;
        SurfaceHandler fn;
    };
    std::vector<Handler> handlers_;
    int next_handler_id_ = 1;
    QString cursor_name_ = QStringLiteral("arrow");
    QString attribution_;
    MenuChooser menu_chooser_;
    QToolButton* zoom_in_ = nullptr;
    QToolButton* zoom_out_ = nullptr;
    bool pressing_ = false;
    bool dragged_ = false;
    QPoint press_pos_;
    QPointF press_center_;
    std::optional<LatLon> highlight_;
};
