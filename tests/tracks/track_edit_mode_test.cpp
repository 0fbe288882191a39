/*
 * Drives the track editor with mouse events and direct calls on a shown main window, and checks
 * what the user would see: status text, cursor, markers, drawn paths and dialogs. Lines are laid
 * out in view pixels, then edit mode is switched on, then clicks pick a vertex or a segment. A
 * menu opens while its click is being handled, so the scripted answer has to be queued before the
 * click. Tables cover the choice between vertex and segment, the vertex menu entries and the mouse
 * preview.
 */
#include <QApplication>

#include "track_editor_support.h"

namespace {

using Kind = MapView::SurfaceEvent;

class TrackEditMode : public EditorTest {};

TEST_F(TrackEditMode, EnteringAndLeavingKeepTheViewsOwnHandlers)
{
    add_line({{100, 100}, {200, 100}, {300, 150}});
    // The test's own click handler stands for one the view had before the mode. Counting 2 click
    // handlers while the mode is on and 1 afterwards shows that leaving removes the editor's
    // handler and not this one.
    const int own_click = view()->add_surface_handler(Kind::Click, [](QPoint) { return false; });
    // One history entry is put in by hand so that the size check at the end notices a toggle that
    // pushes or clears undo history.
    editor->history_stack.push_back({});

    editor->toggle_edit_mode();
    EXPECT_TRUE(editor->is_track_edit_mode);
    EXPECT_EQ(status_text(),
              QStringLiteral("트랙편집 모드 시작\n지점(마커)을 눌러 편집하거나, 선(경로)을 눌러 새 점을 추가하세요."));
    EXPECT_EQ(status_color(), QStringLiteral("orange"));
    EXPECT_EQ(view()->surface_cursor(), QStringLiteral("crosshair"));
    // Two is the test's handler plus the editor's. The mode adds one for Motion and one for
    // DoubleClick, but none for Press.
    EXPECT_EQ(view()->surface_handler_count(Kind::Click), 2);
    EXPECT_EQ(view()->surface_handler_count(Kind::Press), 0);
    EXPECT_EQ(view()->surface_handler_count(Kind::Motion), 1);
    EXPECT_EQ(view()->surface_handler_count(Kind::DoubleClick), 1);
    expect_drawn_in_step();
    ASSERT_TRUE(editor->track_edit_icon);
    const QImage& dot = *editor->track_edit_icon;
    EXPECT_EQ(dot.size(), QSize(10, 10));
    EXPECT_EQ(dot.pixelColor(5, 5), QColor("#3498DB"));
    EXPECT_EQ(dot.pixelColor(0, 0).alpha(), 0);
    for (const MarkerRef& m : editor->track_edit_point_markers) {
        EXPECT_TRUE(m->text().isEmpty());
        // QImage copies share their cache key until one is changed, so equal keys mean the markers
        // use one image. dots_on_map relies on the same key to tell dots from other markers.
        EXPECT_EQ(m->icon().cacheKey(), dot.cacheKey());
    }

    editor->toggle_edit_mode();
    EXPECT_FALSE(editor->is_track_edit_mode);
    EXPECT_EQ(status_text(), QStringLiteral("트랙편집 모드 종료됨"));
    EXPECT_EQ(status_color(), QStringLiteral("gray"));
    EXPECT_EQ(view()->surface_cursor(), QStringLiteral("arrow"));
    EXPECT_EQ(view()->surface_handler_count(Kind::Click), 1);
    EXPECT_EQ(view()->surface_handler_count(Kind::Motion), 0);
    EXPECT_EQ(view()->surface_handler_count(Kind::DoubleClick), 0);
    EXPECT_TRUE(dots_on_map().empty());
    EXPECT_TRUE(editor->track_edit_point_markers.empty());
    EXPECT_EQ(editor->history_stack.size(), 1u);
    view()->remove_surface_handler(Kind::Click, own_click);
}

TEST_F(TrackEditMode, ClickWithNoTrackLinesTellsAndLeavesTheMode)
{
    // No line has been added, so the click has nothing to edit. The editor must say so and leave
    // the mode by itself, handlers included.
    editor->toggle_edit_mode();
    QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(300, 300));
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("information"));
    EXPECT_EQ(dialogs->last().title, QStringLiteral("안내"));
    EXPECT_EQ(dialogs->last().text, QStringLiteral("편집할 트랙이 없습니다. GPX 파일을 먼저 열어주세요."));
    EXPECT_EQ(dialogs->last().owner, window.get());
    EXPECT_FALSE(editor->is_track_edit_mode);
    EXPECT_EQ(status_text(), QStringLiteral("트랙편집 모드 종료됨"));
    EXPECT_EQ(view()->surface_handler_count(Kind::Click), 0);
}

TEST_F(TrackEditMode, VertexPickShowsItsMarkerAndMenu)
{
    add_line({{100, 300}, {400, 300}});
    editor->toggle_edit_mode();
    dialogs->answer_menu(-1);
    // The click is 4 px from the first vertex and right on the line. Within 6 px of a vertex the
    // segment cannot win, so index 0 is picked.
    click({104, 300});
    EXPECT_EQ(editor->track_edit_selected_path_idx, 0);
    EXPECT_EQ(editor->track_edit_selected_index, 0);
    ASSERT_TRUE(editor->track_edit_marker);
    EXPECT_EQ(editor->track_edit_marker->text(), QStringLiteral("선택"));
    EXPECT_EQ(editor->track_edit_marker->text_color(), QStringLiteral("red"));
    EXPECT_EQ(editor->track_edit_marker->position(), editor->current_paths[0].points[0]);
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("popup_menu"));
    EXPECT_EQ(dialogs->last().owner, window.get());
    // Entries are joined by a bar, and the empty one before 취소 is a separator. Menu answers count
    // without separators, so 취소 is entry 6 here.
    EXPECT_EQ(dialogs->last().text, QStringLiteral("이동|추가 (이 점 다음에)|트랙 앞쪽 끝에 연장 (맨 앞에)|"
                                                   "트랙 끝에 연장 (맨 뒤에)|삭제|합치기||취소"));
    // Closed without a choice: the pick stays, nothing is pending.
    EXPECT_EQ(editor->track_edit_selected_index, 0);
    EXPECT_TRUE(editor->track_edit_marker->shown());
    EXPECT_EQ(editor->track_edit_action, TrackEditAction::None);
    EXPECT_EQ(status_text(), QStringLiteral("트랙편집 모드 시작\n지점(마커)을 눌러 편집하거나, 선(경로)을 눌러 새 점을 추가하세요."));
}

struct PickCase {
    const char* name;
    std::vector<std::vector<QPoint>> lines;
    QPoint click;
    const char* picked;  // "vertex L:I", "segment L:J" or "none"
};

class PickRule : public EditorTest, public testing::WithParamInterface<PickCase> {};

// A vertex within the tolerance (15 px) wins, except that a click within 5 px of a segment
// longer than 15 px, more than 6 px from every vertex, picks the segment.
TEST_P(PickRule, VertexOrSegment)
{
    const PickCase& c = GetParam();
    for (const auto& line : c.lines)
        add_line(line);
    editor->toggle_edit_mode();
    const std::string want = c.picked;
    if (want != "none")
        dialogs->answer_menu(-1);
    // For example, {307, 114} beside the line from {300, 100} to {300, 130} is 7 px from the
    // segment, over its 5 px limit. The first vertex is 7 px away east-west and 14 px north-south,
    // which at latitude 37.5 counts as about 11, so it is about 13 away, within the tolerance of
    // 15, and wins.
    click(c.click);
    std::string got = "none";
    // A vertex pick sets the selected index and shows a marker, while a segment pick shows a
    // marker and leaves the index empty. The index must therefore be tested first.
    if (editor->track_edit_selected_index)
        got = "vertex " + std::to_string(*editor->track_edit_selected_path_idx) + ":" +
              std::to_string(*editor->track_edit_selected_index);
    else if (editor->track_edit_marker) {
        const QStringList entries = dialogs->last().text.split('|');
        EXPECT_EQ(entries.front(), QStringLiteral("이 위치에 새 점 추가"));
        const QPointF foot = view()->latlon_to_pixel(editor->track_edit_marker->position());
        // The segment is told by the foot's place: which line, which pair of vertices.
        for (size_t l = 0; l < c.lines.size(); ++l)
            for (size_t j = 1; j < c.lines[l].size(); ++j) {
                const QLineF seg(c.lines[l][j - 1], c.lines[l][j]);
                const QPointF d = seg.p2() - seg.p1();
                // t is the foot's place along the segment, 0 at its start and 1 at its end. For
                // {300, 100} to {300, 130} and a foot at {300, 115} it is 15 * 30 / 900 = 0.5, and
                // f falls on the foot itself.
                const double t = QPointF::dotProduct(foot - seg.p1(), d) / QPointF::dotProduct(d, d);
                const QPointF f = seg.p1() + t * d;
                if (t >= 0 && t <= 1 && QLineF(f, foot).length() < 0.5)
                    got = "segment " + std::to_string(l) + ":" + std::to_string(j);
            }
    }
    EXPECT_EQ(got, want);
}

// The lines run north-south and the clicks lie east or west of them: the tolerance is
// measured east-west, while north-south pixels count less in degrees (cos of the latitude).
INSTANTIATE_TEST_SUITE_P(
    Table, PickRule,
    testing::Values(
        PickCase{"on_a_vertex", {{{300, 100}, {300, 130}, {300, 160}}}, {301, 130}, "vertex 0:1"},
        PickCase{"mid_segment_of_30_px", {{{300, 100}, {300, 130}, {300, 160}}}, {302, 115}, "segment 0:1"},
        PickCase{"mid_segment_4_px_off", {{{300, 100}, {300, 130}}}, {296, 115}, "segment 0:1"},
        PickCase{"mid_segment_7_px_off", {{{300, 100}, {300, 130}}}, {307, 114}, "vertex 0:0"},
        PickCase{"segment_shorter_than_the_tolerance", {{{300, 100}, {300, 118}}}, {301, 108}, "vertex 0:0"},
        PickCase{"nearer_segment_of_another_line", {{{300, 100}, {300, 400}}, {{200, 112}, {400, 112}}}, {302, 110},
                 "segment 1:1"},
        PickCase{"vertex_core_beats_another_lines_segment", {{{300, 100}, {300, 400}}, {{303, 0}, {303, 400}}},
                 {302, 102}, "vertex 0:0"},
        PickCase{"segment_within_tolerance_far_from_vertices", {{{300, 100}, {300, 400}}}, {312, 250}, "segment 0:1"},
        PickCase{"beyond_the_tolerance", {{{300, 100}, {300, 400}}}, {317, 250}, "none"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackEditMode, ToleranceIsFifteenPixelsAtEveryZoom)
{
    // The line runs north from the vertex, so a click east of it is as far from the line as
    // from the vertex.
    add_line({{500, 400}, {500, 100}});
    editor->toggle_edit_mode();
    const LatLon vertex = editor->current_paths[0].points[0];
    struct Case {
        double zoom;
        int dx;
        bool picked;
    };
    // 13 and 17 px bracket the limit of 15 with 2 px to spare for rounding the click to whole
    // pixels. The zoom changes between cases, so a tolerance fixed in degrees would fail some of
    // them.
    for (const Case c : {Case{16, 13, true}, Case{16, 17, false}, Case{18, 13, true}, Case{18, 17, false},
                         Case{12, 13, true}, Case{12, 17, false}}) {
        view()->set_zoom(c.zoom);
        view()->set_position(vertex.lat, vertex.lon);
        const QPointF v = view()->latlon_to_pixel(vertex);
        if (c.picked)
            dialogs->answer_menu(-1);
        click(QPoint(int(std::lround(v.x())) + c.dx, int(std::lround(v.y()))));
        EXPECT_EQ(editor->track_edit_selected_index.has_value(), c.picked) << c.zoom << " " << c.dx;
        // Clears the pick so that the next case, which may expect none, does not see the old
        // index.
        editor->cancel_action();
    }
    // A point 10 px away at zoom 16 is 20 px away at zoom 17.
    view()->set_zoom(16);
    view()->set_position(vertex.lat, vertex.lon);
    const QPointF v16 = view()->latlon_to_pixel(vertex);
    const LatLon ten_px = at(v16.x() + 10, v16.y());
    dialogs->answer_menu(-1);
    click(QPoint(int(v16.x()) + 10, int(v16.y())));
    EXPECT_TRUE(editor->track_edit_selected_index);
    editor->cancel_action();
    view()->set_zoom(17);
    const QPointF p17 = view()->latlon_to_pixel(ten_px);
    click(p17.toPoint());
    EXPECT_FALSE(editor->track_edit_selected_index);
    // Three hits in the loop and one at zoom 16 opened menus; the misses and the click at zoom 17
    // opened none.
    EXPECT_EQ(popups(), 4u);
}

TEST_F(TrackEditMode, SegmentPickPlacesTheFootMarkerAndOffersItsMenu)
{
    add_line({{100, 300}, {300, 300}, {300, 500}});
    editor->toggle_edit_mode();
    // This status must survive: opening the segment menu and cancelling it may not write over it.
    services.status(QStringLiteral("x"), QStringLiteral("gray"));
    // The foot marker is gone once the menu is cancelled, so it is checked from a callback queued
    // ahead of the answer. The click at {200, 306} has its foot straight above, at {200, 300}.
    dialogs->answer_with([&] {
        ASSERT_TRUE(editor->track_edit_marker);
        EXPECT_EQ(editor->track_edit_marker->text(), QStringLiteral("새 점(가상)"));
        EXPECT_EQ(editor->track_edit_marker->text_color(), QStringLiteral("purple"));
        const QPointF foot = view()->latlon_to_pixel(editor->track_edit_marker->position());
        EXPECT_NEAR(foot.x(), 200, 0.5);
        EXPECT_NEAR(foot.y(), 300, 0.5);
        EXPECT_FALSE(editor->track_edit_selected_index);
    });
    dialogs->answer_menu(3);  // 취소
    click({200, 306});
    EXPECT_EQ(dialogs->last().text,
              QStringLiteral("이 위치에 새 점 추가||트랙 분리 (이 선분 끊기)|선택된 전체 트랙라인 삭제||취소"));
    EXPECT_FALSE(editor->track_edit_marker);
    EXPECT_EQ(status_text(), QStringLiteral("x"));
    EXPECT_EQ(editor->current_paths.size(), 1u);
    EXPECT_TRUE(editor->history_stack.empty());
}

TEST_F(TrackEditMode, ClickFarFromEverythingOnlyCancelsThePick)
{
    add_line({{100, 300}, {300, 300}});
    editor->toggle_edit_mode();
    pick({100, 300}, -1);
    click({600, 600});
    EXPECT_FALSE(editor->track_edit_selected_index);
    EXPECT_FALSE(editor->track_edit_marker);
    EXPECT_EQ(popups(), 1u);
}

struct EntryCase {
    int entry;
    int picked_index;
    TrackEditAction action;
    // The index the action will work from, which can differ from the clicked vertex: -1 puts the
    // new point before the first one, and extending the end from vertex 1 selects 3, the last of
    // four.
    int selected;
    const char* status;
    const char* color;
};

class VertexMenuEntries : public EditorTest, public testing::WithParamInterface<EntryCase> {};

TEST_P(VertexMenuEntries, SetThePendingActionAndKeepTheMarker)
{
    const EntryCase& c = GetParam();
    add_line({{100, 300}, {200, 300}, {300, 300}, {400, 300}});
    editor->toggle_edit_mode();
    pick({100 + 100 * c.picked_index, 300}, c.entry);
    EXPECT_EQ(editor->track_edit_action, c.action);
    EXPECT_EQ(status_text(), QString::fromUtf8(c.status));
    EXPECT_EQ(status_color(), QString::fromUtf8(c.color));
    if (c.action == TrackEditAction::None) {
        EXPECT_FALSE(editor->track_edit_selected_index);
        EXPECT_FALSE(editor->track_edit_marker);
        return;
    }
    EXPECT_EQ(editor->track_edit_selected_index, c.selected);
    ASSERT_TRUE(editor->track_edit_marker);
    EXPECT_TRUE(editor->track_edit_marker->shown());
    // The marker stays on the clicked vertex even when an extension moved the selected index to an
    // end.
    EXPECT_EQ(editor->track_edit_marker->position(), editor->current_paths[0].points[size_t(c.picked_index)]);
    // Choosing one of these entries changes no points yet, so no undo snapshot may be taken.
    EXPECT_TRUE(editor->history_stack.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, VertexMenuEntries,
    testing::Values(
        EntryCase{0, 1, TrackEditAction::Move, 1, "[이동] 이동할 새로운 위치를 지도에서 클릭하세요.", "blue"},
        EntryCase{1, 2, TrackEditAction::Add, 2, "[추가] 선택한 점 다음에 생성할 새로운 점 위치를 빈 공간에 클릭하세요.", "blue"},
        EntryCase{2, 2, TrackEditAction::Add, -1, "[앞에서 연장] 트랙의 맨 앞(1번)에 이어붙일 새로운 점 위치를 클릭하세요.", "blue"},
        EntryCase{3, 1, TrackEditAction::Add, 3, "[끝에서 연장] 트랙의 맨 끝에 이어붙일 새로운 점 위치를 클릭하세요.", "blue"},
        EntryCase{5, 0, TrackEditAction::Merge, 0, "[합치기] 연결할 다른 트랙의 지점을 클릭하세요.", "blue"},
        EntryCase{6, 1, TrackEditAction::None, 0, "트랙편집 대기 중... (선 클릭 시 점 추가 가능)", "orange"}));

// One row of the preview table. The counts fit a moved vertex drawn with its neighbours: an end
// vertex has one, giving 2 points with the mouse, and a middle vertex has two, giving 3. A merge
// draws 2 points.
struct PreviewCase {
    int entry;
    int picked_index;
    int points;  // 0: no preview
    const char* color;
    int width;
};

class Preview : public EditorTest, public testing::WithParamInterface<PreviewCase> {};

TEST_P(Preview, FollowsTheMouseForMoveAndMergeOnly)
{
    const PreviewCase& c = GetParam();
    add_line({{100, 300}, {200, 300}, {300, 300}});
    add_line({{600, 600}, {700, 600}});
    editor->toggle_edit_mode();
    pick({100 + 100 * c.picked_index, 300}, c.entry);
    editor->on_motion(450, 450);
    if (c.points == 0) {
        EXPECT_FALSE(editor->track_edit_preview_line);
        EXPECT_EQ(view()->paths().size(), 2u);
        return;
    }
    ASSERT_TRUE(editor->track_edit_preview_line);
    EXPECT_EQ(int(editor->track_edit_preview_line->points.size()), c.points);
    EXPECT_EQ(editor->track_edit_preview_line->color_name, QString::fromUtf8(c.color));
    EXPECT_EQ(editor->track_edit_preview_line->width, c.width);
    // The mouse point may stand in the middle of the list, as when a middle vertex moves, so it is
    // looked for at any place.
    EXPECT_TRUE(std::count(editor->track_edit_preview_line->points.begin(), editor->track_edit_preview_line->points.end(),
                           at(450, 450)));

    // Near a vertex the end point snaps onto it, the other line's or its own.
    editor->on_motion(607, 603);
    EXPECT_TRUE(std::count(editor->track_edit_preview_line->points.begin(), editor->track_edit_preview_line->points.end(),
                           editor->current_paths[1].points[0]));
    EXPECT_EQ(view()->paths().size(), 3u);  // the preview replaced, not added

    editor->cancel_action();
    EXPECT_FALSE(editor->track_edit_preview_line);
    EXPECT_EQ(view()->paths().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, Preview,
                         testing::Values(PreviewCase{0, 0, 2, "orange", 2},   // Move of a first vertex
                                         PreviewCase{0, 1, 3, "orange", 2},   // Move of a middle vertex
                                         PreviewCase{0, 2, 2, "orange", 2},   // Move of a last vertex
                                         PreviewCase{5, 1, 2, "purple", 3},   // Merge
                                         PreviewCase{1, 1, 0, "", 0},         // Add
                                         PreviewCase{2, 1, 0, "", 0},         // front extension
                                         PreviewCase{3, 1, 0, "", 0}));       // end extension

class DoubleClick : public EditorTest {};

TEST_F(DoubleClick, OffersTheLaterOfEquallyNearLinesAndIsConsumed)
{
    // Two north-south lines exactly as far west and east of the click.
    const LatLon click = at(250, 300);
    // A power of two, so adding it to or taking it from a longitude near 127 loses no bits. Both
    // lines are then at exactly the same distance and the tie rule decides.
    const double d = std::ldexp(1.0, -16);
    for (double lon : {click.lon - d, click.lon + d}) {
        // Built by hand because add_line takes whole pixels, which could not place the line
        // exactly. Its path must then be set here too, red and 4 wide as expect_drawn_in_step
        // requires.
        TrackLine t{{{click.lat - 0.01, lon}, {click.lat + 0.01, lon}}, {0, 0}};
        t.path = view()->set_path(t.points, QStringLiteral("red"), 4);
        editor->current_paths.push_back(std::move(t));
    }
    add_line({{100, 700}, {400, 700}});
    editor->toggle_edit_mode();
    const auto kept = editor->current_paths[0].points;
    const auto last = editor->current_paths[2].points;
    const auto old_path = editor->current_paths[1].path;

    dialogs->answer_yes_no(true);
    EXPECT_TRUE(editor->on_double_click(250, 300));
    EXPECT_EQ(dialogs->last().title, QStringLiteral("전체 트랙 삭제 확인"));
    EXPECT_EQ(dialogs->last().text, QStringLiteral("선택된 전체 트랙라인을 삭제하시겠습니까?"));
    ASSERT_EQ(editor->current_paths.size(), 2u);
    EXPECT_EQ(editor->current_paths[0].points, kept);
    EXPECT_EQ(editor->current_paths[1].points, last);
    EXPECT_FALSE(old_path->shown());
    EXPECT_EQ(editor->history_stack.size(), 1u);
    EXPECT_TRUE(services.unsaved_changes);
    EXPECT_EQ(status_text(), QStringLiteral("전체 트랙라인이 삭제되었습니다."));
    EXPECT_EQ(status_color(), QStringLiteral("red"));
    expect_drawn_in_step();
}

TEST_F(DoubleClick, FarAwayOrAnsweredNoChangesNothing)
{
    add_line({{100, 300}, {400, 300}});
    editor->toggle_edit_mode();
    pick({100, 300}, 0);  // a Move is pending
    // 300 px below the line nothing is found, yet the event is consumed. The one dialog so far is
    // the menu from the pick above.
    EXPECT_TRUE(editor->on_double_click(250, 600));
    EXPECT_EQ(dialogs->shown.size(), 1u);

    dialogs->answer_yes_no(false);
    EXPECT_TRUE(editor->on_double_click(250, 305));
    EXPECT_EQ(editor->current_paths.size(), 1u);
    EXPECT_TRUE(editor->history_stack.empty());
    EXPECT_FALSE(services.unsaved_changes);
    EXPECT_EQ(editor->track_edit_action, TrackEditAction::Move);  // left as it was

    editor->toggle_edit_mode();
    EXPECT_FALSE(editor->on_double_click(250, 300));
}

TEST_F(DoubleClick, AwayFromEveryLineIsConsumedWithoutAMenu)
{
    add_line({{100, 300}, {400, 300}});
    editor->toggle_edit_mode();
    const double zoom = view()->zoom();
    // Sent as a real event through the view, unlike the direct calls above, so the zoom check sees
    // whether the view acted on it too.
    QTest::mouseDClick(view(), Qt::LeftButton, {}, QPoint(800, 100));
    EXPECT_EQ(view()->zoom(), zoom);
    EXPECT_EQ(popups(), 0u);
}

}  // namespace
