// The waypoint and route commands of the menus and the map's right-click menu: each is the
// subsystem's own.
#include "app/map_app.h"

void MapApp::add_waypoint_event(LatLon at) { waypoints_->add_waypoint_event(at); }
void MapApp::waypoint_click_event(const MarkerRef& marker) { waypoints_->waypoint_click_event(marker); }
void MapApp::edit_point(const MarkerRef& marker) { waypoints_->edit_point(marker); }
void MapApp::delete_point(const MarkerRef& marker) { waypoints_->delete_point(marker); }
std::optional<QImage> MapApp::get_custom_marker_icon(const QString& style) { return waypoints_->get_custom_marker_icon(style); }
void MapApp::set_marker_style(const QString& style) { waypoints_->set_marker_style(style); }
void MapApp::toggle_routing_mode() { routes_->toggle_routing_mode(); }
void MapApp::add_route_point_event(LatLon at) { routes_->add_route_point_event(at); }
void MapApp::clear_route() { routes_->clear_route(); }
