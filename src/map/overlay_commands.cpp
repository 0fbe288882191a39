/*
 * Lets the user choose, clear and fade an MBTiles overlay on the map widget's tile layer. A
 * command first stores its setting in the layer and then reloads the tiles, since tiles pick the
 * setting up only as they are produced. News that the layer dropped an overlay comes back through
 * a handler and ends as a status message.
 */
#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <cmath>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "map/map_view.h"

namespace {

// Setting the source again drops every cached tile, so each visible tile passes through the
// provider with the new overlay settings.
void reload_tiles(MapView& view)
{
    if (!view.tile_template().isEmpty())
        view.set_tile_server(view.tile_template(), view.max_zoom());
}

}  // namespace

void MapApp::load_mbtiles_overlay()
{
    const QString path = dialogs->open_file(root, QStringLiteral("오버레이 MBTiles 파일 선택"),
                                            {{QStringLiteral("MBTiles 파일"), QStringLiteral("*.mbtiles")},
                                             {QStringLiteral("SQLite DB 파일"), QStringLiteral("*.db")},
                                             {QStringLiteral("모든 파일"), QStringLiteral("*.*")}});
    // An empty path leaves the current overlay as it is.
    if (path.isEmpty())
        return;
    map_widget->layer().set_mbtiles_overlay_path(path);
    watch_overlay_drops();
    set_status(QStringLiteral("[오버레이 로드됨]\n") + QFileInfo(path).fileName(), QStringLiteral("green"));
    reload_tiles(*map_widget);
}

void MapApp::watch_overlay_drops()
{
    // Runs on a tile worker, possibly after the window is gone: the UI thread does the rest,
    // and only if the controller still exists.
    QPointer<MapApp> self(this);
    map_widget->layer().set_overlay_dropped_handler([self](const QString& path) {
        // Posted to qApp because self may already be null here; it is tested inside the queued
        // call, just before use.
        QMetaObject::invokeMethod(qApp, [self, path] {
            if (!self)
                return;
            self->set_status(QStringLiteral("[오버레이 해제됨]\n%1\n타일을 읽는 데 시간이 너무 오래 걸리는 파일이라 오버레이를 껐습니다.")
                                 .arg(QFileInfo(path).fileName()),
                             QStringLiteral("red"));
        }, Qt::QueuedConnection);
    });
}

void MapApp::clear_overlay()
{
    map_widget->layer().set_mbtiles_overlay_path(QString());
    // Loading does not touch the opacity, so without this the next file would inherit the old
    // value.
    map_widget->layer().set_mbtiles_opacity(1.0);
    set_status(QStringLiteral("[오버레이 지워짐]"), QStringLiteral("green"));
    reload_tiles(*map_widget);
}

void MapApp::set_mbtiles_opacity()
{
    // The layer keeps a fraction and the dialog whole percent: 0.75 is offered as 75, and an
    // answer of 40 is stored as 0.4.
    const int initial = int(std::trunc(map_widget->layer().mbtiles_opacity() * 100));
    const std::optional<int> value = dialogs->ask_integer(
        root, QStringLiteral("투명도 설정"),
        QStringLiteral("오버레이 투명도를 입력하세요 (0 ~ 100):\n(0: 완전 투명, 100: 기본 불투명)"), initial, 0, 100);
    // Zero is a valid answer, distinct from no answer.
    if (!value)
        return;
    map_widget->layer().set_mbtiles_opacity(*value / 100.0);
    set_status(QStringLiteral("[오버레이 투명도] %1% 적용됨").arg(*value), QStringLiteral("green"));
    // With no overlay the tiles would come out the same, so the cache is kept; the opacity waits
    // for the next file.
    if (!map_widget->layer().mbtiles_overlay_path().isEmpty())
        reload_tiles(*map_widget);
}
