#include "app/map_app.h"

// Filled in with the exports.
void MapApp::export_mbtiles() {}
void MapApp::export_to_dxf() {}
void MapApp::calculate_track_area() {}
void MapApp::take_screenshot() {}
