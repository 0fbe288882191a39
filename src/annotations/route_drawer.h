#pragma once

#include <vector>

#include "common/latlon.h"
#include "map/map_objects.h"

struct AppServices;

// "경로작성": a route drawn point by point with the right-click menu, as numbered markers
// (R1, R2, ...) joined by a blue line.
class RouteDrawer {
public:
    explicit RouteDrawer(AppServices& services);

    // Switches the mode on or off; either way the route drawn so far goes.
    void toggle_routing_mode();
    // "경로점추가": the next point of the route; refused with a notice outside the mode.
    void add_route_point_event(LatLon at);
    // Takes the route off the map; the mode stays as it is.
    void clear_route();
    // For "모두 지우고 초기화": the route goes, the mode stays as it is.
    void clear();

    bool is_routing_mode = false;
    std::vector<LatLon> route_points;
    PathRef route_path;
    std::vector<MarkerRef> route_markers;

private:
    AppServices& services_;
};
