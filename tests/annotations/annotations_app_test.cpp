#include <gtest/gtest.h>

#include "map/map_view.h"
#include "support/app_fixture.h"

// Waypoints and the route drawn through the program's commands, on one map.
using Annotations = AppTest;

TEST_F(Annotations, WaypointsAndRouteLiveSideBySide)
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
