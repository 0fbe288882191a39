// The MBTiles export's commands, as the front knows them: each is the export's.
#include "app/map_app.h"
#include "export/mbtiles_export.h"

void MapApp::export_mbtiles() { mbtiles_export_->export_mbtiles(); }
void MapApp::update_ui(long long count, long long total) { mbtiles_export_->update_ui(count, total); }
void MapApp::cancel_mbtiles_export() { mbtiles_export_->cancel_mbtiles_export(); }
void MapApp::abandon_mbtiles_export() { mbtiles_export_->abandon_mbtiles_export(); }
void MapApp::on_success(const QString& file_path, long long total) { mbtiles_export_->on_success(file_path, total); }
void MapApp::on_error(const QString& error) { mbtiles_export_->on_error(error); }
