#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "common/latlon.h"
#include "map/map_objects.h"
#include "services/services.h"
#include "tracks/track_line.h"

// The track editor: it owns the track lines and their red lines on the map (it is the only
// code that draws them), the undo and redo history, track-edit mode with its vertex dots,
// the pending action and the pick menus.
class TrackEditor : public QObject {
public:
    explicit TrackEditor(AppServices& services);

    // Called after every edit, undo and redo that changed the lines (the profile follows).
    std::function<void()> on_lines_changed;

    // --- lines ---
    // Draws the lines and appends them after the lines there are (GPX import).
    void add_lines(std::vector<TrackRecord> lines);
    // Takes every line off the map and out of the list; the history stays.
    void remove_lines();
    // For "모두 지우고 초기화": leaves edit mode quietly (no status text), and removes the
    // lines, the dots and the history.
    void clear();

    // --- edit mode ---
    void toggle_edit_mode();
    // A left click (press and release without a drag). Returns true when it took the click;
    // a click on a clickable marker with no action pending is left to the marker.
    bool on_click(int x, int y);
    void on_motion(int x, int y);
    // Returns true when the double-click was consumed.
    bool on_double_click(int x, int y);
    void draw_edit_points();
    void clear_edit_points();
    void cancel_action();
    // Escape in track-edit mode: the menus' "취소" for what is pending or picked.
    void escape();

    // --- the menus' actions ---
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

    // --- history ---
    void save_state_to_history();
    // Ctrl+Z.
    void undo();
    // Ctrl+Y: brings back what undo took, until the next edit.
    void redo();
    // Brings the map in step after an edit of the lines: the removed lines go, the changed
    // ones are drawn anew, the appended ones are drawn; the dots follow and the profile is
    // told.
    void apply_edit(TrackEdit& edit);

    // --- state ---
    std::vector<TrackLine> current_paths;
    std::vector<TrackSnapshot> history_stack;
    std::vector<TrackSnapshot> redo_stack;  // newest last; emptied by every new edit
    VertexDotMarkers track_edit_point_markers;
    std::optional<QImage> track_edit_icon;
    bool is_track_edit_mode = false;
    TrackEditAction track_edit_action = TrackEditAction::None;
    std::optional<int> track_edit_selected_index;
    std::optional<int> track_edit_selected_path_idx;
    MarkerRef track_edit_marker;
    PathRef track_edit_preview_line;
    std::optional<int> motion_bind_id;
    std::optional<int> click_bind_id;
    std::optional<int> double_click_bind_id;

private:
    // The one way a track line is drawn: red, 4 wide.
    PathRef draw_line(const std::vector<LatLon>& points);
    // Takes a snapshot, runs the edit and, when it was done, keeps the snapshot for undo,
    // writes the status text and brings the map in step. True when the edit was done.
    bool commit_edit(const std::function<TrackEdit(std::vector<TrackLine>&)>& edit, const QString& done,
                     const QString& color);
    // Removes the surface handlers, the pointer and the dots of edit mode.
    void leave_edit_mode();
    void carry_out_action(LatLon at, double tolerance2);
    void show_vertex_menu(QPoint global_pos, QPoint pixel);
    void show_segment_menu(QPoint global_pos, QPoint pixel, int q, int j, LatLon foot, double t);
    // Opens a pick menu; a second press at the click within the double-click interval closes
    // it and sets `double_click` instead of choosing.
    int pick_menu(QPoint global_pos, const QStringList& entries, bool& double_click);
    void remember_edit(TrackSnapshot before);
    void restore_snapshot(const TrackSnapshot& snapshot);
    bool redo_applies() const;
    void lines_changed();

    AppServices& services_;
    std::vector<PathRef> redo_paths_;  // the drawn lines undo left; redo applies only to them
};
