/*
 * Moves track edits forward again and rebuilds the map's track lines from stored snapshots. A new
 * edit puts the state before it on history_stack and drops what could be redone. A redo takes the
 * newest snapshot off redo_stack, saves the present lines to history_stack and then restores the
 * snapshot. It goes ahead only while current_paths has the same path handles as redo_paths_, in
 * the same order; otherwise redo_stack is emptied first.
 */
#include "app/map_app.h"
#include "map/map_view.h"
#include "tracks/track_history.h"

void MapApp::remember_track_edit(TrackSnapshot before)
{
    push_snapshot(history_stack, std::move(before));
    redo_stack.clear();
    redo_paths_.clear();
}

void MapApp::restore_track_snapshot(const TrackSnapshot& snapshot)
{
    for (const TrackLine& line : current_paths)
        map_widget->remove(line.path);
    current_paths.clear();
    for (const auto& stored : snapshot) {
        // A stored line with fewer than two points is left out of current_paths as well as off the
        // map.
        if (stored->points.size() < 2)
            continue;
        TrackRecord record = record_of(*stored);
        PathRef path = map_widget->set_path(record.points, QStringLiteral("red"), 4);
        current_paths.push_back(TrackLine{std::move(record.points), std::move(record.elevations), path, stored});
    }
    cancel_track_edit_action();
    unsaved_changes = true;
    draw_track_edit_points();
    redo_paths_.clear();
    schedule_profile_refresh();
}

bool MapApp::redo_applies() const
{
    // Redo continues from exactly the lines undo left; anything else that replaced them
    // (opening a GPX file, a reset) ends it.
    if (redo_paths_.size() != current_paths.size())
        return false;
    for (size_t i = 0; i < current_paths.size(); ++i)
        if (current_paths[i].path != redo_paths_[i])
            return false;
    return true;
}

void MapApp::redo_action()
{
    if (!is_track_edit_mode) {
        set_status(QStringLiteral("트랙편집 모드에서만 Ctrl-Y(다시 실행)가 가능합니다."), QStringLiteral("gray"));
        return;
    }
    if (!redo_applies())
        redo_stack.clear();
    if (redo_stack.empty()) {
        set_status(QStringLiteral("다시 실행할 작업이 없습니다."), QStringLiteral("gray"));
        return;
    }
    const TrackSnapshot snapshot = std::move(redo_stack.back());
    redo_stack.pop_back();
    push_snapshot(history_stack, snapshot_of(current_paths));
    std::vector<TrackSnapshot> rest = std::move(redo_stack);
    restore_track_snapshot(snapshot);
    redo_stack = std::move(rest);
    // The restore made new path handles and emptied redo_paths_, so without this the next redo
    // would be refused.
    for (const TrackLine& line : current_paths)
        redo_paths_.push_back(line.path);
    set_status(QStringLiteral("되돌린 트랙 편집 작업을 다시 실행(Redo)했습니다."), QStringLiteral("blue"));
}
