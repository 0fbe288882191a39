/*
 * Defines MapApp's waypoint and route commands with empty bodies: calling one changes nothing, and
 * the icon query answers that no custom image exists.
 */
#include "app/map_app.h"

// Filled in with waypoints and routes.
void MapApp::add_waypoint_event(LatLon) {}
void MapApp::waypoint_click_event(const MarkerRef&) {}
void MapApp::edit_point(const MarkerRef&) {}
void MapApp::delete_point(const MarkerRef&) {}
std::optional<QImage> MapApp::get_custom_marker_icon(const QString&) { return std::nullopt; }
void MapApp::set_marker_style(const QString&) {}
void MapApp::toggle_routing_mode() {}
void MapApp::add_route_point_event(LatLon) {}
void MapApp::clear_route() {}
