/*
 * Switches the map to an online tile source. Each loader fills in a URL template, a zoom limit and
 * two texts, and apply() hands them on for display, then drops the state of the file-based map and
 * stops the mapsforge server.
 */
#include "app/map_app.h"
#include "common/settings.h"
#include "map/map_view.h"

namespace {

struct BaseLayer {
    QString tile_template;
    int max_zoom;
    QString status;
    QString attribution;
};

void apply(MapApp& app, const BaseLayer& layer)
{
    app.map_widget->set_tile_server(layer.tile_template, layer.max_zoom);
    app.map_widget->set_attribution(layer.attribution);
    app.set_status(layer.status, QStringLiteral("blue"));
    app.current_map_file.reset();
    app.current_theme.reset();
    app.current_over_map_file.reset();
    app.stop_mapsforge_server();
}

QString https(const QString& host, const QString& path)
{
    // The host comes without a scheme and the path brings its own leading slash, since nothing is
    // added between them.
    return QStringLiteral("https://") + host + path;
}

}  // namespace

void MapApp::load_google_satellite()
{
    apply(*this, {https(settings::google_host, QStringLiteral("/vt/lyrs=s&hl=en&x={x}&y={y}&z={z}&s=Ga")), 22,
                  QStringLiteral("[온라인 지도]\n구글 위성영상"), QStringLiteral("© Google")});
}

void MapApp::load_osm_base()
{
    apply(*this, {https(settings::osm_host, QStringLiteral("/{z}/{x}/{y}.png")), 19,
                  QStringLiteral("[온라인 지도]\nOpenStreetMap"), QStringLiteral("© OpenStreetMap contributors")});
}

void MapApp::load_vworld_base()
{
    // The placeholders stay in the template; for zoom 3, column 5, row 2 it stands for
    // /2d/Base/service/3/5/2.png.
    apply(*this, {https(settings::vworld_host, QStringLiteral("/2d/Base/service/{z}/{x}/{y}.png")), 19,
                  QStringLiteral("[온라인 지도]\nVworld 도로지도"), QStringLiteral("© VWorld")});
}

void MapApp::load_vworld_satellite()
{
    apply(*this, {https(settings::vworld_host, QStringLiteral("/2d/Satellite/service/{z}/{x}/{y}.jpeg")), 19,
                  QStringLiteral("[온라인 지도]\nVworld 위성영상"), QStringLiteral("© VWorld")});
}
