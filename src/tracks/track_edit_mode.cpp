/*
 * Switches track editing on and off and turns mouse events on the map into picks, previews and
 * edits. With no action pending, a click picks a vertex or segment and opens its menu; with one
 * pending, it supplies the position that carry_out_track_action uses. In between, motion draws a
 * preview for move and merge. The picked line and point are kept as indexes into current_paths,
 * which an edit can shift, so a finished action ends in cancel_track_edit_action.
 */
#include <QApplication>
#include <QCursor>
#include <QTimer>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "map/map_view.h"
#include "tracks/track_edits.h"
#include "tracks/track_history.h"
#include "tracks/track_picking.h"

namespace {

// The event position and the squared pick tolerance: 15 pixels to the right, in degrees.
struct EventAt {
    LatLon at;
    double tolerance2;
};

// Measuring the 15 pixels through the view makes the tolerance follow the zoom: the closer the
// view, the fewer degrees it spans. It is a square because the distances of the hits it is
// compared with are squares too.
EventAt event_at(const MapView& view, int x, int y)
{
    const LatLon at = view.pixel_to_latlon(x, y);
    return {at, squared_distance(at, view.pixel_to_latlon(x + 15, y))};
}

}  // namespace

void MapApp::toggle_track_edit_mode()
{
    using Kind = MapView::SurfaceEvent;
    if (!is_track_edit_mode) {
        is_track_edit_mode = true;
        set_status(QStringLiteral("트랙편집 모드 시작\n지점(마커)을 눌러 편집하거나, 선(경로)을 눌러 새 점을 추가하세요."),
                   QStringLiteral("orange"));
        map_widget->set_surface_cursor(QStringLiteral("crosshair"));
        // The ids are kept because the handlers are removed by them when the mode ends.
        _track_edit_motion_bind_id = map_widget->add_surface_handler(Kind::Motion, [this](QPoint p) {
            on_track_edit_motion(p.x(), p.y());
            return false;
        });
        // A click, not a press: a drag that starts on the track pans and never edits or picks.
        _track_edit_click_bind_id = map_widget->add_surface_handler(
            Kind::Click, [this](QPoint p) { return on_track_edit_native_click(p.x(), p.y()); });
        _track_edit_double_click_bind_id = map_widget->add_surface_handler(
            Kind::DoubleClick, [this](QPoint p) { return on_track_edit_double_click(p.x(), p.y()); });
        draw_track_edit_points();
        return;
    }
    // Lowered before the cleanup, so that a handler called during it returns at its first test.
    // The ids are reset after the removal, so that none is removed twice.
    is_track_edit_mode = false;
    cancel_track_edit_action();
    set_status(QStringLiteral("트랙편집 모드 종료됨"), QStringLiteral("gray"));
    map_widget->set_surface_cursor(QStringLiteral("arrow"));
    if (_track_edit_motion_bind_id)
        map_widget->remove_surface_handler(Kind::Motion, *_track_edit_motion_bind_id);
    if (_track_edit_click_bind_id)
        map_widget->remove_surface_handler(Kind::Click, *_track_edit_click_bind_id);
    if (_track_edit_double_click_bind_id)
        map_widget->remove_surface_handler(Kind::DoubleClick, *_track_edit_double_click_bind_id);
    _track_edit_motion_bind_id.reset();
    _track_edit_click_bind_id.reset();
    _track_edit_double_click_bind_id.reset();
    clear_track_edit_points();
}

bool MapApp::on_track_edit_native_click(int x, int y)
{
    if (!is_track_edit_mode)
        return false;
    const EventAt ev = event_at(*map_widget, x, y);
    // A pending action takes the click before the marker test, so a point can also be placed where
    // a waypoint lies.
    if (track_edit_action != TrackEditAction::None) {
        carry_out_track_action(ev.at, ev.tolerance2);
        return true;
    }
    // A waypoint is drawn on top of the track: a click on it is meant for it alone.
    if (map_widget->has_clickable_marker_at(QPoint(x, y)))
        return false;
    if (current_paths.empty()) {
        dialogs->information(root, QStringLiteral("안내"), QStringLiteral("편집할 트랙이 없습니다. GPX 파일을 먼저 열어주세요."));
        // Tested again, because the mode may have ended while the message was open; toggling would
        // then switch it on.
        if (is_track_edit_mode)
            toggle_track_edit_mode();
        return true;
    }

    const QPoint pixel(x, y);
    const QPoint global = map_widget->mapToGlobal(pixel);
    const TrackPick pick = pick_at(current_paths, ev.at, ev.tolerance2);
    // The vertex comes first, since a click near a vertex is usually near its segments as well.
    // The selection is set before the menu opens, because the menu's actions read it.
    if (pick.vertex) {
        track_edit_selected_index = pick.vertex->index;
        track_edit_selected_path_idx = pick.vertex->line;
        map_widget->remove(track_edit_marker);
        const LatLon at = current_paths[size_t(pick.vertex->line)].points[size_t(pick.vertex->index)];
        track_edit_marker = map_widget->set_marker(at.lat, at.lon, QStringLiteral("선택"), {}, QStringLiteral("red"));
        show_vertex_menu(global, pixel);
    } else if (pick.segment) {
        const SegmentHit& segment = *pick.segment;
        map_widget->remove(track_edit_marker);
        track_edit_marker = map_widget->set_marker(segment.foot.lat, segment.foot.lon, QStringLiteral("새 점(가상)"), {},
                                                   QStringLiteral("purple"));
        show_segment_menu(global, pixel, segment.line, segment.insert_index, segment.foot, segment.t);
    } else {
        // A click away from the tracks drops the earlier pick and its marker.
        cancel_track_edit_action();
    }
    return true;
}

void MapApp::carry_out_track_action(LatLon at, double tolerance2)
{
    const auto hit = nearest_vertex(current_paths, at);
    // Only move and merge snap to an existing vertex within the tolerance; an added point goes
    // exactly where the click was.
    const bool snaps = track_edit_action == TrackEditAction::Move || track_edit_action == TrackEditAction::Merge;
    const bool snapped = snaps && hit && hit->distance <= tolerance2;
    // Copied by value, because the edit below may change or reallocate the points it was read
    // from.
    const LatLon position = snapped ? current_paths[size_t(hit->line)].points[size_t(hit->index)] : at;
    if (!track_edit_selected_index || !track_edit_selected_path_idx) {
        cancel_track_edit_action();
        return;
    }
    const int p = *track_edit_selected_path_idx, s = *track_edit_selected_index;

    TrackSnapshot before = snapshot_of(current_paths);
    TrackEdit edit;
    QString done;
    switch (track_edit_action) {
    case TrackEditAction::Move:
        edit = move_vertex(current_paths, p, s, position);
        done = QStringLiteral("트랙 점 이동 완료");
        break;
    case TrackEditAction::Add:
        edit = insert_vertex(current_paths, p, s, position);
        done = QStringLiteral("빈 공간에 새 트랙 포인트 추가 완료");
        break;
    case TrackEditAction::Merge:
        // Only a snap to a vertex of another line joins the two. A click on empty map, or on a
        // vertex of the same line, adds a point after the selected one instead.
        if (snapped && hit->line != p) {
            edit = join_track_lines(current_paths, p, s, hit->line, hit->index);
            done = QStringLiteral("다른 트랙과 완전 통폐합(Merge) 완료");
        } else if (s >= 0) {
            edit = insert_vertex(current_paths, p, s, position);
            done = QStringLiteral("트랙 선 단일 연장 완료");
        }
        break;
    case TrackEditAction::None:
        break;
    }
    if (edit.done) {
        remember_track_edit(std::move(before));
        set_status(done, QStringLiteral("green"));
        apply_track_edit(edit);
    }
    cancel_track_edit_action();
}

void MapApp::on_track_edit_motion(int x, int y)
{
    if (!is_track_edit_mode || !track_edit_selected_index ||
        (track_edit_action != TrackEditAction::Move && track_edit_action != TrackEditAction::Merge))
        return;
    const EventAt ev = event_at(*map_widget, x, y);
    const auto hit = nearest_vertex(current_paths, ev.at);
    const LatLon end =
        hit && hit->distance <= ev.tolerance2 ? current_paths[size_t(hit->line)].points[size_t(hit->index)] : ev.at;
    // The old preview goes before the tests below, so none is left standing when they return
    // early.
    if (track_edit_preview_line) {
        map_widget->remove(track_edit_preview_line);
        track_edit_preview_line = nullptr;
    }
    const int p = track_edit_selected_path_idx.value_or(-1), s = *track_edit_selected_index;
    if (p < 0 || size_t(p) >= current_paths.size())
        return;
    const std::vector<LatLon>& pts = current_paths[size_t(p)].points;
    const long n = long(pts.size());
    if (track_edit_action == TrackEditAction::Move) {
        std::vector<LatLon> line;
        // The preview runs from the previous point through the cursor to the next one. In a line
        // of 5 points, index 2 gives points 1, cursor, 3; index 0 gives cursor, 1; index 4 gives
        // 3, cursor. A line of a single point has no neighbours, so nothing is drawn.
        if (s >= 1 && s - 1 < n)
            line.push_back(pts[size_t(s - 1)]);
        line.push_back(end);
        if (s >= -1 && s + 1 < n)
            line.push_back(pts[size_t(s + 1)]);
        if (line.size() >= 2)
            track_edit_preview_line = map_widget->set_path(line, QStringLiteral("orange"), 2);
    } else if (s >= 0 && s < n) {
        track_edit_preview_line = map_widget->set_path({pts[size_t(s)], end}, QStringLiteral("purple"), 3);
    }
}

// Also called by the pick menus when they find a double-click. Returns true inside the mode
// whenever there are tracks, even if none is near or the user declines, and false otherwise.
bool MapApp::on_track_edit_double_click(int x, int y)
{
    if (!is_track_edit_mode)
        return false;
    const EventAt ev = event_at(*map_widget, x, y);
    if (current_paths.empty())
        return false;
    const auto hit = nearest_segment(current_paths, ev.at, SegmentTie::Last);
    if (!hit || hit->distance > ev.tolerance2)
        return true;
    if (!dialogs->ask_yes_no(root, QStringLiteral("전체 트랙 삭제 확인"), QStringLiteral("선택된 전체 트랙라인을 삭제하시겠습니까?")))
        return true;
    TrackSnapshot before = snapshot_of(current_paths);
    TrackEdit edit = delete_track_line(current_paths, hit->line);
    if (edit.done) {
        remember_track_edit(std::move(before));
        apply_track_edit(edit);
        set_status(QStringLiteral("전체 트랙라인이 삭제되었습니다."), QStringLiteral("red"));
        // The deletion shifts the indexes of later lines, so a selection must not outlive it.
        cancel_track_edit_action();
    }
    return true;
}
