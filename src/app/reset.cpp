/*
 * Clears the subsystems and then the map itself after one confirmation, and ends on the OSM base
 * layer at zoom 12 over a fixed position.
 */
#include <QWidget>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "map/map_view.h"

void MapApp::reset_all()
{
    // A running MBTiles export keeps its data; reset waits until its window is gone.
    if (mbtiles_export_->running() && mbtiles_export_->window()->isVisible())
        return;

    if (!dialogs->ask_yes_no(root, QStringLiteral("초기화 확인"),
                             QStringLiteral("모든 경로와 지점, 지도 오버레이를 지우고 처음 상태로 되돌리시겠습니까?\n"
                                            "저장되지 않은 작업은 복구할 수 없습니다.")))
        return;

    track_editor_->clear();
    profile_pane_->forget_lines();

    routes_->clear();

    waypoints_->clear();

    map_widget->delete_all_paths();
    map_widget->delete_all_polygons();
    map_widget->delete_all_markers();

    overlays_->clear();

    // The call flips the pane, so an unguarded one would open a hidden pane.
    if (graph_visible)
        toggle_graph();

    map_server_->clear();
    // Lowered after the clears, so a change recorded during them cannot leave it set.
    unsaved_changes = false;

    overlays_->show_osm_base(true);

    map_widget->set_position(37.5665, 126.978);
    map_widget->set_zoom(12);

    set_status(QStringLiteral("모든 지도 데이터 및 화면 구성이 초기화되었습니다."), QStringLiteral("green"));
}
