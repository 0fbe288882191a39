/*
 * Runs the route mode on MapApp's own members. The points, their markers and the joining path grow
 * together and are cleared together.
 */
#include "services/dialogs.h"
#include "app/map_app.h"
#include "map/map_view.h"

void MapApp::toggle_routing_mode()
{
    is_routing_mode = !is_routing_mode;
    if (is_routing_mode)
        set_status(QStringLiteral("경로 작성 시작\n우클릭으로 경로점 추가"), QStringLiteral("orange"));
    else
        set_status(QStringLiteral("경로 작성 취소됨"), QStringLiteral("gray"));
    // Runs on both switches, so leaving the mode also drops the route drawn in it.
    clear_route();
}

void MapApp::add_route_point_event(LatLon at)
{
    if (!is_routing_mode) {
        dialogs->information(root, QStringLiteral("안내"),
                             QStringLiteral("먼저 '경로 작성' 버튼을 눌러 모드를 활성화하세요."));
        return;
    }
    route_points.push_back(at);
    unsaved_changes = true;
    // Counted after the push, so the first marker reads R1.
    const size_t n = route_points.size();
    route_markers.push_back(map_widget->set_marker(at.lat, at.lon, QStringLiteral("R%1").arg(n)));
    if (n >= 2) {
        if (route_path)
            map_widget->remove(route_path);
        route_path = map_widget->set_path(route_points, QStringLiteral("blue"), 4);
    }
    set_status(QStringLiteral("경로점 추가됨 (총 %1개)").arg(n), QStringLiteral("green"));
}

void MapApp::clear_route()
{
    if (route_path) {
        map_widget->remove(route_path);
        route_path = nullptr;
    }
    // The markers leave the map before the list is emptied, because the list holds the references
    // needed to remove them.
    for (const MarkerRef& m : route_markers)
        map_widget->remove(m);
    route_markers.clear();
    route_points.clear();
}
