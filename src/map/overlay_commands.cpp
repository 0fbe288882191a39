#include "app/map_app.h"

// Filled in with the MBTiles overlay.
void MapApp::load_mbtiles_overlay() {}
void MapApp::clear_overlay() {}
void MapApp::set_mbtiles_opacity() {}
