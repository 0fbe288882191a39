// The commands of GPX files and the exports drawn from the map's data: each is the
// subsystem's own.
#include "app/map_app.h"

void MapApp::load_gpx() { gpx_files_->load_gpx(); }
void MapApp::open_gpx_file(const QString& path) { gpx_files_->open_gpx_file(path); }
void MapApp::save_gpx_event(std::optional<LatLon> at) { gpx_files_->save_gpx_event(at); }
void MapApp::save_route_event(std::optional<LatLon> at) { gpx_files_->save_route_event(at); }
void MapApp::save_waypoints_event(std::optional<LatLon> at) { gpx_files_->save_waypoints_event(at); }
void MapApp::save_track_event(std::optional<LatLon> at) { gpx_files_->save_track_event(at); }
void MapApp::export_to_dxf() { dxf_export_->export_to_dxf(); }
void MapApp::calculate_track_area() { area_measure_->calculate_track_area(); }
