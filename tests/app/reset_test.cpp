/*
 * Checks what a reset clears, what it keeps and when it refuses to run. fill() puts the program
 * into a state far from the start one, then answer_reset() queues the answer to the question and
 * calls reset_all(). The tests compare the program's lists and modes, the map view and the status
 * line with the start state, or with the filled state when the reset must not happen. Route mode,
 * the area handles and a running map server survive a reset.
 */
#include <QCoreApplication>
#include <QFrame>
#include <QProcess>
#include <QSplitter>

#include <gtest/gtest.h>

#include "app/map_app.h"
#include "map/map_view.h"
#include "support/app_fixture.h"

namespace {

const QString question = QStringLiteral(
    "모든 경로와 지점, 지도 오버레이를 지우고 처음 상태로 되돌리시겠습니까?\n저장되지 않은 작업은 복구할 수 없습니다.");
const QString osm = QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png");

class ResetTest : public AppTest {
protected:
    // Everything a user can place, open or draw, with every mode on.
    void fill()
    {
        dialogs->answer_string(QStringLiteral("지점 1"));
        app->add_waypoint_event({37.55, 126.97});
        // The second waypoint goes straight onto the map and into the list, so no name prompt has
        // to be answered.
        app->waypoints.push_back(app->map_widget->set_marker(37.56, 126.98, QStringLiteral("지점 2")));
        app->toggle_routing_mode();
        app->add_route_point_event({37.5, 126.9});
        app->add_route_point_event({37.6, 127.0});
        TrackLine line;
        // Three points that are not on one line, so the track encloses an area to measure, with
        // one elevation for each point.
        line.points = {{37.5, 127.0}, {37.51, 127.01}, {37.52, 127.0}};
        line.elevations = {10, 20, 30};
        line.path = app->map_widget->set_path(line.points, QStringLiteral("red"), 4);
        app->current_paths.push_back(line);
        // Saved once, with the track already in the list. The test that answers no relies on
        // finding exactly one history entry.
        app->save_state_to_history();
        app->calculate_track_area();
        app->plot_elevation({0, 100, 200}, {10, 20, 30});
        // Toggled only if the profile is hidden, because a toggle on a visible one would close it.
        if (!app->graph_visible)
            app->toggle_graph();
        app->toggle_track_edit_mode();
        app->map_widget->layer().set_mbtiles_overlay_path(QStringLiteral("/tmp/overlay.mbtiles"));
        app->map_widget->layer().set_mbtiles_opacity(0.4);
        // The address and the limit of 22 differ from the start values, as do the position and
        // zoom below, so a reset that forgot one of them would be noticed.
        app->map_widget->set_tile_server(QStringLiteral("http://127.0.0.1:8486/task/{z}/{x}/{y}.png"), 22);
        app->current_map_file = QStringLiteral("/maps/seoul.map");
        app->current_theme = QStringLiteral("/maps/dark.xml");
        app->map_widget->set_position(35.0, 129.0);
        app->map_widget->set_zoom(7);
        app->unsaved_changes = true;
        // Drops the dialogs shown while filling, so the tests count only what the reset itself
        // asks.
        dialogs->shown.clear();
    }
    void answer_reset(bool yes)
    {
        // The answer has to be waiting before the call, as reset_all() asks while it runs.
        dialogs->answer_yes_no(yes);
        app->reset_all();
    }
};

}  // namespace

TEST_F(ResetTest, ClearsEverythingBackToStart)
{
    fill();
    // Counted before the reset to show later that the pane is hidden while its contents are not
    // deleted.
    const auto chart_children = app->graph_frame->children().size();
    answer_reset(true);

    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, QStringLiteral("yes_no"));
    EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("초기화 확인"));
    EXPECT_EQ(dialogs->shown[0].text, question);
    EXPECT_EQ(dialogs->shown[0].owner, window.get());

    MapView* view = app->map_widget;
    EXPECT_TRUE(view->markers().empty());
    EXPECT_TRUE(view->paths().empty());
    EXPECT_TRUE(view->polygons().empty());
    EXPECT_TRUE(app->waypoints.empty());
    EXPECT_TRUE(app->route_points.empty());
    EXPECT_TRUE(app->route_markers.empty());
    EXPECT_TRUE(app->current_paths.empty());
    EXPECT_TRUE(app->history_stack.empty());
    EXPECT_TRUE(view->layer().mbtiles_overlay_path().isEmpty());
    // Removing the overlay is not enough: the opacity of 0.4 set by fill() must also return to 1,
    // or the next overlay would start out faint.
    EXPECT_EQ(view->layer().mbtiles_opacity(), 1.0);
    EXPECT_FALSE(app->graph_visible);
    EXPECT_FALSE(app->graph_frame->isVisible());
    EXPECT_EQ(app->graph_frame->children().size(), chart_children);  // the chart is kept
    EXPECT_FALSE(app->current_map_file);
    EXPECT_FALSE(app->current_theme);
    EXPECT_FALSE(app->unsaved_changes);
    EXPECT_EQ(view->tile_template(), osm);
    EXPECT_EQ(view->max_zoom(), 19);
    EXPECT_NEAR(view->center().lat, 37.5665, 1e-9);
    EXPECT_NEAR(view->center().lon, 126.978, 1e-9);
    EXPECT_EQ(view->zoom(), 12);
    EXPECT_EQ(app->status_text(), QStringLiteral("모든 지도 데이터 및 화면 구성이 초기화되었습니다."));
    EXPECT_EQ(app->status_color(), QStringLiteral("green"));

    // Track-edit mode is off: normal cursor, no handlers, dots, selection or pending action.
    EXPECT_FALSE(app->is_track_edit_mode);
    EXPECT_EQ(view->surface_cursor(), QStringLiteral("arrow"));
    // A handler left on the surface would go on reacting to the mouse with the mode switched off,
    // so the count must be zero for the four kinds of event.
    for (auto kind : {MapView::SurfaceEvent::Motion, MapView::SurfaceEvent::Press, MapView::SurfaceEvent::DoubleClick,
                      MapView::SurfaceEvent::Click})
        EXPECT_EQ(view->surface_handler_count(kind), 0);
    EXPECT_FALSE(app->_track_edit_motion_bind_id);
    EXPECT_FALSE(app->_track_edit_click_bind_id);
    EXPECT_FALSE(app->_track_edit_double_click_bind_id);
    EXPECT_TRUE(app->track_edit_point_markers.empty());
    EXPECT_EQ(app->track_edit_action, TrackEditAction::None);
    EXPECT_FALSE(app->track_edit_selected_index);

    // What reset keeps: route mode, the area handles (naming removed objects).
    EXPECT_TRUE(app->is_routing_mode);
    // The handle is still set but its polygon is off the map, so code using it has to ask shown()
    // and not just test for null.
    ASSERT_NE(app->area_polygon, nullptr);
    EXPECT_FALSE(app->area_polygon->shown());
}

TEST_F(ResetTest, AfterResetNothingComesBackAndModesWorkAgain)
{
    fill();
    answer_reset(true);

    // Ctrl+Z in edit mode finds no history from before.
    app->toggle_track_edit_mode();
    // A history entry that outlived the reset would bring the old track back here; instead the
    // command reports that there is nothing to undo.
    app->undo_action(nullptr);
    EXPECT_EQ(app->status_text(), QStringLiteral("취소할 과거 작업이 없습니다."));
    EXPECT_EQ(app->status_color(), QStringLiteral("gray"));
    EXPECT_TRUE(app->current_paths.empty());
    app->toggle_track_edit_mode();

    // Route mode is still on: a route point is added at once; the menu entry then turns it off.
    dialogs->shown.clear();
    // With the mode off this would show a notice and add nothing, so the empty dialog list and the
    // single point prove that the mode is still on.
    app->add_route_point_event({37.5, 127.0});
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(app->route_points.size(), 1u);
    app->toggle_routing_mode();
    EXPECT_FALSE(app->is_routing_mode);

    // The profile pane comes back with its chart.
    app->toggle_graph();
    EXPECT_TRUE(app->graph_visible);
    // Index 1 is the second place in the splitter, where the pane must be after it is shown again.
    EXPECT_EQ(app->main_paned->indexOf(app->graph_frame), 1);

    // Measuring again after reset removes the old (already gone) objects harmlessly.
    TrackLine line;
    line.points = {{37.5, 127.0}, {37.51, 127.01}, {37.52, 127.0}};
    line.elevations = {0, 0, 0};
    line.path = app->map_widget->set_path(line.points, QStringLiteral("red"), 4);
    app->current_paths.push_back(line);
    app->calculate_track_area();
    // Exactly one polygon: the new area is drawn and the one from before the reset has not
    // returned.
    EXPECT_EQ(app->map_widget->polygons().size(), 1u);
}

TEST_F(ResetTest, AnsweringNoChangesNothing)
{
    fill();
    // A text and colour of the test's own, so a status written by the refused reset would be
    // noticed.
    app->set_status(QStringLiteral("그대로"), QStringLiteral("blue"));
    // Taken after filling, so the comparison covers the markers on the map whatever placed them.
    const size_t markers = app->map_widget->markers().size();
    answer_reset(false);
    EXPECT_EQ(app->status_text(), QStringLiteral("그대로"));
    EXPECT_EQ(app->map_widget->markers().size(), markers);
    EXPECT_EQ(app->waypoints.size(), 2u);
    EXPECT_EQ(app->current_paths.size(), 1u);
    EXPECT_TRUE(app->is_track_edit_mode);
    EXPECT_TRUE(app->graph_visible);
    EXPECT_TRUE(app->unsaved_changes);
    EXPECT_EQ(app->map_widget->layer().mbtiles_overlay_path(), QStringLiteral("/tmp/overlay.mbtiles"));
    EXPECT_EQ(app->history_stack.size(), 1u);
}

TEST_F(ResetTest, RefusedSilentlyWhileExportWindowIsOpen)
{
    fill();
    app->set_status(QStringLiteral("내보내는 중"), QStringLiteral("orange"));
    // An open window held in progress_window is what blocks the reset. It deletes itself on
    // closing, which the second half of the test depends on.
    auto* progress = new QWidget(window.get(), Qt::Window);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->show();
    app->progress_window = progress;

    app->reset_all();  // no answer queued: any dialog would throw
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(app->status_text(), QStringLiteral("내보내는 중"));
    EXPECT_EQ(app->waypoints.size(), 2u);

    progress->close();
    // Closing only schedules the deletion. Sending the deferred delete events carries it out at
    // once, without waiting for the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The pointer clears itself when the window is deleted, and from then on a reset is accepted
    // again.
    EXPECT_TRUE(app->progress_window.isNull());
    answer_reset(true);
    EXPECT_TRUE(app->waypoints.empty());
    EXPECT_FALSE(app->unsaved_changes);
}

// The map server keeps running through a reset; only the map shown changes to OpenStreetMap.
TEST_F(ResetTest, RunningMapServerKeepsRunning)
{
    fill();
    auto* server = new QProcess(app);
    // A process that simply stays alive for 30 seconds is enough, since the test only looks at
    // whether it is still running.
    server->start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(server->waitForStarted());
    app->mapsforge_process = server;

    answer_reset(true);
    // The same process object must still be held and running, although the map now takes its tiles
    // from OpenStreetMap and the map file is forgotten.
    EXPECT_EQ(app->mapsforge_process, server);
    EXPECT_EQ(server->state(), QProcess::Running);
    EXPECT_EQ(app->map_widget->tile_template(), osm);
    EXPECT_FALSE(app->current_map_file);
    // The process is ended and waited for before the test finishes, so its object is not destroyed
    // while it runs. Then the pointer is cleared, so that the program no longer refers to it.
    server->kill();
    server->waitForFinished();
    app->mapsforge_process = nullptr;
}
