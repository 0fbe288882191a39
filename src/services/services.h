#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMainWindow;
class MapView;
class Dialogs;
class Desktop;

// What a subsystem (track editor, waypoints, routes, map server, profile pane, exports,
// overlay controls) is given to work with. A subsystem sees this bundle and the subsystems it
// calls, never the controller that builds them: the controller's header refuses to compile
// outside src/app.
struct AppServices {
    QMainWindow* owner = nullptr;  // the main window, owner of every dialog
    MapView* map = nullptr;        // made right after the window, before any command runs
    std::shared_ptr<Dialogs> dialogs;
    std::shared_ptr<Desktop> desktop;
    QString program_dir;  // the folder of the executable and the files beside it

    // The status line at the bottom of the window; colour names as "gray", "blue", "red".
    std::function<void(const QString& text, const QString& color)> set_status;

    // True while a track line, waypoint or route has changes not written to a file.
    bool unsaved_changes = false;

    void status(const QString& text, const QString& color) const
    {
        if (set_status)
            set_status(text, color);
    }
};
