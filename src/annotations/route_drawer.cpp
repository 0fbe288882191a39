/*
 * Keeps a route in three members that change together: the points, one numbered marker per point,
 * and a single path through them once there are two. Clearing empties all three, so numbering
 * starts again at R1.
 */
#include "annotations/route_drawer.h"

#include <QMainWindow>

#include "map/map_view.h"
#include "services/dialogs.h"
#include "services/services.h"

RouteDrawer::RouteDrawer(AppServices& services) : services_(services) {}

void RouteDrawer::toggle_routing_mode()
{
    is_routing_mode = !is_routing_mode;
    if (is_routing_mode)
        services_.status(QStringLiteral("경로 작성 시작\n우클릭으로 경로점 추가"), QStringLiteral("orange"));
    else
        services_.status(QStringLiteral("경로 작성 취소됨"), QStringLiteral("gray"));
    clear_route();
}

void RouteDrawer::add_route_point_event(LatLon at)
{
    if (!is_routing_mode) {
        services_.dialogs->information(services_.owner, QStringLiteral("안내"),
                                       QStringLiteral("먼저 '경로 작성' 버튼을 눌러 모드를 활성화하세요."));
        return;
    }
    MapView* map = services_.map;
    route_points.push_back(at);
    services_.unsaved_changes = true;
    const size_t n = route_points.size();
    route_markers.push_back(map->set_marker(at.lat, at.lon, QStringLiteral("R%1").arg(n)));
    if (n >= 2) {
        // The line is redrawn whole: the third point takes the two-point path off the map and sets
        // one through all three.
        if (route_path)
            map->remove(route_path);
        route_path = map->set_path(route_points, QStringLiteral("blue"), 4);
    }
    services_.status(QStringLiteral("경로점 추가됨 (총 %1개)").arg(n), QStringLiteral("green"));
}

void RouteDrawer::clear_route()
{
    MapView* map = services_.map;
    // A route of one point has a marker but no path yet.
    if (route_path) {
        map->remove(route_path);
        route_path = nullptr;
    }
    for (const MarkerRef& m : route_markers)
        map->remove(m);
    route_markers.clear();
    route_points.clear();
}

void RouteDrawer::clear()
{
    clear_route();
}
