#include <gtest/gtest.h>

#include "map/map_view.h"
#include "support/app_fixture.h"

namespace {

class Routes : public AppTest {
protected:
    std::vector<QString> marker_texts() const
    {
        std::vector<QString> out;
        for (const MarkerRef& m : app->route_markers)
            out.push_back(m->text());
        return out;
    }
    size_t paths_on_map() const { return app->map_widget->paths().size(); }
};

}  // namespace

TEST_F(Routes, DrawingARoutePointByPoint)
{
    app->toggle_routing_mode();
    EXPECT_TRUE(app->is_routing_mode);
    EXPECT_EQ(app->status_text(), QStringLiteral("경로 작성 시작\n우클릭으로 경로점 추가"));
    EXPECT_EQ(app->status_color(), QStringLiteral("orange"));
    EXPECT_FALSE(app->unsaved_changes);

    const std::vector<LatLon> clicks = {{37.50, 127.00}, {37.51, 127.02}, {37.49, 127.05}};
    for (size_t n = 1; n <= clicks.size(); ++n) {
        SCOPED_TRACE(n);
        app->add_route_point_event(clicks[n - 1]);
        EXPECT_EQ(app->route_points.size(), n);
        ASSERT_EQ(app->route_markers.size(), n);
        const MarkerRef& m = app->route_markers.back();
        EXPECT_EQ(m->text(), QStringLiteral("R%1").arg(n));
        EXPECT_EQ(m->position().lat, clicks[n - 1].lat);
        EXPECT_TRUE(m->icon().isNull());
        EXPECT_FALSE(m->on_click);
        EXPECT_TRUE(m->text_color().isEmpty());
        EXPECT_TRUE(app->unsaved_changes);
        EXPECT_EQ(app->status_text(), QStringLiteral("경로점 추가됨 (총 %1개)").arg(n));
        EXPECT_EQ(app->status_color(), QStringLiteral("green"));
        if (n == 1) {
            EXPECT_EQ(app->route_path, nullptr);
            EXPECT_EQ(paths_on_map(), 0u);
        } else {
            ASSERT_NE(app->route_path, nullptr);
            EXPECT_EQ(paths_on_map(), 1u) << "the old line is replaced, not kept";
            EXPECT_EQ(app->route_path->points.size(), n);
            EXPECT_EQ(app->route_path->points.back().lon, clicks[n - 1].lon);
            EXPECT_EQ(app->route_path->color_name, QStringLiteral("blue"));
            EXPECT_EQ(app->route_path->width, 4);
        }
    }
    EXPECT_TRUE(app->waypoints.empty());
}

TEST_F(Routes, ClearKeepsTheModeAndNumberingRestarts)
{
    app->toggle_routing_mode();
    app->add_route_point_event({37.5, 127.0});
    app->add_route_point_event({37.6, 127.1});
    const MarkerRef r1 = app->route_markers[0];
    const PathRef line = app->route_path;
    app->unsaved_changes = false;
    app->set_status(QStringLiteral("before"), QStringLiteral("gray"));

    app->clear_route();
    EXPECT_TRUE(app->is_routing_mode);
    EXPECT_TRUE(app->route_points.empty());
    EXPECT_TRUE(app->route_markers.empty());
    EXPECT_EQ(app->route_path, nullptr);
    EXPECT_FALSE(r1->shown());
    EXPECT_FALSE(line->shown());
    EXPECT_TRUE(app->map_widget->markers().empty());
    EXPECT_EQ(paths_on_map(), 0u);
    EXPECT_FALSE(app->unsaved_changes);
    EXPECT_EQ(app->status_text(), QStringLiteral("before"));

    app->add_route_point_event({37.7, 127.2});
    EXPECT_EQ(marker_texts(), std::vector<QString>{QStringLiteral("R1")});
}

TEST_F(Routes, TurningTheModeOffDiscardsTheRouteButNotTheUnsavedFlag)
{
    app->toggle_routing_mode();
    app->add_route_point_event({37.5, 127.0});
    app->add_route_point_event({37.6, 127.1});
    app->toggle_routing_mode();
    EXPECT_FALSE(app->is_routing_mode);
    EXPECT_EQ(app->status_text(), QStringLiteral("경로 작성 취소됨"));
    EXPECT_EQ(app->status_color(), QStringLiteral("gray"));
    EXPECT_TRUE(app->route_points.empty());
    EXPECT_TRUE(app->map_widget->markers().empty());
    EXPECT_EQ(paths_on_map(), 0u);
    EXPECT_TRUE(app->unsaved_changes);

    // Turning it on again also starts from an empty route.
    app->toggle_routing_mode();
    EXPECT_TRUE(app->route_points.empty());
}

TEST_F(Routes, PointWithTheModeOffIsRefused)
{
    for (bool unsaved : {false, true}) {
        app->unsaved_changes = unsaved;
        const QString status = app->status_text();
        dialogs->shown.clear();
        app->add_route_point_event({37.5, 127.0});
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->last().kind, QStringLiteral("information"));
        EXPECT_EQ(dialogs->last().title, QStringLiteral("안내"));
        EXPECT_EQ(dialogs->last().text, QStringLiteral("먼저 '경로 작성' 버튼을 눌러 모드를 활성화하세요."));
        EXPECT_EQ(dialogs->last().owner, app->root);
        EXPECT_EQ(app->unsaved_changes, unsaved);
        EXPECT_TRUE(app->route_points.empty());
        EXPECT_TRUE(app->map_widget->markers().empty());
        EXPECT_EQ(app->status_text(), status);
    }
}

TEST_F(Routes, WaypointsAndRouteLiveSideBySide)
{
    app->set_marker_style(QStringLiteral("large"));
    app->toggle_routing_mode();
    dialogs->answer_string(QStringLiteral("w"));
    app->add_waypoint_event({37.5, 127.0});
    app->add_route_point_event({37.5, 127.0});
    EXPECT_EQ(app->waypoints.size(), 1u);
    EXPECT_EQ(app->route_markers.size(), 1u);
    EXPECT_FALSE(app->waypoints[0]->icon().isNull());
    EXPECT_TRUE(app->route_markers[0]->icon().isNull());

    // Clearing the route leaves the waypoint.
    app->clear_route();
    EXPECT_EQ(app->map_widget->markers().size(), 1u);
    EXPECT_TRUE(app->waypoints[0]->shown());
}
