#include "app/map_app.h"

// Filled in with the reset command.
void MapApp::reset_all() {}
