#include <QWidget>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "map/map_view.h"

void MapApp::reset_all()
{
    // A running MBTiles export keeps its data; reset waits until its window is gone.
    if (progress_window && progress_window->isVisible())
        return;

    if (!dialogs->ask_yes_no(root, QStringLiteral("초기화 확인"),
                             QStringLiteral("모든 경로와 지점, 지도 오버레이를 지우고 처음 상태로 되돌리시겠습니까?\n"
                                            "저장되지 않은 작업은 복구할 수 없습니다.")))
        return;

    cancel_track_edit_action();

    // Leave track-edit mode quietly: the mode's own switch would write a status text.
    is_track_edit_mode = false;
    map_widget->set_surface_cursor(QStringLiteral("arrow"));
    if (_track_edit_motion_bind_id)
        map_widget->remove_surface_handler(MapView::SurfaceEvent::Motion, *_track_edit_motion_bind_id);
    if (_track_edit_click_bind_id)
        map_widget->remove_surface_handler(MapView::SurfaceEvent::Click, *_track_edit_click_bind_id);
    if (_track_edit_double_click_bind_id)
        map_widget->remove_surface_handler(MapView::SurfaceEvent::DoubleClick, *_track_edit_double_click_bind_id);
    _track_edit_motion_bind_id.reset();
    _track_edit_click_bind_id.reset();
    _track_edit_double_click_bind_id.reset();
    clear_track_edit_points();

    routes_->clear();

    waypoints_->clear();

    map_widget->delete_all_paths();
    map_widget->delete_all_polygons();
    map_widget->delete_all_markers();

    overlays_->clear();

    if (graph_visible)
        toggle_graph();

    for (const TrackLine& line : current_paths)
        if (line.path)
            map_widget->remove(line.path);
    current_paths.clear();

    current_theme.reset();
    current_map_file.reset();
    current_over_map_file.reset();
    unsaved_changes = false;
    history_stack.clear();
    redo_stack.clear();

    overlays_->show_osm_base(true);

    map_widget->set_position(37.5665, 126.978);
    map_widget->set_zoom(12);

    set_status(QStringLiteral("모든 지도 데이터 및 화면 구성이 초기화되었습니다."), QStringLiteral("green"));
}
