/*
 * Holds the track lines, draws them on the map and edits them, with undo and redo. Map clicks
 * become picks, menus, pending actions or edits, and these edits pass through commit_edit, which
 * takes a snapshot, changes the lines, remembers the snapshot and redraws. apply_edit and
 * restore_snapshot bring the drawn paths and vertex dots in step with current_paths, mark the data
 * unsaved and report the change. Selected indexes refer to the lines as they were at the pick, so
 * a finished action ends in cancel_action. Redo holds only while the drawn paths are the ones
 * recorded in redo_paths_.
 */
#include "tracks/track_editor.h"

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <unordered_set>

#include "map/map_view.h"
#include "services/dialogs.h"
#include "tracks/track_edits.h"
#include "tracks/track_history.h"
#include "tracks/track_picking.h"

namespace {

// The event position and the squared pick tolerance: 15 pixels to the right, in degrees.
struct EventAt {
    LatLon at;
    double tolerance2;
};

// The tolerance is taken through the view, so it stands for the same 15 pixels at every zoom. It
// stays squared to be compared directly with squared hit distances.
EventAt event_at(const MapView& view, int x, int y)
{
    const LatLon at = view.pixel_to_latlon(x, y);
    return {at, squared_distance(at, view.pixel_to_latlon(x + 15, y))};
}

}  // namespace

TrackEditor::TrackEditor(AppServices& services) : services_(services) {}

PathRef TrackEditor::draw_line(const std::vector<LatLon>& points)
{
    return services_.map->set_path(points, QStringLiteral("red"), 4);
}

void TrackEditor::add_lines(std::vector<TrackRecord> lines)
{
    current_paths.reserve(current_paths.size() + lines.size());
    for (TrackRecord& line : lines) {
        // Drawn in a statement of its own, before the points are moved out; inside the braces
        // below, the move would come first and leave nothing to draw.
        PathRef drawn = draw_line(line.points);
        current_paths.push_back(TrackLine{std::move(line.points), std::move(line.elevations), drawn});
    }
}

// Leaves the selection, the dots and the history alone; clear() deals with those itself.
void TrackEditor::remove_lines()
{
    for (const TrackLine& line : current_paths)
        if (line.path)
            services_.map->remove(line.path);
    current_paths.clear();
}

void TrackEditor::clear()
{
    // The order matters: the action's marker and preview and the vertex dots are taken off while
    // their lines still exist, then the lines go, and last the history, so that no undo can bring
    // the old lines back.
    cancel_action();
    // Quietly: the mode's own switch would write a status text.
    leave_edit_mode();
    remove_lines();
    history_stack.clear();
    redo_stack.clear();
    redo_paths_.clear();
}

// The callback changes the lines in place and reports through done. When it reports false, nothing
// is remembered or redrawn, so it must have left the lines as they were. The return value tells
// whether the edit took place.
bool TrackEditor::commit_edit(const std::function<TrackEdit(std::vector<TrackLine>&)>& edit_lines, const QString& done,
                              const QString& color)
{
    TrackSnapshot before = snapshot_as_noted(current_paths);
    TrackEdit edit = edit_lines(current_paths);
    if (!edit.done)
        return false;
    // Comes before apply_edit, so the undo step exists and the redo steps are gone by the time
    // on_lines_changed runs.
    remember_edit(std::move(before));
    apply_edit(edit);
    services_.status(done, color);
    return true;
}

// Called last by apply_edit and restore_snapshot, so a listener finds lines, paths and dots in
// step. During undo and redo it runs before the redo records are complete, so a listener must not
// start either of them.
void TrackEditor::lines_changed()
{
    if (on_lines_changed)
        on_lines_changed();
}

void TrackEditor::toggle_edit_mode()
{
    using Kind = MapView::SurfaceEvent;
    if (!is_track_edit_mode) {
        is_track_edit_mode = true;
        services_.status(QStringLiteral("트랙편집 모드 시작\n지점(마커)을 눌러 편집하거나, 선(경로)을 눌러 새 점을 추가하세요."),
                   QStringLiteral("orange"));
        services_.map->set_surface_cursor(QStringLiteral("crosshair"));
        motion_bind_id = services_.map->add_surface_handler(Kind::Motion, [this](QPoint p) {
            on_motion(p.x(), p.y());
            return false;
        });
        // A click, not a press: a drag that starts on the track pans and never edits or picks.
        click_bind_id = services_.map->add_surface_handler(
            Kind::Click, [this](QPoint p) { return on_click(p.x(), p.y()); });
        double_click_bind_id = services_.map->add_surface_handler(
            Kind::DoubleClick, [this](QPoint p) { return on_double_click(p.x(), p.y()); });
        draw_edit_points();
        // The lines' copy for the undo history is made on the way in (on a million vertices
        // some 40 ms), so that the first edit waits no longer than any other; it is kept
        // until the lines change, and an edit shares what it leaves as it was.
        snapshot_as_noted(current_paths);
        return;
    }
    cancel_action();
    services_.status(QStringLiteral("트랙편집 모드 종료됨"), QStringLiteral("gray"));
    leave_edit_mode();
}

// Shared by toggle_edit_mode and clear(), which wants no status text. With the mode already off
// the ids are empty and no handler is removed, so it can be called at any time.
void TrackEditor::leave_edit_mode()
{
    using Kind = MapView::SurfaceEvent;
    is_track_edit_mode = false;
    services_.map->set_surface_cursor(QStringLiteral("arrow"));
    if (motion_bind_id)
        services_.map->remove_surface_handler(Kind::Motion, *motion_bind_id);
    if (click_bind_id)
        services_.map->remove_surface_handler(Kind::Click, *click_bind_id);
    if (double_click_bind_id)
        services_.map->remove_surface_handler(Kind::DoubleClick, *double_click_bind_id);
    motion_bind_id.reset();
    click_bind_id.reset();
    double_click_bind_id.reset();
    clear_edit_points();
}

// Returns true when the editor has used the click, and false when it is left to others: outside
// the mode, or on a clickable marker with no action pending.
bool TrackEditor::on_click(int x, int y)
{
    if (!is_track_edit_mode)
        return false;
    const EventAt ev = event_at(*services_.map, x, y);
    // Comes before the marker test, so the target of a pending action may lie on a waypoint.
    if (track_edit_action != TrackEditAction::None) {
        carry_out_action(ev.at, ev.tolerance2);
        return true;
    }
    // A waypoint is drawn on top of the track: a click on it is meant for it alone.
    if (services_.map->has_clickable_marker_at(QPoint(x, y)))
        return false;
    if (current_paths.empty()) {
        services_.dialogs->information(services_.owner, QStringLiteral("안내"), QStringLiteral("편집할 트랙이 없습니다. GPX 파일을 먼저 열어주세요."));
        // The message may have been open for a while; if the mode ended meanwhile, toggling would
        // start it again.
        if (is_track_edit_mode)
            toggle_edit_mode();
        return true;
    }

    const QPoint pixel(x, y);
    const QPoint global = services_.map->mapToGlobal(pixel);
    const TrackPick pick = pick_at(current_paths, ev.at, ev.tolerance2);
    // A vertex wins over a segment, as the ends of a segment are vertices too. A vertex pick
    // stores its indexes for the menu's actions, while a segment pick stores none and passes its
    // values through the menu as arguments.
    if (pick.vertex) {
        track_edit_selected_index = pick.vertex->index;
        track_edit_selected_path_idx = pick.vertex->line;
        services_.map->remove(track_edit_marker);
        const LatLon at = current_paths[size_t(pick.vertex->line)].points[size_t(pick.vertex->index)];
        track_edit_marker = services_.map->set_marker(at.lat, at.lon, QStringLiteral("선택"), {}, QStringLiteral("red"));
        show_vertex_menu(global, pixel);
    } else if (pick.segment) {
        const SegmentHit& segment = *pick.segment;
        services_.map->remove(track_edit_marker);
        track_edit_marker = services_.map->set_marker(segment.foot.lat, segment.foot.lon, QStringLiteral("새 점(가상)"), {},
                                                   QStringLiteral("purple"));
        show_segment_menu(global, pixel, segment.line, segment.insert_index, segment.foot, segment.t);
    } else {
        cancel_action();
    }
    return true;
}

void TrackEditor::carry_out_action(LatLon at, double tolerance2)
{
    const bool snaps = track_edit_action == TrackEditAction::Move || track_edit_action == TrackEditAction::Merge;
    // Add does not snap, so it is spared the search over the vertices of all lines.
    const auto hit = snaps ? nearest_vertex_within(current_paths, at, tolerance2) : std::nullopt;
    const bool snapped = hit.has_value();
    // A copy, not a reference: the edit below may move the points in memory, and the lambdas read
    // position while the lines change.
    const LatLon position = snapped ? current_paths[size_t(hit->line)].points[size_t(hit->index)] : at;
    if (!track_edit_selected_index || !track_edit_selected_path_idx) {
        cancel_action();
        return;
    }
    // s may be -1 after set_action_extend_start; for Add this means in front of the first point.
    const int p = *track_edit_selected_path_idx, s = *track_edit_selected_index;

    const QString green = QStringLiteral("green");
    switch (track_edit_action) {
    case TrackEditAction::Move:
        commit_edit([&](auto& lines) { return move_vertex(lines, p, s, position); },
                    QStringLiteral("트랙 점 이동 완료"), green);
        break;
    case TrackEditAction::Add:
        commit_edit([&](auto& lines) { return insert_vertex(lines, p, s, position); },
                    QStringLiteral("빈 공간에 새 트랙 포인트 추가 완료"), green);
        break;
    case TrackEditAction::Merge:
        // Joining needs a vertex of another line within the tolerance. Otherwise the click extends
        // the line after the selected point, at the snapped position if a vertex of the same line
        // was near.
        if (snapped && hit->line != p)
            commit_edit([&](auto& lines) { return join_track_lines(lines, p, s, hit->line, hit->index); },
                        QStringLiteral("다른 트랙과 완전 통폐합(Merge) 완료"), green);
        else if (s >= 0)
            commit_edit([&](auto& lines) { return insert_vertex(lines, p, s, position); },
                        QStringLiteral("트랙 선 단일 연장 완료"), green);
        break;
    case TrackEditAction::None:
        break;
    }
    // Runs whether or not the edit was done, so an action is good for one click only.
    cancel_action();
}

// Redraws the preview at each mouse move while a move or merge waits for its click. Adding a point
// shows no preview.
void TrackEditor::on_motion(int x, int y)
{
    if (!is_track_edit_mode || !track_edit_selected_index ||
        (track_edit_action != TrackEditAction::Move && track_edit_action != TrackEditAction::Merge))
        return;
    const EventAt ev = event_at(*services_.map, x, y);
    // Uses the same search and tolerance as carry_out_action, so the preview ends where a click
    // would put the point.
    const auto hit = nearest_vertex_within(current_paths, ev.at, ev.tolerance2);
    const LatLon end = hit ? current_paths[size_t(hit->line)].points[size_t(hit->index)] : ev.at;
    if (track_edit_preview_line) {
        services_.map->remove(track_edit_preview_line);
        track_edit_preview_line = nullptr;
    }
    const int p = track_edit_selected_path_idx.value_or(-1), s = *track_edit_selected_index;
    if (p < 0 || size_t(p) >= current_paths.size())
        return;
    const std::vector<LatLon>& pts = current_paths[size_t(p)].points;
    const long n = long(pts.size());
    if (track_edit_action == TrackEditAction::Move) {
        std::vector<LatLon> line;
        // Neighbours are added only where they exist. With 5 points, index 2 previews point 1,
        // cursor, point 3; index 0 previews cursor, point 1; index 4 previews point 3, cursor. A
        // line of one point gives a single position, which is too short to draw.
        if (s >= 1 && s - 1 < n)
            line.push_back(pts[size_t(s - 1)]);
        line.push_back(end);
        if (s >= -1 && s + 1 < n)
            line.push_back(pts[size_t(s + 1)]);
        if (line.size() >= 2)
            track_edit_preview_line = services_.map->set_path(line, QStringLiteral("orange"), 2);
    } else if (s >= 0 && s < n) {
        track_edit_preview_line = services_.map->set_path({pts[size_t(s)], end}, QStringLiteral("purple"), 3);
    }
}

// Offers to delete the whole line under the cursor. It is reached from the map and from the pick
// menus, which call it when the second press fell while they were open.
bool TrackEditor::on_double_click(int x, int y)
{
    if (!is_track_edit_mode)
        return false;
    const EventAt ev = event_at(*services_.map, x, y);
    if (current_paths.empty())
        return false;
    const auto hit = nearest_segment(current_paths, ev.at, SegmentTie::Last);
    if (!hit || hit->distance > ev.tolerance2)
        return true;
    if (!services_.dialogs->ask_yes_no(services_.owner, QStringLiteral("전체 트랙 삭제 확인"), QStringLiteral("선택된 전체 트랙라인을 삭제하시겠습니까?")))
        return true;
    const int line = hit->line;
    // The selection is dropped only after a real deletion, since the indexes of later lines have
    // then shifted by one.
    if (commit_edit([line](auto& lines) { return delete_track_line(lines, line); },
                    QStringLiteral("전체 트랙라인이 삭제되었습니다."), QStringLiteral("red")))
        cancel_action();
    return true;
}

namespace {

// Watches the mouse while a pick menu is open. A second left press near the click, within
// the double-click interval, makes the two a double-click: the menu closes, and that press
// with its double-click and release reaches no widget (the menu opens where the second press
// lands, and the view must not see a second double-click).
class SecondPressWatch : public QObject {
public:
    SecondPressWatch(QPoint global, QObject* parent) : QObject(parent), global_(global)
    {
        // Time runs from the opening of the menu, and the filter on the application sees the press
        // before the popup does.
        clock_.start();
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~SecondPressWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool caught() const { return caught_; }
    // The menu has closed. A caught press is followed until its button is up.
    void finish()
    {
        // From here on no new press is caught. A press already caught still needs its release
        // swallowed, so the object stays until that arrives, or for 2000 ms at the longest.
        done_ = true;
        if (!caught_ || released_)
            deleteLater();
        else
            QTimer::singleShot(2000, this, [this] { deleteLater(); });
    }

protected:
    // Only left-button presses, double-clicks and releases matter; mouse moves and other buttons
    // pass in every state. The cast below is valid because the type was tested first.
    bool eventFilter(QObject*, QEvent* e) override
    {
        const QEvent::Type type = e->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
            return false;
        const auto* me = static_cast<const QMouseEvent*>(e);
        if (me->button() != Qt::LeftButton || released_)
            return false;
        if (caught_) {
            if (type == QEvent::MouseButtonRelease) {
                released_ = true;
                // deleteLater, not delete, because this very object is still handling the event.
                // If the menu has not returned yet, finish() does it instead.
                if (done_)
                    deleteLater();
            }
            return true;
        }
        // The offset is the horizontal plus the vertical distance: with a limit of 10, 4 right and
        // 5 down makes 9 and is near enough, 6 and 5 makes 11 and is not.
        if (done_ || type == QEvent::MouseButtonRelease || clock_.elapsed() > QApplication::doubleClickInterval() ||
            (me->globalPosition().toPoint() - global_).manhattanLength() > QApplication::startDragDistance())
            return false;
        // Must be set before close(), which lets the menu return to pick_menu, where the flag is
        // read.
        caught_ = true;
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        return true;
    }

private:
    QPoint global_;
    QElapsedTimer clock_;
    // caught_ is set at the second press, released_ when its button is up, and done_ when the menu
    // has returned. The last two can come in either order, and the later one deletes the object.
    bool caught_ = false, released_ = false, done_ = false;
};

}  // namespace

// A caught second press outweighs the menu's own result and gives -1. The watch has to be finished
// on an exception as well, or its filter would keep running for as long as the editor lives.
int TrackEditor::pick_menu(QPoint global_pos, const QStringList& entries, bool& double_click)
{
    auto* watch = new SecondPressWatch(global_pos, this);
    int chosen = -1;
    try {
        chosen = services_.dialogs->popup_menu(services_.owner, global_pos, entries);
    } catch (...) {
        watch->finish();
        throw;
    }
    double_click = watch->caught();
    watch->finish();
    return double_click ? -1 : chosen;
}

void TrackEditor::show_vertex_menu(QPoint global_pos, QPoint pixel)
{
    const QStringList entries{QStringLiteral("이동"),
                              QStringLiteral("추가 (이 점 다음에)"),
                              QStringLiteral("트랙 앞쪽 끝에 연장 (맨 앞에)"),
                              QStringLiteral("트랙 끝에 연장 (맨 뒤에)"),
                              QStringLiteral("삭제"),
                              QStringLiteral("합치기"),
                              QString(),
                              QStringLiteral("취소")};
    bool double_click = false;
    const int chosen = pick_menu(global_pos, entries, double_click);
    if (double_click) {
        // The double-click replaces the pick of its first click.
        cancel_action();
        // pixel is the place of the first click, so the double-click acts there even if the second
        // press was a little to the side.
        on_double_click(pixel.x(), pixel.y());
        return;
    }
    // Empty strings in the list take no number, so merge is 5 and the last entry 6, not 7.
    switch (chosen) {
    case 0: set_action_move(); break;
    case 1: set_action_add_point(); break;
    case 2: set_action_extend_start(); break;
    case 3: set_action_extend_end(); break;
    case 4: set_action_delete(); break;
    case 5: set_action_merge(); break;
    case 6: set_action_cancel(); break;
    default: break;  // closed without a choice: the pick stays, nothing is pending
    }
}

void TrackEditor::show_segment_menu(QPoint global_pos, QPoint pixel, int q, int j, LatLon foot, double t)
{
    const QStringList entries{QStringLiteral("이 위치에 새 점 추가"),      QString(),
                              QStringLiteral("트랙 분리 (이 선분 끊기)"), QStringLiteral("선택된 전체 트랙라인 삭제"),
                              QString(),                                  QStringLiteral("취소")};
    bool double_click = false;
    const int chosen = pick_menu(global_pos, entries, double_click);
    if (double_click) {
        cancel_action();
        on_double_click(pixel.x(), pixel.y());
        return;
    }
    // With the two empty strings left out, the entries with text are numbered 0 to 3. A change to
    // the list must be matched here.
    switch (chosen) {
    case 0: set_action_insert_on_segment(q, j, foot, t); break;
    case 1: set_action_split_segment(q, j); break;
    case 2: set_action_del_entire_track(q); break;
    case 3: set_action_cancel_line(); break;
    default: break;
    }
}

// Needs no further click, as the place on the segment is already known. The final cancel_action
// also takes away the purple marker when the edit was refused.
void TrackEditor::set_action_insert_on_segment(int q, int j, LatLon at, double t)
{
    commit_edit([&](auto& lines) { return insert_on_segment(lines, q, j, at, t); },
                QStringLiteral("선 위에 새 트랙 포인트 추가 완료"), QStringLiteral("green"));
    cancel_action();
}

void TrackEditor::escape()
{
    if (!is_track_edit_mode)
        return;
    // A pending action or a picked vertex ends with the waiting status text. What remains is the
    // marker of a segment whose menu was closed without a choice, which is taken off silently.
    if (track_edit_action != TrackEditAction::None || track_edit_selected_index)
        set_action_cancel();
    else if (track_edit_marker)
        set_action_cancel_line();
}

void TrackEditor::set_action_move()
{
    track_edit_action = TrackEditAction::Move;
    services_.status(QStringLiteral("[이동] 이동할 새로운 위치를 지도에서 클릭하세요."), QStringLiteral("blue"));
}

void TrackEditor::set_action_add_point()
{
    track_edit_action = TrackEditAction::Add;
    services_.status(QStringLiteral("[추가] 선택한 점 다음에 생성할 새로운 점 위치를 빈 공간에 클릭하세요."), QStringLiteral("blue"));
}

void TrackEditor::set_action_extend_start()
{
    // Add inserts after the selected index; -1 makes that the front, so the new point becomes
    // index 0 and the old first point index 1.
    track_edit_selected_index = -1;
    track_edit_action = TrackEditAction::Add;
    services_.status(QStringLiteral("[앞에서 연장] 트랙의 맨 앞(1번)에 이어붙일 새로운 점 위치를 클릭하세요."), QStringLiteral("blue"));
}

void TrackEditor::set_action_extend_end()
{
    // Selects the last point, index 4 of 5, so that Add appends. The line index is checked because
    // the size is read through it.
    if (track_edit_selected_path_idx && *track_edit_selected_path_idx >= 0 &&
        size_t(*track_edit_selected_path_idx) < current_paths.size())
        track_edit_selected_index = int(current_paths[size_t(*track_edit_selected_path_idx)].points.size()) - 1;
    track_edit_action = TrackEditAction::Add;
    services_.status(QStringLiteral("[끝에서 연장] 트랙의 맨 끝에 이어붙일 새로운 점 위치를 클릭하세요."), QStringLiteral("blue"));
}

// Keeps the picked point as one end of the join; the next click supplies the other end or, away
// from other lines, a point that extends this one.
void TrackEditor::set_action_merge()
{
    track_edit_action = TrackEditAction::Merge;
    services_.status(QStringLiteral("[합치기] 연결할 다른 트랙의 지점을 클릭하세요."), QStringLiteral("blue"));
}

void TrackEditor::set_action_cancel()
{
    cancel_action();
    services_.status(QStringLiteral("트랙편집 대기 중... (선 클릭 시 점 추가 가능)"), QStringLiteral("orange"));
}

void TrackEditor::set_action_cancel_line()
{
    cancel_action();
}

void TrackEditor::set_action_delete()
{
    if (services_.dialogs->ask_yes_no(services_.owner, QStringLiteral("삭제 확인"), QStringLiteral("선택한 트랙 포인트를 삭제하시겠습니까?")) &&
        track_edit_selected_path_idx && track_edit_selected_index) {
        const int p = *track_edit_selected_path_idx, s = *track_edit_selected_index;
        commit_edit([p, s](auto& lines) { return delete_vertex(lines, p, s); }, QStringLiteral("트랙 점 삭제됨"),
                    QStringLiteral("red"));
    }
    cancel_action();
}

void TrackEditor::set_action_split_segment(int q, int j)
{
    if (services_.dialogs->ask_yes_no(services_.owner, QStringLiteral("트랙 분리 확인"),
                            QStringLiteral("클릭하신 선분을 기준으로 트랙을 두 개로 분리하시겠습니까?\n"
                                           "(선분이 삭제되며 트랙 사이에 틈이 생깁니다.)"))) {
        // q and j come from the pick, not from the selection, which a segment pick does not set.
        commit_edit([q, j](auto& lines) { return split_track_line(lines, q, j); },
                    QStringLiteral("트랙 선분이 성공적으로 분리되었습니다."), QStringLiteral("green"));
    }
    cancel_action();
}

void TrackEditor::set_action_del_entire_track(int q)
{
    if (services_.dialogs->ask_yes_no(services_.owner, QStringLiteral("전체 트랙 삭제 확인"), QStringLiteral("선택된 전체 트랙라인을 삭제하시겠습니까?"))) {
        commit_edit([q](auto& lines) { return delete_track_line(lines, q); },
                    QStringLiteral("전체 트랙라인이 삭제되었습니다."), QStringLiteral("red"));
    }
    cancel_action();
}

// For changes made outside commit_edit. It must be called before the change, since undo returns to
// the lines as they are at this call; like an edit, it ends the redo steps.
void TrackEditor::save_state_to_history()
{
    remember_edit(snapshot_of(current_paths));
}

// Moves one step from history_stack to redo_stack. With states 0, 1, 2 after two edits, history
// holds 0, 1. The first undo restores 1 and puts 2 on redo; the second restores 0 and puts 1 on
// top of it, so redo goes to 1 first, then 2.
void TrackEditor::undo()
{
    if (!is_track_edit_mode) {
        services_.status(QStringLiteral("트랙편집 모드에서만 Ctrl-Z(되돌리기)가 가능합니다."), QStringLiteral("gray"));
        return;
    }
    if (history_stack.empty()) {
        services_.status(QStringLiteral("취소할 과거 작업이 없습니다."), QStringLiteral("gray"));
        return;
    }
    const TrackSnapshot snapshot = std::move(history_stack.back());
    history_stack.pop_back();
    // After a new edit both redo records are empty already. After an earlier undo the paths match
    // and its steps stay; if the lines were replaced in between, the steps no longer fit and go.
    if (!redo_applies())
        redo_stack.clear();
    // Taken before the restore overwrites the lines.
    TrackSnapshot now = snapshot_as_noted(current_paths);
    restore_snapshot(snapshot);
    push_snapshot(redo_stack, std::move(now));
    // Filled only now, because restore_snapshot empties redo_paths_ and may have drawn new paths.
    for (const TrackLine& line : current_paths)
        redo_paths_.push_back(line.path);
    services_.status(QStringLiteral("직전 트랙 편집 작업이 취소(Undo) 되었습니다."), QStringLiteral("blue"));
}

// Follows the edit's report: removed holds the lines that are gone, changed the indexes of altered
// lines in current_paths as it is now, and appended the number of new lines at the end. The lines
// have already changed; only the drawing is brought in step here.
void TrackEditor::apply_edit(TrackEdit& edit)
{
    // The dot list lets go of a path that goes (the dots are drawn anew below), so that the
    // view may take over the removed path's lists for the new one.
    auto let_go = [this](const PathRef& path) {
        const auto& listed = track_edit_point_markers.paths();
        if (std::find(listed.begin(), listed.end(), path) == listed.end())
            return;
        std::vector<PathRef> rest;
        for (const PathRef& p : listed)
            if (p != path)
                rest.push_back(p);
        track_edit_point_markers.assign(std::move(rest));
    };
    for (const TrackLine& gone : edit.removed)
        services_.map->remove(gone.path);
    for (int i : edit.changed) {
        TrackLine& line = current_paths[size_t(i)];
        // A line whose edit is noted is changed in place, between the vertices it kept.
        if (const auto known = line.known_changes(); known && line.path && line.path->shown()) {
            // front and back count the vertices kept at the start and end, so the view has to
            // rework only those between. This needs a path that is still shown; otherwise the line
            // is drawn anew below.
            services_.map->change_path(line.path, line.points, known->points.front, known->points.back);
            continue;
        }
        let_go(line.path);
        services_.map->remove(line.path);
        line.path = nullptr;  // lets the view take over the removed path's memory
        line.path = draw_line(line.points);
    }
    // Appended lines are the last ones: with 5 lines and appended at 1, the loop starts at index
    // 4.
    for (size_t i = current_paths.size() - size_t(edit.appended); i < current_paths.size(); ++i)
        current_paths[i].path = draw_line(current_paths[i].points);
    services_.unsaved_changes = true;
    // Comes after the redrawing, since the dots are attached to the lines' paths and new paths
    // have none yet.
    if (is_track_edit_mode)
        draw_edit_points();
    lines_changed();
}

namespace {

QImage make_dot_icon()
{
    QImage image(10, 10, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is cleared to transparent first.
    image.fill(QColor(255, 255, 255, 0));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("white"), 1));
    p.setBrush(QColor("#3498DB"));
    // The pen is 1 wide and centred on the edge, so an ellipse from 0.5 to 9.5 covers 0 to 10 and
    // just fills the image without being cut off.
    p.drawEllipse(QRectF(0.5, 0.5, 9, 9));
    return image;
}

}  // namespace

void TrackEditor::clear_edit_points()
{
    // An empty image stands for no dots.
    for (const PathRef& path : track_edit_point_markers.paths())
        services_.map->set_vertex_dots(path, QImage());
    track_edit_point_markers.clear();
}

// The view draws the dots from each line's own vertices, so bringing them in step after an
// edit costs nothing per dot; it draws again only where vertices changed.
void TrackEditor::draw_edit_points()
{
    if (current_paths.empty()) {
        clear_edit_points();
        return;
    }
    // Made at the first use and then kept, so that all lines share the one image.
    if (!track_edit_icon)
        track_edit_icon = make_dot_icon();
    std::vector<PathRef> dotted;
    // Holds bare pointers just to look up identity; dotted keeps the references that own the
    // paths.
    std::unordered_set<const MapPath*> listed;
    dotted.reserve(current_paths.size());
    for (const TrackLine& line : current_paths) {
        services_.map->set_vertex_dots(line.path, *track_edit_icon);
        dotted.push_back(line.path);
        listed.insert(line.path.get());
    }
    // Lines no longer listed (removed, or drawn anew) lose their dots.
    for (const PathRef& path : track_edit_point_markers.paths())
        if (!listed.count(path.get()))
            services_.map->set_vertex_dots(path, QImage());
    // Replaced last, because the loop above still needs the old list to find the paths that lose
    // their dots.
    track_edit_point_markers.assign(std::move(dotted));
}

// Brings the editor back to no pick and no pending action, and takes both temporary drawings off
// the map. It can be called again with nothing set, as the drawings are tested and cleared.
void TrackEditor::cancel_action()
{
    track_edit_action = TrackEditAction::None;
    track_edit_selected_index.reset();
    track_edit_selected_path_idx.reset();
    if (track_edit_marker) {
        services_.map->remove(track_edit_marker);
        track_edit_marker = nullptr;
    }
    if (track_edit_preview_line) {
        services_.map->remove(track_edit_preview_line);
        track_edit_preview_line = nullptr;
    }
}

void TrackEditor::remember_edit(TrackSnapshot before)
{
    push_snapshot(history_stack, std::move(before));
    // A new edit starts from a different state, so the steps undone before it can no longer
    // follow.
    redo_stack.clear();
    redo_paths_.clear();
}

void TrackEditor::restore_snapshot(const TrackSnapshot& snapshot)
{
    std::vector<std::shared_ptr<const StoredTrack>> target;
    // Stored lines with fewer than two points are left out, as they make no path. Places are
    // therefore counted in target, not in the snapshot.
    for (const auto& stored : snapshot)
        if (stored->points.size() >= 2)
            target.push_back(stored);
    // A line at the same place that differs from its target in a few vertices (an edit undone)
    // is changed in place; the others are drawn anew, after every path that goes has gone, so
    // that a new one takes what it shares with them (the halves of a split line joined again).
    std::vector<bool> in_place(target.size(), false);
    for (size_t i = 0; i < current_paths.size(); ++i) {
        TrackLine& line = current_paths[i];
        if (i < target.size() && line.path && line.path->shown()) {
            // Limits the in-place way to small differences; when restore_in_place returns nothing,
            // the line takes the slower way of removal and redrawing.
            const size_t limit = 4 * path_chunks::chunk_size;
            if (const auto kept = restore_in_place(line, target[i], limit)) {
                services_.map->change_path(line.path, line.points, kept->front, kept->back);
                in_place[i] = true;
                continue;
            }
        }
        services_.map->remove(line.path);
        line.path = nullptr;
    }
    // Only shortens. With 3 lines and 2 targets, the third line's path was removed in the loop
    // above and its entry goes here; missing lines are added below.
    current_paths.resize(std::min(current_paths.size(), target.size()));
    for (size_t i = 0; i < target.size(); ++i) {
        if (in_place[i])
            continue;
        TrackRecord record = record_of(*target[i]);
        // Drawn before the record's points are moved into the line.
        PathRef path = draw_line(record.points);
        TrackLine line{std::move(record.points), std::move(record.elevations), path, target[i]};
        // The line now equals the stored track it was given, and noting this lets the next
        // snapshot reuse that copy.
        line.note_unchanged();
        // The loop runs upwards, so a line beyond the present size is appended exactly at index i
        // and the order of the target is kept.
        if (i < current_paths.size())
            current_paths[i] = std::move(line);
        else
            current_paths.push_back(std::move(line));
    }
    // The selection refers to the lines before the restore and would point at the wrong vertices.
    cancel_action();
    services_.unsaved_changes = true;
    // Not tested for the mode, because undo and redo, which lead here, have already done so.
    draw_edit_points();
    // The recorded paths no longer describe the lines; undo and redo record the new ones after
    // this returns.
    redo_paths_.clear();
    lines_changed();
}

// Compares the paths by identity, not the points. An edit that keeps its path is noticed as well,
// because remember_edit has emptied redo_paths_ by then. With no lines and no recorded paths the
// answer is true.
bool TrackEditor::redo_applies() const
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

void TrackEditor::redo()
{
    if (!is_track_edit_mode) {
        services_.status(QStringLiteral("트랙편집 모드에서만 Ctrl-Y(다시 실행)가 가능합니다."), QStringLiteral("gray"));
        return;
    }
    if (!redo_applies())
        redo_stack.clear();
    if (redo_stack.empty()) {
        services_.status(QStringLiteral("다시 실행할 작업이 없습니다."), QStringLiteral("gray"));
        return;
    }
    const TrackSnapshot snapshot = std::move(redo_stack.back());
    redo_stack.pop_back();
    // Pushed directly, not through remember_edit, which would throw away the redo steps still to
    // come.
    push_snapshot(history_stack, snapshot_as_noted(current_paths));
    // Held in a local while the lines are restored, so on_lines_changed, which runs inside that
    // call, cannot alter them.
    std::vector<TrackSnapshot> rest = std::move(redo_stack);
    restore_snapshot(snapshot);
    redo_stack = std::move(rest);
    // Recorded again, so that a further redo finds the lines it expects.
    for (const TrackLine& line : current_paths)
        redo_paths_.push_back(line.path);
    services_.status(QStringLiteral("되돌린 트랙 편집 작업을 다시 실행(Redo)했습니다."), QStringLiteral("blue"));
}
