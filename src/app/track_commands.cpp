// The commands of the track editor, by the names the program knows them by.

#include "app/map_app.h"
#include "tracks/track_editor.h"

// The editor owns both history stacks; history_stack and redo_stack in this class are references
// into it, so they show the result at once.
void MapApp::save_state_to_history() { track_editor_->save_state_to_history(); }
// The key event is ignored, so a caller without one may pass null.
void MapApp::undo_action(QKeyEvent*) { track_editor_->undo(); }
void MapApp::draw_track_edit_points() { track_editor_->draw_edit_points(); }
void MapApp::clear_track_edit_points() { track_editor_->clear_edit_points(); }
void MapApp::cancel_track_edit_action() { track_editor_->cancel_action(); }
void MapApp::toggle_track_edit_mode() { track_editor_->toggle_edit_mode(); }
// The editor's answer must reach the caller unchanged: on false the click is still free for a
// marker under it.
bool MapApp::on_track_edit_native_click(int x, int y) { return track_editor_->on_click(x, y); }
void MapApp::on_track_edit_motion(int x, int y) { track_editor_->on_motion(x, y); }
bool MapApp::on_track_edit_double_click(int x, int y) { return track_editor_->on_double_click(x, y); }
void MapApp::set_action_move() { track_editor_->set_action_move(); }
void MapApp::set_action_add_point() { track_editor_->set_action_add_point(); }
void MapApp::set_action_extend_start() { track_editor_->set_action_extend_start(); }
void MapApp::set_action_extend_end() { track_editor_->set_action_extend_end(); }
void MapApp::set_action_delete() { track_editor_->set_action_delete(); }
void MapApp::set_action_merge() { track_editor_->set_action_merge(); }
// This command, set_action_cancel_line, cancel_track_edit_action and escape_track_edit each reach
// a different editor method, so keep the pairs apart.
void MapApp::set_action_cancel() { track_editor_->set_action_cancel(); }
void MapApp::set_action_split_segment(int q, int j) { track_editor_->set_action_split_segment(q, j); }
void MapApp::set_action_del_entire_track(int q) { track_editor_->set_action_del_entire_track(q); }
void MapApp::set_action_cancel_line() { track_editor_->set_action_cancel_line(); }
// The position and t describe one spot, so a caller must take both from the same pick.
void MapApp::set_action_insert_on_segment(int q, int j, LatLon at, double t)
{
    track_editor_->set_action_insert_on_segment(q, j, at, t);
}
void MapApp::redo_action() { track_editor_->redo(); }
void MapApp::escape_track_edit() { track_editor_->escape(); }
