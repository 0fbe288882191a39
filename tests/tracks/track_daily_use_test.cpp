/*
 * Plays everyday use of the track editor with simulated mouse and key events: clicks against
 * drags, double clicks, Escape, undo and redo keys, and waypoints lying on a track. Dialogs are
 * mostly answered from a script, queued before the event that opens them; one test swaps in real
 * Qt menus to check timing and nested input. Tests on EditorTest address the editor alone, those
 * on TrackEditorTest go through the application object and its window, where the keys arrive.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>

#include "services/dialogs.h"
#include "track_editor_support.h"

namespace {

// Scripted dialogs whose pop-up menus are Qt's real ones.
class RealMenus : public ScriptedDialogs {
public:
    // Recorded before the menu opens, because the call returns only once the menu is closed, and a
    // dialog raised meanwhile must come after it in the list. Questions other than menus are still
    // answered from the script.
    int popup_menu(QWidget* owner, QPoint global_pos, const QStringList& entries) override
    {
        shown.push_back({"popup_menu", {}, entries.join(QLatin1Char('|')), owner});
        return QtDialogs().popup_menu(owner, global_pos, entries);
    }
};

struct DragCase {
    const char* name;
    bool move_pending;
    // Applied to x and y alike, so 40 means a release at (340,340).
    int distance;  // pixels between press and release
    bool edited;   // the pending Move was carried out
    bool menu;     // a pick menu opened
};

class PressAndRelease : public EditorTest, public testing::WithParamInterface<DragCase> {};

// A press and release that moved no more than a few pixels is a click; a longer move pans
// the map and neither edits nor picks.
TEST_P(PressAndRelease, ClickActsDragPans)
{
    const DragCase& c = GetParam();
    add_line({{100, 300}, {200, 300}, {300, 300}});
    editor->toggle_edit_mode();
    if (c.move_pending)
        pick({200, 300}, 0);
    // Read after the optional pick, whose own menu must not be counted below.
    const size_t menus_before = popups();
    const LatLon centre = view()->center();
    const auto before = editor->current_paths[0].points;
    // Queued only where a menu is expected; -1 closes it without a choice.
    if (c.menu)
        dialogs->answer_menu(-1);
    // Pressed on a vertex and released at the target.
    const QPoint from(300, 300), to(300 + c.distance, 300 + c.distance);
    QTest::mousePress(view(), Qt::LeftButton, {}, from);
    // The multiplication has to come before the division: QPoint holds whole pixels, so for a
    // distance of 1 a quarter step would round to 0 and the mouse would never move.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(view(), from + (to - from) * step / 4);
    QTest::mouseRelease(view(), Qt::LeftButton, {}, to);

    EXPECT_EQ(popups() - menus_before, c.menu ? 1u : 0u);
    EXPECT_EQ(editor->current_paths[0].points != before, c.edited);
    EXPECT_EQ(editor->history_stack.size(), c.edited ? 1u : 0u);
    const bool panned = !(view()->center() == centre);
    // Ties both outcomes to one threshold: the rows with 0 and 1 pixels must leave the centre
    // exactly where it was, those with 40 must shift it.
    EXPECT_EQ(panned, c.distance > 3);
    if (c.move_pending && !c.edited)
        EXPECT_EQ(editor->track_edit_action, TrackEditAction::Move);  // still waits for its click
}

INSTANTIATE_TEST_SUITE_P(Table, PressAndRelease,
                         testing::Values(DragCase{"idle_click", false, 0, false, true},
                                         DragCase{"idle_click_moving_one_px", false, 1, false, true},
                                         DragCase{"idle_drag_from_a_vertex", false, 40, false, false},
                                         DragCase{"pending_move_click", true, 1, true, false},
                                         DragCase{"pending_move_drag", true, 40, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackEditorTest, RealMenuOpensAtOnceAndASecondPressMakesADoubleClick)
{
    auto menus = std::make_shared<RealMenus>();
    // Replaces the scripted dialogs for the whole test, so answers and checks below go through
    // menus, not through dialogs.
    app->dialogs = menus;
    add_line({{100, 300}, {400, 300}});
    add_line({{100, 500}, {400, 500}});
    app->toggle_track_edit_mode();
    const double zoom = view()->zoom();

    // A single click: the menu is there at once, and its entry works.
    QElapsedTimer clock;
    // Stays -1 if the timer finds no menu: the ASSERT inside the lambda leaves only the lambda,
    // and the check after the click then stops the test.
    qint64 shown_after = -1;
    // Queued before the click because mouseClick() does not return while the menu is open; the
    // menu's own event loop fires the timer.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        shown_after = clock.elapsed();
        menu->setActiveAction(menu->actions().at(0));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    clock.start();
    QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(100, 300));
    ASSERT_GE(shown_after, 0);
    // A menu held back until a double click could be ruled out would appear only after this
    // interval.
    EXPECT_LT(shown_after, QApplication::doubleClickInterval());
    EXPECT_EQ(app->track_edit_action, TrackEditAction::Move);
    // Drops the pending Move, which would otherwise take the next click as its target.
    app->escape_track_edit();

    // A second press at the same spot while the menu is open closes it and deletes the line.
    menus->answer_yes_no(true);
    bool menu_seen = false;
    // Sends the second press from inside the open menu's event loop. The spot is 2 pixels off the
    // first line and far from its vertices, so it means the line, not a vertex.
    QTimer::singleShot(0, [&] {
        menu_seen = qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr;
        QTest::mousePress(view(), Qt::LeftButton, {}, QPoint(250, 302));
    });
    QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(250, 302));
    // The timer sent a press without a release; this one completes the pair.
    QTest::mouseRelease(view(), Qt::LeftButton, {}, QPoint(250, 302));
    EXPECT_TRUE(menu_seen);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(menus->last().title, QStringLiteral("전체 트랙 삭제 확인"));
    ASSERT_EQ(app->current_paths.size(), 1u);
    EXPECT_EQ(app->history_stack.size(), 1u);
    EXPECT_FALSE(app->track_edit_marker);
    // The double click must delete the line without also zooming the map.
    EXPECT_EQ(view()->zoom(), zoom);
    // Shows that the queued yes was really used by the question.
    EXPECT_EQ(menus->pending(), 0u);
    expect_drawn_in_step();
}

struct EscapeCase {
    const char* name;
    QPoint pick;
    int entry;  // -1: menu closed without a choice
    const char* status;
};

class EscapeKey : public TrackEditorTest, public testing::WithParamInterface<EscapeCase> {};

// Escape ends what is pending or picked as the menus' "취소" does; the next click edits nothing.
TEST_P(EscapeKey, CancelsAsTheMenusCancel)
{
    const EscapeCase& c = GetParam();
    add_line({{100, 300}, {200, 300}, {300, 300}});
    app->toggle_track_edit_mode();
    // Tells the rows apart: Escape after a vertex pick or a pending action writes the waiting
    // text, but after a mere segment pick it leaves this "x".
    app->set_status(QStringLiteral("x"), QStringLiteral("gray"));
    pick(c.pick, c.entry);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(app->track_edit_action, TrackEditAction::None);
    EXPECT_FALSE(app->track_edit_selected_index);
    EXPECT_FALSE(app->track_edit_marker);
    EXPECT_FALSE(app->track_edit_preview_line);
    EXPECT_EQ(app->status_text(), QString::fromUtf8(c.status));
    const auto before = app->current_paths[0].points;
    // Far from the line, where a surviving Move, Add or Merge would still change it.
    click({500, 600});
    EXPECT_EQ(app->current_paths[0].points, before);
    EXPECT_TRUE(app->history_stack.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeKey,
    testing::Values(EscapeCase{"pending_move", {200, 300}, 0, "트랙편집 대기 중... (선 클릭 시 점 추가 가능)"},
                    EscapeCase{"pending_add", {200, 300}, 1, "트랙편집 대기 중... (선 클릭 시 점 추가 가능)"},
                    EscapeCase{"pending_merge", {300, 300}, 5, "트랙편집 대기 중... (선 클릭 시 점 추가 가능)"},
                    EscapeCase{"vertex_picked", {200, 300}, -1, "트랙편집 대기 중... (선 클릭 시 점 추가 가능)"},
                    EscapeCase{"segment_picked", {150, 303}, -1, "x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, SegmentMenuInsertsAVertexAtTheClickedPoint)
{
    add_line({{100, 300}, {200, 300}, {300, 300}}, 100);  // elevations 100, 101, 102
    // A steep middle value makes the interpolation visible: three quarters of the way from 140 to
    // 102 is 111.5, which no copy of a neighbour's elevation could match.
    editor->current_paths[0].elevations = {100, 140, 102};
    editor->toggle_edit_mode();
    const auto before = editor->current_paths[0];
    // Two pixels below the line; the new vertex must land on the segment itself, at y = 300, and
    // take index 2, pushing the old last vertex to 3.
    pick({275, 302}, 0);
    ASSERT_EQ(editor->current_paths[0].points.size(), 4u);
    const QPointF added = view()->latlon_to_pixel(editor->current_paths[0].points[2]);
    EXPECT_NEAR(added.x(), 275, 0.5);
    EXPECT_NEAR(added.y(), 300, 0.5);
    EXPECT_NEAR(editor->current_paths[0].elevations[2], 140 + 0.75 * (102 - 140), 0.05);
    EXPECT_EQ(editor->current_paths[0].points[1], before.points[1]);
    EXPECT_EQ(editor->current_paths[0].points[3], before.points[2]);
    EXPECT_EQ(status_text(), QStringLiteral("선 위에 새 트랙 포인트 추가 완료"));
    EXPECT_EQ(status_color(), QStringLiteral("green"));
    EXPECT_EQ(editor->history_stack.size(), 1u);
    EXPECT_TRUE(services.unsaved_changes);
    EXPECT_FALSE(editor->track_edit_marker);
    expect_drawn_in_step();

    editor->undo();
    EXPECT_EQ(editor->current_paths[0].points, before.points);
    EXPECT_EQ(editor->current_paths[0].elevations, before.elevations);
}

// Walks two edits, a move and an insert, back and forth, then checks the two events that must
// discard the redo side: a new edit and lines replaced from outside.
TEST_F(TrackEditorTest, CtrlYRedoesUntilTheNextEdit)
{
    add_line({{100, 300}, {200, 300}, {300, 300}});
    app->toggle_track_edit_mode();
    const auto start = app->current_paths[0].points;
    pick({200, 300}, 0);
    click({200, 400});
    const auto moved = app->current_paths[0].points;
    // The moved segment runs from (100,300) to (200,400) and passes (150,350). Entry 0 of the
    // segment menu inserts at once, without a further click.
    pick({150, 352}, 0);  // on the moved vertex's first segment
    const auto inserted = app->current_paths[0].points;
    ASSERT_EQ(inserted.size(), 4u);
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m) { QTest::keyClick(window.get(), k, m); };

    key(Qt::Key_Z, Qt::ControlModifier);
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);  // Caps Lock's Ctrl+Z still undoes
    EXPECT_EQ(app->current_paths[0].points, start);
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(app->current_paths[0].points, moved);
    EXPECT_EQ(app->status_text(), QStringLiteral("되돌린 트랙 편집 작업을 다시 실행(Redo)했습니다."));
    EXPECT_EQ(app->status_color(), QStringLiteral("blue"));
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(app->current_paths[0].points, inserted);
    expect_drawn_in_step();
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(app->status_text(), QStringLiteral("다시 실행할 작업이 없습니다."));
    EXPECT_EQ(app->status_color(), QStringLiteral("gray"));
    // Redoing puts the snapshots back on the undo side, so both edits can be undone again.
    EXPECT_EQ(app->history_stack.size(), 2u);

    // A new edit after an undo ends what could be redone.
    key(Qt::Key_Z, Qt::ControlModifier);
    // Vertex 0 is untouched by the earlier move, so it is still found at (100,300) after the undo.
    pick({100, 300}, 0);
    click({100, 400});
    const auto edited = app->current_paths[0].points;
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(app->current_paths[0].points, edited);
    EXPECT_EQ(app->status_text(), QStringLiteral("다시 실행할 작업이 없습니다."));

    // Lines replaced from outside the editor (as opening a file does) end it too.
    key(Qt::Key_Z, Qt::ControlModifier);
    // The undo just before left an edit to redo, so the refusal below must come from the replaced
    // lines. The paths leave the view first, as clearing the list drops the handles needed to
    // remove them.
    for (const TrackLine& t : app->current_paths)
        view()->remove(t.path);
    app->current_paths.clear();
    add_line({{500, 500}, {600, 500}});
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(app->status_text(), QStringLiteral("다시 실행할 작업이 없습니다."));

    // Leaves the mode, where the key is refused with its own text before the redo side matters.
    app->toggle_track_edit_mode();
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(app->status_text(), QStringLiteral("트랙편집 모드에서만 Ctrl-Y(다시 실행)가 가능합니다."));
}

struct WaypointCase {
    const char* name;
    const char* style;
    QPoint waypoint;
    QPoint click;
};

class WaypointOnTrack : public TrackEditorTest, public testing::WithParamInterface<WaypointCase> {};

// One click opens one menu: the waypoint's, drawn on top of the track.
TEST_P(WaypointOnTrack, ClickOpensOnlyTheWaypointsMenu)
{
    const WaypointCase& c = GetParam();
    add_line({{100, 300}, {250, 300}, {400, 300}});
    app->set_marker_style(QString::fromUtf8(c.style));
    // Queued first, because adding the waypoint asks for its name.
    dialogs->answer_string(QStringLiteral("샘"));
    app->add_waypoint_event(at(c.waypoint.x(), c.waypoint.y()));
    app->toggle_track_edit_mode();
    dialogs->answer_menu(2);  // 취소
    click(c.click);
    // If the track reacted to the same click as well, a second menu would be counted here.
    EXPECT_EQ(popups(), 1u);
    EXPECT_EQ(dialogs->last().text, QStringLiteral("편집|삭제|취소"));
    EXPECT_FALSE(app->track_edit_marker);
    EXPECT_FALSE(app->track_edit_selected_index);
}

// The balloon row clicks 14 pixels above the waypoint's own position and 4 pixels from the line,
// so the drawn balloon has to win over the segment beneath it.
INSTANTIATE_TEST_SUITE_P(Table, WaypointOnTrack,
                         testing::Values(WaypointCase{"small_dot_on_a_segment", "small", {180, 302}, {180, 302}},
                                         WaypointCase{"small_dot_on_a_vertex", "small", {250, 300}, {252, 301}},
                                         WaypointCase{"balloon_over_the_line", "default", {180, 318}, {180, 304}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
