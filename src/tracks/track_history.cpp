#include "tracks/track_history.h"

#include <QColor>
#include <QPainter>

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

// Holds the view's repaints while many markers come and go; one repaint follows.
// Changing more dots than this one by one costs more than making them all anew.
constexpr size_t dots_changed_one_by_one = 32;

}  // namespace

void MapApp::clear_track_edit_points()
{
    map_widget->remove(track_edit_point_markers);
    track_edit_point_markers.clear();
    track_dot_positions_.clear();
}

void MapApp::draw_track_edit_points()
{
    if (current_paths.empty()) {
        clear_track_edit_points();
        return;
    }
    if (!track_edit_icon)
        track_edit_icon = make_dot_icon();

    // The dots that already stand where a vertex is stay: only those between the unchanged
    // start and the unchanged end of the vertex sequence are made anew.
    const std::vector<LatLon>& old = track_dot_positions_;
    size_t total = 0;
    for (const TrackLine& line : current_paths)
        total += line.points.size();
    size_t front = 0;
    for (const TrackLine& line : current_paths) {
        const size_t n = std::min(line.points.size(), old.size() - front);
        const size_t same = size_t(std::mismatch(line.points.begin(), line.points.begin() + std::ptrdiff_t(n),
                                                 old.begin() + std::ptrdiff_t(front))
                                       .first -
                                   line.points.begin());
        front += same;
        if (same < line.points.size())
            break;
    }
    size_t back = 0;
    const size_t back_limit = std::min(old.size(), total) - front;
    for (auto line = current_paths.rbegin(); line != current_paths.rend() && back < back_limit; ++line) {
        const size_t n = std::min(line->points.size(), back_limit - back);
        const size_t same = size_t(std::mismatch(line->points.rbegin(), line->points.rbegin() + std::ptrdiff_t(n),
                                                 old.rbegin() + std::ptrdiff_t(back))
                                       .first -
                                   line->points.rbegin());
        back += same;
        if (same < line->points.size())
            break;
    }
    // Dots taken off the map by someone else (a reset removes every marker) are made anew.
    const auto& dots = track_edit_point_markers;
    const bool kept_shown = dots.size() == old.size() && (front == 0 || dots[front - 1]->shown()) &&
                            (front == 0 || dots.front()->shown()) && (back == 0 || dots.back()->shown()) &&
                            (back == 0 || dots[dots.size() - back]->shown());
    if (!kept_shown || old.size() - front - back > dots_changed_one_by_one) {
        clear_track_edit_points();
        front = back = 0;
    }

    const size_t old_size = track_dot_positions_.size();
    map_widget->remove(std::vector<MarkerRef>(track_edit_point_markers.begin() + std::ptrdiff_t(front),
                                              track_edit_point_markers.begin() + std::ptrdiff_t(old_size - back)));

    std::vector<LatLon> middle;
    middle.reserve(total - front - back);
    size_t at = 0;
    for (const TrackLine& line : current_paths) {
        const size_t n = line.points.size();
        const size_t from = std::max(at, front), to = std::min(at + n, total - back);
        if (from < to)
            middle.insert(middle.end(), line.points.begin() + std::ptrdiff_t(from - at),
                          line.points.begin() + std::ptrdiff_t(to - at));
        at += n;
    }
    std::vector<MarkerRef> made = map_widget->set_markers(middle, *track_edit_icon);

    auto& markers = track_edit_point_markers;
    auto& positions = track_dot_positions_;
    if (front == 0 && back == 0) {
        // All dots made anew: the new lists are taken as they are.
        markers = std::move(made);
        positions = std::move(middle);
        return;
    }
    markers.erase(markers.begin() + std::ptrdiff_t(front), markers.end() - std::ptrdiff_t(back));
    markers.insert(markers.begin() + std::ptrdiff_t(front), std::make_move_iterator(made.begin()),
                   std::make_move_iterator(made.end()));
    positions.erase(positions.begin() + std::ptrdiff_t(front), positions.end() - std::ptrdiff_t(back));
    positions.insert(positions.begin() + std::ptrdiff_t(front), middle.begin(), middle.end());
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
