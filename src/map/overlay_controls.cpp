/*
 * Puts a new base map or overlay in place and makes the map fetch its tiles again. The menu's base
 * layers go through apply(), which sets the source, attribution and status text and then runs the
 * offline map callback; the quiet OpenStreetMap path sets only source and attribution. Overlay
 * path and opacity live in the TileLayer, where the tile provider reads them for each tile it
 * composites. They must therefore be stored before reload_tiles() sets the current source again.
 */
#include "map/overlay_controls.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMainWindow>

#include <cmath>

#include "common/settings.h"
#include "map/map_view.h"
#include "services/dialogs.h"
#include "services/services.h"

// One online base layer as apply() takes it. The braces in tile_template stay literal here;
// tile_url() fills them in by name for each tile, so their order is free.
struct OverlayControls::BaseLayer {
    QString tile_template;
    int max_zoom;
    QString status;
    QString attribution;
};

namespace {

// Nothing is put between the two parts, so `path` must bring its own leading slash.
QString https(const QString& host, const QString& path)
{
    return QStringLiteral("https://") + host + path;
}

QString osm_template()
{
    return https(settings::osm_host, QStringLiteral("/{z}/{x}/{y}.png"));
}

QString osm_attribution()
{
    return QStringLiteral("© OpenStreetMap contributors");
}

constexpr int osm_max_zoom = 19;

// Setting the source again drops every cached tile, so each visible tile passes through the
// provider with the new overlay settings.
void reload_tiles(MapView& view)
{
    // With no source set there is nothing to fetch again; the overlay settings are read when tiles
    // are next made.
    if (!view.tile_template().isEmpty())
        view.set_tile_server(view.tile_template(), view.max_zoom());
}

}  // namespace

OverlayControls::OverlayControls(AppServices& services, std::function<void()> leave_offline_map)
    : services_(services), leave_offline_map_(std::move(leave_offline_map))
{
}

void OverlayControls::apply(const BaseLayer& layer)
{
    services_.map->set_tile_server(layer.tile_template, layer.max_zoom);
    services_.map->set_attribution(layer.attribution);
    services_.status(layer.status, QStringLiteral("blue"));
    // Calling an empty std::function throws, so a missing callback is passed over.
    if (leave_offline_map_)
        leave_offline_map_();
}

void OverlayControls::load_google_satellite()
{
    apply({https(settings::google_host, QStringLiteral("/vt/lyrs=s&hl=en&x={x}&y={y}&z={z}&s=Ga")), 22,
           QStringLiteral("[온라인 지도]\n구글 위성영상"), QStringLiteral("© Google")});
}

void OverlayControls::load_osm_base()
{
    show_osm_base(false);
}

void OverlayControls::show_osm_base(bool quiet)
{
    if (!quiet) {
        apply({osm_template(), osm_max_zoom, QStringLiteral("[온라인 지도]\nOpenStreetMap"), osm_attribution()});
        return;
    }
    services_.map->set_tile_server(osm_template(), osm_max_zoom);
    services_.map->set_attribution(osm_attribution());
}

void OverlayControls::load_vworld_base()
{
    apply({https(settings::vworld_host, QStringLiteral("/2d/Base/service/{z}/{x}/{y}.png")), 19,
           QStringLiteral("[온라인 지도]\nVworld 도로지도"), QStringLiteral("© VWorld")});
}

void OverlayControls::load_vworld_satellite()
{
    apply({https(settings::vworld_host, QStringLiteral("/2d/Satellite/service/{z}/{x}/{y}.jpeg")), 19,
           QStringLiteral("[온라인 지도]\nVworld 위성영상"), QStringLiteral("© VWorld")});
}

void OverlayControls::load_mbtiles_overlay()
{
    const QString path = services_.dialogs->open_file(services_.owner, QStringLiteral("오버레이 MBTiles 파일 선택"),
                                                      {{QStringLiteral("MBTiles 파일"), QStringLiteral("*.mbtiles")},
                                                       {QStringLiteral("SQLite DB 파일"), QStringLiteral("*.db")},
                                                       {QStringLiteral("모든 파일"), QStringLiteral("*.*")}});
    if (path.isEmpty())
        return;
    services_.map->layer().set_mbtiles_overlay_path(path);
    // The handler goes in before the reload, so a drop caused by the newly fetched tiles is
    // already reported.
    watch_overlay_drops();
    services_.status(QStringLiteral("[오버레이 로드됨]\n") + QFileInfo(path).fileName(), QStringLiteral("green"));
    reload_tiles(*services_.map);
}

void OverlayControls::watch_overlay_drops()
{
    // Runs on a tile worker, possibly after the window is gone: the UI thread does the rest,
    // and only if this object still exists.
    std::weak_ptr<int> alive = alive_;
    // Copied out as a pointer so that the handler does not capture `this`; it is used only after
    // the check of `alive`.
    AppServices* services = &services_;
    services_.map->layer().set_overlay_dropped_handler([alive, services](const QString& path) {
        // Queued to the application object's thread. The check of `alive` belongs inside this
        // call, because the object may go between the posting and the running.
        QMetaObject::invokeMethod(qApp, [alive, services, path] {
            if (alive.expired())
                return;
            services->status(QStringLiteral("[오버레이 해제됨]\n%1\n타일을 읽는 데 시간이 너무 오래 걸리는 파일이라 오버레이를 껐습니다.")
                                 .arg(QFileInfo(path).fileName()),
                             QStringLiteral("red"));
        }, Qt::QueuedConnection);
    });
}

void OverlayControls::clear()
{
    // An empty path is what the provider takes as "no overlay".
    services_.map->layer().set_mbtiles_overlay_path(QString());
    services_.map->layer().set_mbtiles_opacity(1.0);
    reload_tiles(*services_.map);
}

void OverlayControls::clear_overlay()
{
    services_.map->layer().set_mbtiles_overlay_path(QString());
    services_.map->layer().set_mbtiles_opacity(1.0);
    services_.status(QStringLiteral("[오버레이 지워짐]"), QStringLiteral("green"));
    reload_tiles(*services_.map);
}

void OverlayControls::set_mbtiles_opacity()
{
    MapView* map = services_.map;
    const int initial = int(std::trunc(map->layer().mbtiles_opacity() * 100));
    const std::optional<int> value = services_.dialogs->ask_integer(
        services_.owner, QStringLiteral("투명도 설정"),
        QStringLiteral("오버레이 투명도를 입력하세요 (0 ~ 100):\n(0: 완전 투명, 100: 기본 불투명)"), initial, 0, 100);
    // Tests for a missing answer, not for zero: 0 is a valid opacity.
    if (!value)
        return;
    // The layer keeps a fraction from 0 to 1, so 40 becomes 0.4; an integer division would turn
    // everything below 100 into 0.
    map->layer().set_mbtiles_opacity(*value / 100.0);
    services_.status(QStringLiteral("[오버레이 투명도] %1% 적용됨").arg(*value), QStringLiteral("green"));
    // Without an overlay the opacity changes no tile, so the cache is kept and the value waits for
    // the next overlay.
    if (!map->layer().mbtiles_overlay_path().isEmpty())
        reload_tiles(*map);
}
