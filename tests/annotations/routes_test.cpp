/*
 * Drives RouteDrawer through switching the mode, adding points and clearing, and checks the
 * drawer's lists against the map, the status line and services.unsaved_changes. The fixture builds
 * a new drawer for each test, which starts with the mode off, so a test has to call
 * toggle_routing_mode() before its points are accepted. Adding a point sets the unsaved flag;
 * clearing the route or leaving the mode does not reset it.
 */
#include <gtest/gtest.h>

#include "map/map_view.h"
#include "annotations/route_drawer.h"
#include "support/map_services_fixture.h"

namespace {

class Routes : public MapServicesTest {
protected:
    void SetUp() override
    {
        // GoogleTest calls only the most derived SetUp, so the base one has to be called here,
        // before services is handed to the drawer.
        MapServicesTest::SetUp();
        route = std::make_unique<RouteDrawer>(services);
    }
    std::unique_ptr<RouteDrawer> route;

    std::vector<QString> marker_texts() const
    {
        std::vector<QString> out;
        for (const MarkerRef& m : route->route_markers)
            out.push_back(m->text());
        return out;
    }
    // Counts whatever paths the map holds, not just route_path, so an old line left behind would
    // show up.
    size_t paths_on_map() const { return map->paths().size(); }
};

}  // namespace

TEST_F(Routes, DrawingARoutePointByPoint)
{
    route->toggle_routing_mode();
    EXPECT_TRUE(route->is_routing_mode);
    EXPECT_EQ(status_text, QStringLiteral("경로 작성 시작\n우클릭으로 경로점 추가"));
    EXPECT_EQ(status_color, QStringLiteral("orange"));
    EXPECT_FALSE(services.unsaved_changes);

    const std::vector<LatLon> clicks = {{37.50, 127.00}, {37.51, 127.02}, {37.49, 127.05}};
    // n is the number of points after the click. At n = 2 the click is clicks[1], the new marker
    // reads R2 and the line has two points.
    for (size_t n = 1; n <= clicks.size(); ++n) {
        SCOPED_TRACE(n);
        route->add_route_point_event(clicks[n - 1]);
        EXPECT_EQ(route->route_points.size(), n);
        ASSERT_EQ(route->route_markers.size(), n);
        const MarkerRef& m = route->route_markers.back();
        EXPECT_EQ(m->text(), QStringLiteral("R%1").arg(n));
        EXPECT_EQ(m->position().lat, clicks[n - 1].lat);
        EXPECT_TRUE(m->icon().isNull());
        EXPECT_FALSE(m->on_click);
        EXPECT_TRUE(m->text_color().isEmpty());
        EXPECT_TRUE(services.unsaved_changes);
        EXPECT_EQ(status_text, QStringLiteral("경로점 추가됨 (총 %1개)").arg(n));
        EXPECT_EQ(status_color, QStringLiteral("green"));
        // One point makes no line, so route_path stays null until the second click.
        if (n == 1) {
            EXPECT_EQ(route->route_path, nullptr);
            EXPECT_EQ(paths_on_map(), 0u);
        } else {
            ASSERT_NE(route->route_path, nullptr);
            EXPECT_EQ(paths_on_map(), 1u) << "the old line is replaced, not kept";
            EXPECT_EQ(route->route_path->points.size(), n);
            EXPECT_EQ(route->route_path->points.back().lon, clicks[n - 1].lon);
            EXPECT_EQ(route->route_path->color_name, QStringLiteral("blue"));
            EXPECT_EQ(route->route_path->width, 4);
        }
    }
    // Compares handles and order: the map holds the three route markers and nothing else.
    EXPECT_EQ(map->markers(), route->route_markers);
}

TEST_F(Routes, ClearKeepsTheModeAndNumberingRestarts)
{
    route->toggle_routing_mode();
    route->add_route_point_event({37.5, 127.0});
    route->add_route_point_event({37.6, 127.1});
    // These copies keep the removed marker and line alive, so they can still be asked whether they
    // are shown.
    const MarkerRef r1 = route->route_markers[0];
    const PathRef line = route->route_path;
    // Known values for the flag and the status, so that a change made by clear_route() would be
    // noticed.
    services.unsaved_changes = false;
    services.status(QStringLiteral("before"), QStringLiteral("gray"));

    route->clear_route();
    EXPECT_TRUE(route->is_routing_mode);
    EXPECT_TRUE(route->route_points.empty());
    EXPECT_TRUE(route->route_markers.empty());
    EXPECT_EQ(route->route_path, nullptr);
    EXPECT_FALSE(r1->shown());
    EXPECT_FALSE(line->shown());
    EXPECT_TRUE(map->markers().empty());
    EXPECT_EQ(paths_on_map(), 0u);
    EXPECT_FALSE(services.unsaved_changes);
    EXPECT_EQ(status_text, QStringLiteral("before"));

    // No toggle is needed, as the mode survived the clear. The label follows the number of points,
    // so it is R1 again and not R3.
    route->add_route_point_event({37.7, 127.2});
    EXPECT_EQ(marker_texts(), std::vector<QString>{QStringLiteral("R1")});

    // Reset's clear is the same: the route goes, the mode stays.
    route->clear();
    EXPECT_TRUE(route->is_routing_mode);
    EXPECT_TRUE(route->route_points.empty());
    EXPECT_TRUE(map->markers().empty());
}

TEST_F(Routes, TurningTheModeOffDiscardsTheRouteButNotTheUnsavedFlag)
{
    route->toggle_routing_mode();
    route->add_route_point_event({37.5, 127.0});
    route->add_route_point_event({37.6, 127.1});
    route->toggle_routing_mode();
    EXPECT_FALSE(route->is_routing_mode);
    EXPECT_EQ(status_text, QStringLiteral("경로 작성 취소됨"));
    EXPECT_EQ(status_color, QStringLiteral("gray"));
    EXPECT_TRUE(route->route_points.empty());
    EXPECT_TRUE(map->markers().empty());
    EXPECT_EQ(paths_on_map(), 0u);
    EXPECT_TRUE(services.unsaved_changes);

    // Turning it on again also starts from an empty route.
    route->toggle_routing_mode();
    EXPECT_TRUE(route->route_points.empty());
}

TEST_F(Routes, PointWithTheModeOffIsRefused)
{
    // Both flag values are tried: with false alone, a refusal that cleared the flag would go
    // unnoticed, and with true alone, one that set it.
    for (bool unsaved : {false, true}) {
        services.unsaved_changes = unsaved;
        const QString status = status_text;
        dialogs->shown.clear();
        route->add_route_point_event({37.5, 127.0});
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->last().kind, QStringLiteral("information"));
        EXPECT_EQ(dialogs->last().title, QStringLiteral("안내"));
        EXPECT_EQ(dialogs->last().text, QStringLiteral("먼저 '경로 작성' 버튼을 눌러 모드를 활성화하세요."));
        EXPECT_EQ(dialogs->last().owner, window.get());
        EXPECT_EQ(services.unsaved_changes, unsaved);
        EXPECT_TRUE(route->route_points.empty());
        EXPECT_TRUE(map->markers().empty());
        EXPECT_EQ(status_text, status);
    }
}
