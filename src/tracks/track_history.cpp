#include "tracks/track_history.h"

#include <QColor>
#include <QPainter>

#include <unordered_set>

#include "app/map_app.h"
#include "map/map_view.h"

TrackSnapshot snapshot_of(std::vector<TrackLine>& lines)
{
    TrackSnapshot snapshot;
    snapshot.reserve(lines.size());
    for (TrackLine& line : lines) {
        const StoredTrack* base = line.stored.get();
        auto stored = std::make_shared<const StoredTrack>(
            StoredTrack{SharedList<LatLon>::copy_of(line.points, base ? &base->points : nullptr),
                        SharedList<double>::copy_of(line.elevations, base ? &base->elevations : nullptr)});
        line.stored = stored;
        snapshot.push_back(std::move(stored));
    }
    return snapshot;
}

void push_snapshot(std::vector<TrackSnapshot>& history, TrackSnapshot snapshot)
{
    history.push_back(std::move(snapshot));
    while (history.size() > history_limit)
        history.erase(history.begin());
}

TrackRecord record_of(const StoredTrack& stored)
{
    return {stored.points.to_vector(), stored.elevations.to_vector()};
}

void MapApp::save_state_to_history()
{
    remember_track_edit(snapshot_of(current_paths));
}

void MapApp::undo_action(QKeyEvent*)
{
    if (!is_track_edit_mode) {
        set_status(QStringLiteral("트랙편집 모드에서만 Ctrl-Z(되돌리기)가 가능합니다."), QStringLiteral("gray"));
        return;
    }
    if (history_stack.empty()) {
        set_status(QStringLiteral("취소할 과거 작업이 없습니다."), QStringLiteral("gray"));
        return;
    }
    const TrackSnapshot snapshot = std::move(history_stack.back());
    history_stack.pop_back();
    if (!redo_applies())
        redo_stack.clear();
    TrackSnapshot now = snapshot_of(current_paths);
    restore_track_snapshot(snapshot);
    push_snapshot(redo_stack, std::move(now));
    for (const TrackLine& line : current_paths)
        redo_paths_.push_back(line.path);
    set_status(QStringLiteral("직전 트랙 편집 작업이 취소(Undo) 되었습니다."), QStringLiteral("blue"));
}

void MapApp::redraw_current_paths(int index)
{
    if (index < 0 || size_t(index) >= current_paths.size())
        return;
    TrackLine& line = current_paths[size_t(index)];
    map_widget->remove(line.path);
    line.path = nullptr;
    if (line.points.size() > 1) {
        line.path = map_widget->set_path(line.points, QStringLiteral("red"), 4);
    } else {
        current_paths.erase(current_paths.begin() + index);
        if (track_edit_selected_path_idx == index)
            cancel_track_edit_action();
    }
    unsaved_changes = true;
    if (is_track_edit_mode)
        draw_track_edit_points();
}

void MapApp::apply_track_edit(TrackEdit& edit)
{
    for (const TrackLine& gone : edit.removed)
        map_widget->remove(gone.path);
    for (int i : edit.changed) {
        TrackLine& line = current_paths[size_t(i)];
        map_widget->remove(line.path);
        line.path = nullptr;  // lets the view take over the removed path's memory
        line.path = map_widget->set_path(line.points, QStringLiteral("red"), 4);
    }
    for (size_t i = current_paths.size() - size_t(edit.appended); i < current_paths.size(); ++i)
        current_paths[i].path = map_widget->set_path(current_paths[i].points, QStringLiteral("red"), 4);
    unsaved_changes = true;
    if (is_track_edit_mode)
        draw_track_edit_points();
    schedule_profile_refresh();
}

namespace {

QImage make_dot_icon()
{
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(QColor(255, 255, 255, 0));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("white"), 1));
    p.setBrush(QColor("#3498DB"));
    p.drawEllipse(QRectF(0.5, 0.5, 9, 9));
    return image;
}

}  // namespace

void MapApp::clear_track_edit_points()
{
    for (const PathRef& path : track_edit_point_markers.paths())
        map_widget->set_vertex_dots(path, QImage());
    track_edit_point_markers.clear();
}

// The view draws the dots from each line's own vertices, so bringing them in step after an
// edit costs nothing per dot; it draws again only where vertices changed.
void MapApp::draw_track_edit_points()
{
    if (current_paths.empty()) {
        clear_track_edit_points();
        return;
    }
    if (!track_edit_icon)
        track_edit_icon = make_dot_icon();
    std::vector<PathRef> dotted;
    std::unordered_set<const MapPath*> listed;
    dotted.reserve(current_paths.size());
    for (const TrackLine& line : current_paths) {
        map_widget->set_vertex_dots(line.path, *track_edit_icon);
        dotted.push_back(line.path);
        listed.insert(line.path.get());
    }
    // Lines no longer listed (removed, or drawn anew) lose their dots.
    for (const PathRef& path : track_edit_point_markers.paths())
        if (!listed.count(path.get()))
            map_widget->set_vertex_dots(path, QImage());
    track_edit_point_markers.assign(std::move(dotted));
}

void MapApp::cancel_track_edit_action()
{
    track_edit_action = TrackEditAction::None;
    track_edit_selected_index.reset();
    track_edit_selected_path_idx.reset();
    if (track_edit_marker) {
        map_widget->remove(track_edit_marker);
        track_edit_marker = nullptr;
    }
    if (track_edit_preview_line) {
        map_widget->remove(track_edit_preview_line);
        track_edit_preview_line = nullptr;
    }
}
