/*
 * Answers an undo key outside track edit mode with a gray status text, and changes no track or
 * history state in either mode.
 */
#include "app/map_app.h"

// Filled in with the track editor.
void MapApp::save_state_to_history() {}

void MapApp::undo_action(QKeyEvent*)
{
    if (!is_track_edit_mode) {
        set_status(QStringLiteral("트랙편집 모드에서만 Ctrl-Z(되돌리기)가 가능합니다."), QStringLiteral("gray"));
        return;
    }
}

void MapApp::redraw_current_paths(int) {}
void MapApp::draw_track_edit_points() {}
void MapApp::clear_track_edit_points() {}
void MapApp::cancel_track_edit_action() {}
void MapApp::toggle_track_edit_mode() {}
