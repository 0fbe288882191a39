/*
 * Drives the track editor through picks, clicks and undo, and compares its lines, status text,
 * history and drawn dots with literal expectations. PendingActions covers menu entries that wait
 * for a further click on the map, ConfirmedEdits those that ask a yes/no question first; in both,
 * one table row is one whole round. The single tests cover what a table holds badly, such as
 * indices that shift when a line goes, the depth of the undo history and clear(). Tests add their
 * lines first and turn edit mode on afterwards. Positions are view pixels, which at() turns into
 * map coordinates.
 */
#include "track_editor_support.h"
#include "tracks/track_edits.h"

namespace {

// An expected vertex: the view pixel, converted with at() just before comparing, and the elevation
// it must carry.
struct PV {
    QPoint px;
    double ele;
};

struct FlowCase {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    QPoint pick;
    // Zero-based position in the menu that the pick opens. On a vertex the rows use 0 move, 1 add
    // behind it, 2 extend the front, 3 extend the end, 4 delete and 5 merge.
    int entry;
    QPoint click;
    std::vector<std::vector<PV>> after;
    const char* status;
};

// Line 0: (100,300) (200,300) (300,300) with elevations 100..102; line 1: (500,500) (600,500)
// (700,500) with 200..202.
class PendingActions : public EditorTest, public testing::WithParamInterface<FlowCase> {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        add_line({{100, 300}, {200, 300}, {300, 300}}, 100);
        add_line({{500, 500}, {600, 500}, {700, 500}}, 200);
        editor->toggle_edit_mode();
    }
};

// A pick alone only arms the action; the click carries it out. The round must leave one snapshot
// showing the lines as they were before the click, and no pending state.
TEST_P(PendingActions, CarryOutOnTheNextClickWithOneSnapshot)
{
    const FlowCase& c = GetParam();
    pick(c.pick, c.entry);
    // Copied by value before the click, because the edit changes current_paths itself and the
    // snapshot is checked against this copy further down.
    const auto before = editor->current_paths;
    click(c.click);
    // An ASSERT, since the loop below indexes current_paths by the expected count and must not run
    // past its end.
    ASSERT_EQ(editor->current_paths.size(), c.after.size());
    for (size_t i = 0; i < c.after.size(); ++i) {
        std::vector<LatLon> pts;
        std::vector<double> ele;
        for (const PV& v : c.after[i]) {
            pts.push_back(at(v.px.x(), v.px.y()));
            ele.push_back(v.ele);
        }
        EXPECT_EQ(editor->current_paths[i].points, pts) << "line " << i;
        EXPECT_EQ(editor->current_paths[i].elevations, ele) << "line " << i;
    }
    EXPECT_EQ(status_text(), QString::fromUtf8(c.status));
    EXPECT_EQ(status_color(), QStringLiteral("green"));
    ASSERT_EQ(editor->history_stack.size(), 1u);
    ASSERT_EQ(editor->history_stack[0].size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(editor->history_stack[0][i]->points.to_vector(), before[i].points);
    EXPECT_TRUE(services.unsaved_changes);
    // Action and selected index together start an edit, as the Undo tests do by setting them
    // directly, so leftovers here could turn a later click into another edit.
    EXPECT_EQ(editor->track_edit_action, TrackEditAction::None);
    EXPECT_FALSE(editor->track_edit_selected_index);
    EXPECT_FALSE(editor->track_edit_marker);
    expect_drawn_in_step();
}

const char* moved = "트랙 점 이동 완료";
const char* added = "빈 공간에 새 트랙 포인트 추가 완료";
const char* joined = "다른 트랙과 완전 통폐합(Merge) 완료";
// Merge ends this way when the click hits no vertex of another line: a new vertex follows the
// picked one and copies its elevation. merge_onto_own_vertex thus ends in a second (100,300) at
// 102, not at 100.
const char* extended = "트랙 선 단일 연장 완료";
const std::vector<PV> line1{{{500, 500}, 200}, {{600, 500}, 201}, {{700, 500}, 202}};

// A moved vertex keeps its elevation even when it snaps: the click at (508,504) lands on (500,500)
// but stays at 101. An added vertex copies the one it grows from: 101 behind the picked vertex,
// 100 at the front and 102 at the end, whichever vertex was picked for the extension.
INSTANTIATE_TEST_SUITE_P(
    Table, PendingActions,
    testing::Values(
        FlowCase{"move_free", {200, 300}, 0, {250, 400}, {{{{100, 300}, 100}, {{250, 400}, 101}, {{300, 300}, 102}}, line1}, moved},
        FlowCase{"move_snaps_to_other_line", {200, 300}, 0, {508, 504},
                 {{{{100, 300}, 100}, {{500, 500}, 101}, {{300, 300}, 102}}, line1}, moved},
        FlowCase{"move_onto_itself", {200, 300}, 0, {203, 302},
                 {{{{100, 300}, 100}, {{200, 300}, 101}, {{300, 300}, 102}}, line1}, moved},
        FlowCase{"add_never_snaps", {200, 300}, 1, {503, 500},
                 {{{{100, 300}, 100}, {{200, 300}, 101}, {{503, 500}, 101}, {{300, 300}, 102}}, line1}, added},
        FlowCase{"extend_front", {200, 300}, 2, {50, 250},
                 {{{{50, 250}, 100}, {{100, 300}, 100}, {{200, 300}, 101}, {{300, 300}, 102}}, line1}, added},
        FlowCase{"extend_end", {100, 300}, 3, {350, 250},
                 {{{{100, 300}, 100}, {{200, 300}, 101}, {{300, 300}, 102}, {{350, 250}, 102}}, line1}, added},
        FlowCase{"merge_last_to_last", {300, 300}, 5, {702, 498},
                 {{{{100, 300}, 100}, {{200, 300}, 101}, {{300, 300}, 102}, {{700, 500}, 202}, {{600, 500}, 201},
                   {{500, 500}, 200}}},
                 joined},
        FlowCase{"merge_first_to_second", {100, 300}, 5, {600, 505},
                 {{{{300, 300}, 102}, {{200, 300}, 101}, {{100, 300}, 100}, {{600, 500}, 201}, {{700, 500}, 202}}},
                 joined},
        FlowCase{"merge_away_from_vertices", {200, 300}, 5, {450, 150},
                 {{{{100, 300}, 100}, {{200, 300}, 101}, {{450, 150}, 101}, {{300, 300}, 102}}, line1}, extended},
        FlowCase{"merge_onto_own_vertex", {300, 300}, 5, {104, 302},
                 {{{{100, 300}, 100}, {{200, 300}, 101}, {{300, 300}, 102}, {{100, 300}, 102}}, line1}, extended}),
    [](const auto& info) { return std::string(info.param.name); });

class TrackActions : public EditorTest {};

TEST_F(TrackActions, MergeRemovingALineBeforeTheSelectedOneRedrawsTheExtendedLine)
{
    // The line to be joined is added first and so has index 0, the picked one index 1. Once the
    // joined line is removed, the picked line slides to 0, and redrawing by the old index would
    // miss it.
    add_line({{500, 500}, {600, 500}}, 200);
    add_line({{100, 300}, {200, 300}}, 100);
    editor->toggle_edit_mode();
    // Kept from before the merge, because current_paths[0] is a different line afterwards.
    const PathRef gone = editor->current_paths[0].path;
    pick({200, 300}, 5);
    click({500, 500});
    ASSERT_EQ(editor->current_paths.size(), 1u);
    EXPECT_EQ(editor->current_paths[0].points, at_all({{100, 300}, {200, 300}, {500, 500}, {600, 500}}));
    EXPECT_FALSE(gone->shown());
    expect_drawn_in_step();
}

TEST_F(TrackActions, PendingActionWithoutSelectionOnlyCancels)
{
    add_line({{100, 300}, {200, 300}});
    editor->toggle_edit_mode();
    // Set directly instead of through the menu, which leaves the action pending with no vertex
    // selected.
    editor->track_edit_action = TrackEditAction::Move;
    click({150, 400});
    EXPECT_EQ(editor->track_edit_action, TrackEditAction::None);
    EXPECT_TRUE(editor->history_stack.empty());
    EXPECT_FALSE(services.unsaved_changes);
}

struct ConfirmCase {
    const char* name;
    QPoint pick;
    int entry;
    bool yes;
    const char* title;
    const char* question;
    // Order counts: lines are compared index by index, so a row also fixes where a split-off part
    // is stored.
    std::vector<std::vector<QPoint>> after;
    const char* status;  // empty: the status line keeps "x"
    // Compared only when status is not empty, so rows answered with no leave it blank.
    const char* color;
};

// Line 0: (100,300) (200,300) (300,300) (400,300); line 1: (500,500) (600,500).
class ConfirmedEdits : public EditorTest, public testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmedEdits, AskFirstAndSnapshotOnlyOnYes)
{
    const ConfirmCase& c = GetParam();
    add_line({{100, 300}, {200, 300}, {300, 300}, {400, 300}});
    add_line({{500, 500}, {600, 500}});
    editor->toggle_edit_mode();
    // A known text set after entering the mode, so that a declined question can be shown to leave
    // the status line alone.
    services.status(QStringLiteral("x"), QStringLiteral("gray"));
    pick(c.pick, c.entry, c.yes);
    // The menu and the question are both recorded; the question comes second, so last() must be
    // the yes/no dialog.
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("yes_no"));
    EXPECT_EQ(dialogs->last().title, QString::fromUtf8(c.title));
    EXPECT_EQ(dialogs->last().text, QString::fromUtf8(c.question));
    EXPECT_EQ(dialogs->last().owner, window.get());
    ASSERT_EQ(editor->current_paths.size(), c.after.size());
    for (size_t i = 0; i < c.after.size(); ++i)
        EXPECT_EQ(editor->current_paths[i].points, at_all(c.after[i])) << "line " << i;
    // The snapshot belongs to the edit, not to the question: a declined one must not add an undo
    // step that changes nothing.
    EXPECT_EQ(editor->history_stack.size(), c.yes ? 1u : 0u);
    EXPECT_EQ(services.unsaved_changes, c.yes);
    EXPECT_EQ(status_text(), *c.status ? QString::fromUtf8(c.status) : QStringLiteral("x"));
    if (*c.status)
        EXPECT_EQ(status_color(), QString::fromUtf8(c.color));
    EXPECT_FALSE(editor->track_edit_selected_index);
    EXPECT_FALSE(editor->track_edit_marker);
    expect_drawn_in_step();
}

const char* ask_delete = "선택한 트랙 포인트를 삭제하시겠습니까?";
const char* ask_split = "클릭하신 선분을 기준으로 트랙을 두 개로 분리하시겠습니까?\n(선분이 삭제되며 트랙 사이에 틈이 생깁니다.)";
const char* ask_whole = "선택된 전체 트랙라인을 삭제하시겠습니까?";
const std::vector<QPoint> four{{100, 300}, {200, 300}, {300, 300}, {400, 300}};
const std::vector<QPoint> two{{500, 500}, {600, 500}};

// A part left with a single vertex is not kept. Splitting the first segment leaves only (100,300)
// in front, so that part vanishes; splitting a two-vertex line removes it whole, as does deleting
// one of its vertices. When both parts survive, the front stays at its index and the tail goes to
// the end of the list, behind the untouched second line.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfirmedEdits,
    testing::Values(
        ConfirmCase{"delete_vertex", {200, 300}, 4, true, "삭제 확인", ask_delete,
                    {{{100, 300}, {300, 300}, {400, 300}}, two}, "트랙 점 삭제됨", "red"},
        ConfirmCase{"delete_vertex_no", {200, 300}, 4, false, "삭제 확인", ask_delete, {four, two}, "", ""},
        ConfirmCase{"delete_vertex_of_two_vertex_line", {600, 500}, 4, true, "삭제 확인", ask_delete, {four},
                    "트랙 점 삭제됨", "red"},
        ConfirmCase{"split_first_segment", {150, 303}, 1, true, "트랙 분리 확인", ask_split,
                    {two, {{200, 300}, {300, 300}, {400, 300}}}, "트랙 선분이 성공적으로 분리되었습니다.", "green"},
        ConfirmCase{"split_middle_segment", {250, 297}, 1, true, "트랙 분리 확인", ask_split,
                    {{{100, 300}, {200, 300}}, two, {{300, 300}, {400, 300}}}, "트랙 선분이 성공적으로 분리되었습니다.", "green"},
        ConfirmCase{"split_last_segment", {350, 300}, 1, true, "트랙 분리 확인", ask_split,
                    {{{100, 300}, {200, 300}, {300, 300}}, two}, "트랙 선분이 성공적으로 분리되었습니다.", "green"},
        ConfirmCase{"split_two_vertex_line", {550, 500}, 1, true, "트랙 분리 확인", ask_split, {four},
                    "트랙 선분이 성공적으로 분리되었습니다.", "green"},
        ConfirmCase{"split_no", {250, 300}, 1, false, "트랙 분리 확인", ask_split, {four, two}, "", ""},
        ConfirmCase{"delete_whole_line", {250, 300}, 2, true, "전체 트랙 삭제 확인", ask_whole, {two},
                    "전체 트랙라인이 삭제되었습니다.", "red"},
        ConfirmCase{"delete_whole_line_no", {250, 300}, 2, false, "전체 트랙 삭제 확인", ask_whole, {four, two}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackActions, LastLineDeletedThenTheNextClickLeavesTheMode)
{
    add_line({{100, 300}, {200, 300}});
    editor->toggle_edit_mode();
    pick({150, 300}, 2, true);
    EXPECT_TRUE(editor->current_paths.empty());
    EXPECT_TRUE(dots_on_map().empty());
    // With no line left, this click must bring the message about missing tracks and end edit mode,
    // rather than open a menu.
    click({150, 300});
    EXPECT_EQ(dialogs->last().text, QStringLiteral("편집할 트랙이 없습니다. GPX 파일을 먼저 열어주세요."));
    EXPECT_FALSE(editor->is_track_edit_mode);
}

TEST_F(TrackActions, AnEditTakesRemovedLinesOffAndDrawsChangedAndAppendedOnes)
{
    add_line({{100, 300}, {200, 300}});
    add_line({{500, 500}, {600, 500}, {700, 500}, {800, 500}});
    editor->toggle_edit_mode();
    // Holds on to the drawn path, so that shown() can still be asked after the line has left
    // current_paths.
    const PathRef first = editor->current_paths[0].path;
    TrackEdit gone = delete_vertex(editor->current_paths, 0, 1);  // one vertex left: the line goes
    ASSERT_TRUE(gone.done);
    editor->apply_edit(gone);
    ASSERT_EQ(editor->current_paths.size(), 1u);
    EXPECT_FALSE(first->shown());
    EXPECT_TRUE(services.unsaved_changes);
    expect_drawn_in_step();

    // The four-vertex line has moved to index 0 by now. Its path is kept to check that a changed
    // line gets a new path and the old one leaves the map.
    const PathRef before = editor->current_paths[0].path;
    // The last argument is the index of the first vertex of the tail: 2 cuts between (600,500) and
    // (700,500).
    TrackEdit split = split_track_line(editor->current_paths, 0, 2);  // a changed line and an appended one
    ASSERT_TRUE(split.done);
    editor->apply_edit(split);
    ASSERT_EQ(editor->current_paths.size(), 2u);
    EXPECT_FALSE(before->shown());
    EXPECT_EQ(editor->current_paths[0].points, at_all({{500, 500}, {600, 500}}));
    EXPECT_EQ(editor->current_paths[1].points, at_all({{700, 500}, {800, 500}}));
    expect_drawn_in_step();
}

class Undo : public EditorTest {};

// One edit more than the history holds: 51 moves leave 50 snapshots, and the oldest state,
// states[0], can't be reached any more.
TEST_F(Undo, FiftyEditsComeBackAndNoMore)
{
    add_line({{100, 300}, {200, 300}, {300, 300}});
    editor->toggle_edit_mode();
    // Forty targets to a row, 20 pixels apart: i = 39 gives (880,500), i = 40 starts the next row
    // at (100,540). A target too close to the vertex would snap back to it, as in
    // move_onto_itself.
    auto spot = [](int i) { return QPoint(100 + 20 * (i % 40), 500 + 40 * (i / 40)); };
    std::vector<std::vector<LatLon>> states;
    for (int i = 0; i < 51; ++i) {
        // states[i] is the line before edit i, which is what the snapshot of that edit holds.
        states.push_back(editor->current_paths[0].points);
        // A finished edit clears the selection and the action, so both are set again on each
        // round.
        editor->track_edit_selected_path_idx = 0;
        editor->track_edit_selected_index = 0;
        editor->track_edit_action = TrackEditAction::Move;
        click(spot(i));
    }
    EXPECT_EQ(editor->history_stack.size(), 50u);
    for (int i = 50; i >= 1; --i) {
        // Reset each time, so that every single undo has to raise the flag itself.
        services.unsaved_changes = false;
        editor->undo();
        EXPECT_EQ(status_text(), QStringLiteral("직전 트랙 편집 작업이 취소(Undo) 되었습니다."));
        EXPECT_EQ(status_color(), QStringLiteral("blue"));
        EXPECT_TRUE(services.unsaved_changes);
        ASSERT_EQ(editor->current_paths.size(), 1u);
        EXPECT_EQ(editor->current_paths[0].points, states[size_t(i)]) << i;
    }
    editor->undo();
    EXPECT_EQ(status_text(), QStringLiteral("취소할 과거 작업이 없습니다."));
    EXPECT_EQ(status_color(), QStringLiteral("gray"));
    // The refused undo must leave the line at the oldest state still held, the one after the first
    // edit.
    EXPECT_EQ(editor->current_paths[0].points, states[1]);
    expect_drawn_in_step();
}

TEST_F(Undo, OutsideTheModeTouchesNothing)
{
    add_line({{100, 300}, {200, 300}});
    editor->toggle_edit_mode();
    editor->track_edit_selected_path_idx = 0;
    editor->track_edit_selected_index = 0;
    editor->track_edit_action = TrackEditAction::Move;
    click({150, 500});
    editor->toggle_edit_mode();
    const auto now = editor->current_paths[0].points;
    editor->undo();
    EXPECT_EQ(status_text(), QStringLiteral("트랙편집 모드에서만 Ctrl-Z(되돌리기)가 가능합니다."));
    EXPECT_EQ(status_color(), QStringLiteral("gray"));
    // Leaving the mode keeps the history, and the refused undo must not use up its one entry.
    EXPECT_EQ(editor->history_stack.size(), 1u);
    EXPECT_EQ(editor->current_paths[0].points, now);
}

TEST_F(Undo, RestoresAMergedAwayLineInOrderAndDropsOneVertexLines)
{
    add_line({{100, 300}, {200, 300}, {300, 300}}, 100);
    add_line({{900, 100}}, 50);  // a one-vertex line as GPX import may leave
    add_line({{500, 500}, {600, 500}}, 200);
    editor->toggle_edit_mode();
    // Copies of both lines, elevations included, since the merge is about to rebuild the first and
    // remove the third.
    const auto first = editor->current_paths[0];
    const auto third = editor->current_paths[2];
    pick({300, 300}, 5);
    click({500, 500});
    // The joined line and the one-vertex line: merging leaves the latter alone, and only restoring
    // a snapshot drops it.
    ASSERT_EQ(editor->current_paths.size(), 2u);
    ASSERT_EQ(editor->history_stack.size(), 1u);
    // Cuts the joined line between (200,300) and (300,300), which gives three lines with the
    // one-vertex line still among them.
    pick({260, 302}, 1, true);  // segment menu: split
    EXPECT_EQ(editor->current_paths.size(), 3u);
    EXPECT_EQ(editor->history_stack.size(), 2u);

    editor->undo();
    EXPECT_EQ(editor->current_paths.size(), 1u);  // the split-off line and the one-vertex line are gone
    // A selection and an action left pending on purpose: undo must clear them, as the index may
    // not fit the restored lines.
    editor->track_edit_selected_index = 1;
    editor->track_edit_action = TrackEditAction::Add;
    editor->undo();
    EXPECT_EQ(editor->track_edit_action, TrackEditAction::None);
    EXPECT_FALSE(editor->track_edit_selected_index);
    // The snapshot held three lines. Without the one-vertex line, the former third must follow the
    // first directly, at index 1.
    ASSERT_EQ(editor->current_paths.size(), 2u);
    EXPECT_EQ(editor->current_paths[0].points, first.points);
    EXPECT_EQ(editor->current_paths[0].elevations, first.elevations);
    EXPECT_EQ(editor->current_paths[1].points, third.points);
    EXPECT_EQ(editor->current_paths[1].elevations, third.elevations);
    expect_drawn_in_step();
    EXPECT_TRUE(editor->history_stack.empty());
}

// Checks that the dots match the lines after a change to all vertices, after its undo and after a
// change to just one.
TEST_F(Undo, DotsFollowChangesOfEverySize)
{
    std::vector<QPoint> long_line;
    // Vertices 2 pixels apart are too dense to pick reliably by mouse, so the steps below set the
    // selected index directly.
    for (int i = 0; i < 300; ++i)
        long_line.push_back({100 + i * 2, 200 + (i % 3)});
    add_line(long_line);
    add_line({{500, 600}, {600, 600}});
    editor->toggle_edit_mode();
    expect_drawn_in_step();
    // A join from the first vertex turns the whole line round.
    editor->track_edit_selected_path_idx = 0;
    editor->track_edit_selected_index = 0;
    editor->track_edit_action = TrackEditAction::Merge;
    click({500, 600});
    ASSERT_EQ(editor->current_paths.size(), 1u);
    expect_drawn_in_step();
    editor->undo();
    expect_drawn_in_step();
    editor->track_edit_selected_path_idx = 0;
    // Vertex 150 lies at (400,200), in the middle of the line, so one dot has to move while its
    // neighbours stay.
    editor->track_edit_selected_index = 150;
    editor->track_edit_action = TrackEditAction::Move;
    click({400, 400});
    expect_drawn_in_step();
    // Dots taken off by someone else are put back.
    view()->delete_all_markers();
    editor->draw_edit_points();
    expect_drawn_in_step();
    editor->toggle_edit_mode();
    EXPECT_TRUE(dots_on_map().empty());
    EXPECT_TRUE(view()->markers().empty());
}

}  // namespace

// What "모두 지우고 초기화" asks of the editor: out of edit mode without a status text, and
// no line, dot, pick, history or surface handler left.
TEST_F(TrackActions, ClearLeavesNothingAndSaysNothing)
{
    add_line({{100, 300}, {200, 300}, {300, 300}});
    editor->toggle_edit_mode();
    pick({200, 300}, 0);  // a Move pending, with its marker
    // Carries out the move. The undo that follows shifts it to the redo side, so clear() has both
    // an undone edit and a newly armed Move to wipe.
    click({250, 350});
    editor->undo();
    pick({200, 300}, 0);
    services.status(QStringLiteral("x"), QStringLiteral("gray"));
    // Guards the test itself: with both stacks empty already, the checks after clear() would prove
    // nothing.
    ASSERT_FALSE(editor->history_stack.empty() && editor->redo_stack.empty());

    editor->clear();
    EXPECT_FALSE(editor->is_track_edit_mode);
    EXPECT_EQ(status_text(), QStringLiteral("x"));
    EXPECT_TRUE(editor->current_paths.empty());
    EXPECT_TRUE(view()->paths().empty());
    EXPECT_TRUE(view()->markers().empty());
    EXPECT_TRUE(dots_on_map().empty());
    EXPECT_TRUE(editor->history_stack.empty());
    EXPECT_TRUE(editor->redo_stack.empty());
    EXPECT_EQ(editor->track_edit_action, TrackEditAction::None);
    // True if even one of the three handlers is still bound, so this single check covers them all.
    EXPECT_FALSE(editor->motion_bind_id || editor->click_bind_id || editor->double_click_bind_id);

    // The map's clicks no longer reach the editor.
    const size_t menus = popups();
    click({200, 300});
    EXPECT_EQ(popups(), menus);
    // In edit mode, a click without lines brings the message about missing tracks; here the last
    // dialog may only be a menu from the earlier picks.
    EXPECT_TRUE(dialogs->shown.empty() || dialogs->last().kind == QLatin1String("popup_menu"));
}
