#include "app/map_app.h"

// Filled in with GPX import, export and the profile.
void MapApp::load_gpx() {}
void MapApp::save_gpx_event(std::optional<LatLon>) {}
void MapApp::save_route_event(std::optional<LatLon>) {}
void MapApp::save_waypoints_event(std::optional<LatLon>) {}
void MapApp::save_track_event(std::optional<LatLon>) {}
void MapApp::toggle_graph() {}
