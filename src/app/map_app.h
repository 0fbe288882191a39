#pragma once

// The controller is the front of the program: only src/app (and the tests of the whole
// program) may see it. Subsystems are given services/services.h instead.
#ifndef QUORVIK_FRONT
#error "app/map_app.h is the front's own header: a subsystem works from services/services.h"
#endif

#include <QImage>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "annotations/route_drawer.h"
#include "annotations/waypoints.h"
#include "common/latlon.h"
#include "map/overlay_controls.h"
#include "services/services.h"
#include "export/mbtiles_export.h"
#include "map/map_objects.h"
#include "gpx/profile_pane.h"
#include "offline/map_server.h"
#include "tracks/track_editor.h"
#include "export/dxf_export.h"
#include "export/track_area.h"
#include "gpx/gpx_files.h"
#include "tracks/track_line.h"

class QFrame;
class QKeyEvent;
class QLabel;
class QMenu;
class QProcess;
class QProgressBar;
class QSplitter;
class QTimer;
class QWidget;
class MapView;
class Dialogs;
class Desktop;
class BlockedCloseRequests;

// The shade the status line draws a status colour ("gray", "blue", ...) in.
QString status_shade(const QString& color);

struct MapAppOptions {
    std::shared_ptr<Dialogs> dialogs;  // Qt's dialogs when empty
    std::shared_ptr<Desktop> desktop;  // the real desktop when empty
    QString program_dir;               // the executable's folder when empty
    bool environment_check = true;     // run the start-up check one second after start
};

// The front of the program: it builds the main window, its menus and the subsystems, and keeps
// the names the program's commands are known by. Each command forwards to the subsystem that
// owns it (src/app/*_commands.cpp); the state lives in the subsystems.
class MapApp : public QObject {
    Q_OBJECT
public:
    using Options = MapAppOptions;

    // What the subsystems are given (declared first: everything below is built from it).
    AppServices services;
    // The subsystems, each the owner of its state and its map objects (declared before the
    // fields that refer into them).
    std::unique_ptr<TrackEditor> track_editor_ = std::make_unique<TrackEditor>(services);
    std::unique_ptr<ProfilePane> profile_pane_ = std::make_unique<ProfilePane>(services, track_editor_->current_paths);
    std::unique_ptr<Waypoints> waypoints_ = std::make_unique<Waypoints>(services);
    std::unique_ptr<RouteDrawer> routes_ = std::make_unique<RouteDrawer>(services);
    std::unique_ptr<MapServer> map_server_ = std::make_unique<MapServer>(services, [this] { draw_status_now(); });
    std::unique_ptr<OverlayControls> overlays_ =
        std::make_unique<OverlayControls>(services, [this] { leave_offline_map(); });
    std::unique_ptr<MbtilesExport> mbtiles_export_ = std::make_unique<MbtilesExport>(services);
    std::unique_ptr<GpxFiles> gpx_files_ =
        std::make_unique<GpxFiles>(services, *track_editor_, *waypoints_, *routes_, *profile_pane_);
    std::unique_ptr<DxfExport> dxf_export_ = std::make_unique<DxfExport>(services, *track_editor_, *waypoints_, *routes_);
    std::unique_ptr<AreaMeasure> area_measure_ = std::make_unique<AreaMeasure>(services, *track_editor_);

    explicit MapApp(QMainWindow* root, Options options = {});
    ~MapApp() override;

    // --- shell (src/app) ---
    void create_controls();
    // Asks the main window to close: the close protocol decides (as for the window's button).
    void on_close();
    // The close protocol: asks about unsaved work, saves, abandons a running export and lets
    // the map server go. True when the window may close.
    bool approve_close();
    void show_about();
    void show_help();
    void run_tessel();
    void reset_all();
    void set_status(const QString& text, const QString& color);
    QString status_text() const;
    QString status_color() const;
    // Runs a command so that a failure ends that command only and is written to stderr.
    static void guarded(const char* where, const std::function<void()>& fn);
    bool close_approved() const { return close_approved_; }

    // --- map view and base layers (src/map) ---
    void load_google_satellite();
    void load_osm_base();
    void load_vworld_base();
    void load_vworld_satellite();
    void load_mbtiles_overlay();
    void clear_overlay();
    void set_mbtiles_opacity();

    // --- offline maps (src/offline) ---
    void stop_mapsforge_server();
    // Writes the server's configuration, replaces the running server and waits for it to
    // answer. Returns the task name, or an empty text after the error box. A second map file
    // is drawn over the first.
    QString start_mapsforge_server(const QString& map_file, const QString& theme_file,
                                   const QString& over_map_file = {});
    void load_mapsforge();
    void select_theme();
    // Opens a second .map file (a converted drawing) over the open offline map.
    void load_mapsforge_over();
    void check_environment();

    // --- waypoints and routes (src/annotations) ---
    void add_waypoint_event(LatLon at);
    void waypoint_click_event(const MarkerRef& marker);
    void edit_point(const MarkerRef& marker);
    void delete_point(const MarkerRef& marker);
    // The circle icon of a style, or none for "default"; every image made is kept alive.
    std::optional<QImage> get_custom_marker_icon(const QString& style);
    void set_marker_style(const QString& style);
    void toggle_routing_mode();
    void add_route_point_event(LatLon at);
    void clear_route();

    // --- tracks (src/tracks) ---
    void save_state_to_history();
    void undo_action(QKeyEvent* event);
    void draw_track_edit_points();
    void clear_track_edit_points();
    void cancel_track_edit_action();
    void toggle_track_edit_mode();
    // A left click (press and release without a drag). Returns true when it took the click;
    // a click on a clickable marker with no action pending is left to the marker.
    bool on_track_edit_native_click(int x, int y);
    void on_track_edit_motion(int x, int y);
    // Returns true when the double-click was consumed.
    bool on_track_edit_double_click(int x, int y);
    void set_action_move();
    void set_action_add_point();
    void set_action_extend_start();
    void set_action_extend_end();
    void set_action_delete();
    void set_action_merge();
    void set_action_cancel();
    void set_action_split_segment(int q, int j);
    void set_action_del_entire_track(int q);
    void set_action_cancel_line();
    // Segment menu: a new vertex at the picked foot point, t of the way along the segment.
    void set_action_insert_on_segment(int q, int j, LatLon at, double t);
    // Ctrl+Y: brings back what undo took, until the next edit.
    void redo_action();
    // Escape in track-edit mode: the menus' "취소" for what is pending or picked.
    void escape_track_edit();

    // --- GPX (src/gpx) ---
    void load_gpx();
    // Opens a chosen or dropped GPX file as "gpx열기" does after its file dialog.
    void open_gpx_file(const QString& path);
    void save_gpx_event(std::optional<LatLon> at = std::nullopt);
    void save_route_event(std::optional<LatLon> at = std::nullopt);
    void save_waypoints_event(std::optional<LatLon> at = std::nullopt);
    void save_track_event(std::optional<LatLon> at = std::nullopt);
    void toggle_graph();
    // Zooms and centres the map on every track line, waypoint and route point.
    void fit_to_data();
    // Replaces the chart of the profile pane by elevation (m) over distance (km).
    void plot_elevation(const std::vector<double>& distances, const std::vector<double>& elevations);

    // --- exports (src/export) ---
    void export_mbtiles();
    void export_to_dxf();
    void calculate_track_area();
    void take_screenshot();

    // --- fields ---
    QMainWindow* root = nullptr;
    QSplitter* main_paned = nullptr;
    MapView*& map_widget = services.map;
    QLabel* lbl_status = nullptr;
    QLabel* lbl_readout = nullptr;  // pointer position and zoom, beside the status line
    QLabel* lbl_link = nullptr;
    bool& unsaved_changes = services.unsaved_changes;

    // The subsystems' state under the names the program's tests know it by.
    QProcess*& mapsforge_process = map_server_->mapsforge_process;
    std::optional<QString>& current_map_file = map_server_->current_map_file;
    std::optional<QString>& current_theme = map_server_->current_theme;
    std::optional<QString>& current_over_map_file = map_server_->current_over_map_file;

    std::vector<MarkerRef>& waypoints = waypoints_->waypoints;
    QString& marker_style = waypoints_->marker_style;
    std::vector<QImage>& marker_icon_cache = waypoints_->marker_icon_cache;

    bool& is_routing_mode = routes_->is_routing_mode;
    std::vector<LatLon>& route_points = routes_->route_points;
    PathRef& route_path = routes_->route_path;
    std::vector<MarkerRef>& route_markers = routes_->route_markers;

    std::vector<TrackLine>& current_paths = track_editor_->current_paths;
    std::vector<TrackSnapshot>& history_stack = track_editor_->history_stack;
    std::vector<TrackSnapshot>& redo_stack = track_editor_->redo_stack;
    VertexDotMarkers& track_edit_point_markers = track_editor_->track_edit_point_markers;
    std::optional<QImage>& track_edit_icon = track_editor_->track_edit_icon;
    bool& is_track_edit_mode = track_editor_->is_track_edit_mode;
    TrackEditAction& track_edit_action = track_editor_->track_edit_action;
    std::optional<int>& track_edit_selected_index = track_editor_->track_edit_selected_index;
    std::optional<int>& track_edit_selected_path_idx = track_editor_->track_edit_selected_path_idx;
    MarkerRef& track_edit_marker = track_editor_->track_edit_marker;
    PathRef& track_edit_preview_line = track_editor_->track_edit_preview_line;
    std::optional<int>& _track_edit_motion_bind_id = track_editor_->motion_bind_id;
    std::optional<int>& _track_edit_click_bind_id = track_editor_->click_bind_id;
    std::optional<int>& _track_edit_double_click_bind_id = track_editor_->double_click_bind_id;

    QFrame*& graph_frame = profile_pane_->graph_frame;
    bool& graph_visible = profile_pane_->graph_visible;

    QPointer<QWidget>& progress_window = mbtiles_export_->progress_window;
    QPointer<QLabel>& lbl_progress = mbtiles_export_->lbl_progress;
    QPointer<QProgressBar>& progress_bar = mbtiles_export_->progress_bar;

    PolygonRef& area_polygon = area_measure_->area_polygon;
    MarkerRef& area_marker = area_measure_->area_marker;

    std::shared_ptr<Dialogs>& dialogs = services.dialogs;
    std::shared_ptr<Desktop>& desktop = services.desktop;
    QString& program_dir = services.program_dir;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void register_map_commands();
    // Alt+letter opens a menu of the bar: the labels stay as they are, without '&'.
    void add_menu_keys(const std::vector<std::pair<QMenu*, Qt::Key>>& menus);
    bool close_approved_ = false;
    QString status_color_;

    void update_readout(std::optional<LatLon> pointer);
    std::optional<LatLon> readout_pointer_;
    void leave_offline_map();  // an online base layer chosen: the offline map is closed
    void draw_status_now();  // the status line drawn at once, before a start that blocks the window
public:
    // Where the map server listens; tests move it to a free port.
    QString& mapsforge_host = map_server_->mapsforge_host;
    int& mapsforge_port = map_server_->mapsforge_port;
    std::function<qint64()>& mapsforge_clock = map_server_->mapsforge_clock;
    // The MBTiles export's handlers, run on the UI thread from the worker's posts.
    void update_ui(long long count, long long total);
    // The progress window's "취소": the export stops at once and its unfinished file goes.
    void cancel_mbtiles_export();
    // The close protocol's end of a running export: it stops, its file stays as far as written.
    void abandon_mbtiles_export();
    void on_success(const QString& file_path, long long total);
    void on_error(const QString& error);
private:
    std::unique_ptr<BlockedCloseRequests> close_requests_;
};
