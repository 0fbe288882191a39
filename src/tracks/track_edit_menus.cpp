/*
 * Offers the pop-up menus for a picked track vertex or segment and turns the choice into an edit
 * or a pending action. track_pick_menu runs a menu while SecondPressWatch looks for a second
 * press; a double-click found this way drops the pick and goes to on_track_edit_double_click.
 * Move, add, extend and merge only set track_edit_action and wait for the next map click, while
 * insert, split and the deletions act at once. Those take a snapshot, change current_paths,
 * remember and apply an edit that reports done, and clear the selection whatever the result.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "tracks/track_edits.h"
#include "tracks/track_history.h"

namespace {

// Watches the mouse while a pick menu is open. A second left press near the click, within
// the double-click interval, makes the two a double-click: the menu closes, and that press
// with its double-click and release reaches no widget (the menu opens where the second press
// lands, and the view must not see a second double-click).
class SecondPressWatch : public QObject {
public:
    // The filter sits on the application object, so it sees events before the widgets do. The
    // clock starts here, so the interval is measured from the opening of the menu.
    SecondPressWatch(QPoint global, QObject* parent) : QObject(parent), global_(global)
    {
        clock_.start();
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~SecondPressWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool caught() const { return caught_; }
    // The menu has closed. A caught press is followed until its button is up.
    void finish()
    {
        // done_ keeps later presses from being caught. Without a caught press, or with its release
        // already seen, the object can go now; otherwise the release deletes it, or the 2000 ms
        // timer if no release arrives. The object is the timer's context, so its deletion also
        // drops the timer.
        done_ = true;
        if (!caught_ || released_)
            deleteLater();
        else
            QTimer::singleShot(2000, this, [this] { deleteLater(); });
    }

protected:
    // Goes from waiting to caught to released. While waiting, a press is tested for time and
    // place; once caught, left-button events are swallowed up to and including the release; after
    // that all events pass.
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
                if (done_)
                    deleteLater();
            }
            return true;
        }
        // A release at this point has no caught press before it and is let through. The distance
        // is the sum of both offsets: with a drag distance of 10, a press 6 right and 5 down
        // counts 11 and is not caught.
        if (done_ || type == QEvent::MouseButtonRelease || clock_.elapsed() > QApplication::doubleClickInterval() ||
            (me->globalPosition().toPoint() - global_).manhattanLength() > QApplication::startDragDistance())
            return false;
        // Set before the popup closes, because closing it lets popup_menu return and
        // track_pick_menu then reads caught().
        caught_ = true;
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        return true;
    }

private:
    QPoint global_;
    QElapsedTimer clock_;
    bool caught_ = false, released_ = false, done_ = false;
};

}  // namespace

// Returns the menu's index, or -1 with double_click set when a second press was caught, whatever
// the menu returned. The catch block finishes the watch too; otherwise its application-wide filter
// would stay installed as long as this object lives.
int MapApp::track_pick_menu(QPoint global_pos, const QStringList& entries, bool& double_click)
{
    auto* watch = new SecondPressWatch(global_pos, this);
    int chosen = -1;
    try {
        chosen = dialogs->popup_menu(root, global_pos, entries);
    } catch (...) {
        watch->finish();
        throw;
    }
    double_click = watch->caught();
    watch->finish();
    return double_click ? -1 : chosen;
}

void MapApp::show_vertex_menu(QPoint global_pos, QPoint pixel)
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
    const int chosen = track_pick_menu(global_pos, entries, double_click);
    if (double_click) {
        // The double-click replaces the pick of its first click.
        cancel_track_edit_action();
        on_track_edit_double_click(pixel.x(), pixel.y());
        return;
    }
    // The case numbers count only the entries with text: the empty string takes none, so the last
    // entry is 6 although it stands at position 7 of the list.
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

void MapApp::show_segment_menu(QPoint global_pos, QPoint pixel, int q, int j, LatLon foot, double t)
{
    const QStringList entries{QStringLiteral("이 위치에 새 점 추가"),      QString(),
                              QStringLiteral("트랙 분리 (이 선분 끊기)"), QStringLiteral("선택된 전체 트랙라인 삭제"),
                              QString(),                                  QStringLiteral("취소")};
    bool double_click = false;
    const int chosen = track_pick_menu(global_pos, entries, double_click);
    if (double_click) {
        cancel_track_edit_action();
        on_track_edit_double_click(pixel.x(), pixel.y());
        return;
    }
    // Here too the empty strings take no number: list positions 0, 2, 3 and 5 become cases 0 to 3.
    switch (chosen) {
    case 0: set_action_insert_on_segment(q, j, foot, t); break;
    case 1: set_action_split_segment(q, j); break;
    case 2: set_action_del_entire_track(q); break;
    case 3: set_action_cancel_line(); break;
    default: break;
    }
}

void MapApp::set_action_insert_on_segment(int q, int j, LatLon at, double t)
{
    // Taken first, because the edit changes current_paths in place. It is remembered only when the
    // edit is done, so a refused edit leaves no undo step behind.
    TrackSnapshot before = snapshot_of(current_paths);
    TrackEdit edit = insert_on_segment(current_paths, q, j, at, t);
    if (edit.done) {
        remember_track_edit(std::move(before));
        set_status(QStringLiteral("선 위에 새 트랙 포인트 추가 완료"), QStringLiteral("green"));
        apply_track_edit(edit);
    }
    cancel_track_edit_action();
}

void MapApp::escape_track_edit()
{
    if (!is_track_edit_mode)
        return;
    // A segment pick sets no selected index, so after its menu is closed without a choice only the
    // marker remains; that is the second case, which clears it without a status text.
    if (track_edit_action != TrackEditAction::None || track_edit_selected_index)
        set_action_cancel();
    else if (track_edit_marker)
        set_action_cancel_line();
}

void MapApp::set_action_move()
{
    track_edit_action = TrackEditAction::Move;
    set_status(QStringLiteral("[이동] 이동할 새로운 위치를 지도에서 클릭하세요."), QStringLiteral("blue"));
}

void MapApp::set_action_add_point()
{
    track_edit_action = TrackEditAction::Add;
    set_status(QStringLiteral("[추가] 선택한 점 다음에 생성할 새로운 점 위치를 빈 공간에 클릭하세요."), QStringLiteral("blue"));
}

void MapApp::set_action_extend_start()
{
    // Add puts the new point after the selected index, so -1 places it before the first point, at
    // index 0.
    track_edit_selected_index = -1;
    track_edit_action = TrackEditAction::Add;
    set_status(QStringLiteral("[앞에서 연장] 트랙의 맨 앞(1번)에 이어붙일 새로운 점 위치를 클릭하세요."), QStringLiteral("blue"));
}

void MapApp::set_action_extend_end()
{
    // A line of 5 points selects index 4, so Add appends after it. Without a valid line the
    // selection stays as it is.
    if (track_edit_selected_path_idx && *track_edit_selected_path_idx >= 0 &&
        size_t(*track_edit_selected_path_idx) < current_paths.size())
        track_edit_selected_index = int(current_paths[size_t(*track_edit_selected_path_idx)].points.size()) - 1;
    track_edit_action = TrackEditAction::Add;
    set_status(QStringLiteral("[끝에서 연장] 트랙의 맨 끝에 이어붙일 새로운 점 위치를 클릭하세요."), QStringLiteral("blue"));
}

void MapApp::set_action_merge()
{
    track_edit_action = TrackEditAction::Merge;
    set_status(QStringLiteral("[합치기] 연결할 다른 트랙의 지점을 클릭하세요."), QStringLiteral("blue"));
}

void MapApp::set_action_cancel()
{
    cancel_track_edit_action();
    set_status(QStringLiteral("트랙편집 대기 중... (선 클릭 시 점 추가 가능)"), QStringLiteral("orange"));
}

void MapApp::set_action_cancel_line()
{
    cancel_track_edit_action();
}

void MapApp::set_action_delete()
{
    // Tested after the dialog has returned, so the values used below are those in force at that
    // moment.
    if (dialogs->ask_yes_no(root, QStringLiteral("삭제 확인"), QStringLiteral("선택한 트랙 포인트를 삭제하시겠습니까?")) &&
        track_edit_selected_path_idx && track_edit_selected_index) {
        TrackSnapshot before = snapshot_of(current_paths);
        TrackEdit edit = delete_vertex(current_paths, *track_edit_selected_path_idx, *track_edit_selected_index);
        if (edit.done) {
            remember_track_edit(std::move(before));
            apply_track_edit(edit);
            set_status(QStringLiteral("트랙 점 삭제됨"), QStringLiteral("red"));
        }
    }
    cancel_track_edit_action();
}

void MapApp::set_action_split_segment(int q, int j)
{
    if (dialogs->ask_yes_no(root, QStringLiteral("트랙 분리 확인"),
                            QStringLiteral("클릭하신 선분을 기준으로 트랙을 두 개로 분리하시겠습니까?\n"
                                           "(선분이 삭제되며 트랙 사이에 틈이 생깁니다.)"))) {
        TrackSnapshot before = snapshot_of(current_paths);
        TrackEdit edit = split_track_line(current_paths, q, j);
        if (edit.done) {
            remember_track_edit(std::move(before));
            apply_track_edit(edit);
            set_status(QStringLiteral("트랙 선분이 성공적으로 분리되었습니다."), QStringLiteral("green"));
        }
    }
    // Runs after a refusal too, so that the marker of the picked segment does not stay on the map.
    cancel_track_edit_action();
}

void MapApp::set_action_del_entire_track(int q)
{
    if (dialogs->ask_yes_no(root, QStringLiteral("전체 트랙 삭제 확인"), QStringLiteral("선택된 전체 트랙라인을 삭제하시겠습니까?"))) {
        TrackSnapshot before = snapshot_of(current_paths);
        TrackEdit edit = delete_track_line(current_paths, q);
        if (edit.done) {
            remember_track_edit(std::move(before));
            apply_track_edit(edit);
            set_status(QStringLiteral("전체 트랙라인이 삭제되었습니다."), QStringLiteral("red"));
        }
    }
    cancel_track_edit_action();
}
