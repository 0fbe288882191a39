// The map menu's base layer, overlay and screen capture commands: each is its subsystem's own.
#include "app/map_app.h"

#include <QFrame>

#include "export/screen_capture.h"

void MapApp::load_google_satellite() { overlays_->load_google_satellite(); }
void MapApp::load_osm_base() { overlays_->load_osm_base(); }
void MapApp::load_vworld_base() { overlays_->load_vworld_base(); }
void MapApp::load_vworld_satellite() { overlays_->load_vworld_satellite(); }
void MapApp::load_mbtiles_overlay() { overlays_->load_mbtiles_overlay(); }
void MapApp::clear_overlay() { overlays_->clear_overlay(); }
void MapApp::set_mbtiles_opacity() { overlays_->set_mbtiles_opacity(); }
void MapApp::take_screenshot() { capture_screen(services, graph_visible ? graph_frame : nullptr); }

// Choosing an online base layer closes the offline map and lets its server go.
void MapApp::leave_offline_map()
{
    current_map_file.reset();
    current_theme.reset();
    current_over_map_file.reset();
    stop_mapsforge_server();
}
