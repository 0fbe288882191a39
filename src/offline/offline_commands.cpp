#include "app/map_app.h"

// Filled in with the offline map support.
void MapApp::load_mapsforge() {}
void MapApp::select_theme() {}
void MapApp::check_environment() {}
