#include "app/map_app.h"

// Filled in with waypoints and routes.
void MapApp::add_waypoint_event(LatLon) {}
void MapApp::waypoint_click_event(const MarkerRef&) {}
void MapApp::set_marker_style(const QString&) {}
void MapApp::toggle_routing_mode() {}
void MapApp::add_route_point_event(LatLon) {}
void MapApp::clear_route() {}
