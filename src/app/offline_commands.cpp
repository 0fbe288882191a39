// The offline maps' commands, as the front knows them: each is the map server's.
#include <QLabel>

#include "app/map_app.h"
#include "offline/map_server.h"

QString MapApp::start_mapsforge_server(const QString& map_file, const QString& theme_file, const QString& over_map_file)
{
    return map_server_->start_mapsforge_server(map_file, theme_file, over_map_file);
}

void MapApp::stop_mapsforge_server() { map_server_->stop_mapsforge_server(); }
void MapApp::load_mapsforge() { map_server_->load_mapsforge(); }
void MapApp::select_theme() { map_server_->select_theme(); }
void MapApp::load_mapsforge_over() { map_server_->load_mapsforge_over(); }
void MapApp::check_environment() { map_server_->check_environment(); }

void MapApp::draw_status_now()
{
    // repaint() paints before it returns, where update() would wait for the event loop, which a
    // blocking server start keeps from running. The pointer starts as null, so a call made before
    // the label exists does nothing.
    if (lbl_status)
        lbl_status->repaint();
}
