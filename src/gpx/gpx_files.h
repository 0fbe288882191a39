#pragma once

#include <QString>

#include <optional>

#include "common/latlon.h"

struct AppServices;
class TrackEditor;
class Waypoints;
class RouteDrawer;
class ProfilePane;

// The file commands of GPX: "gpx열기" (and a file dropped on the window) and the four saves.
// It reads and writes through the track editor, the waypoints, the route and the profile
// pane, and owns nothing of its own.
class GpxFiles {
public:
    GpxFiles(AppServices& services, TrackEditor& tracks, Waypoints& waypoints, RouteDrawer& route,
             ProfilePane& profile);

    void load_gpx();
    // Opens a chosen or dropped file as "gpx열기" does after its file dialog.
    void open_gpx_file(const QString& path);

    void save_route_event(std::optional<LatLon> at = std::nullopt);
    void save_waypoints_event(std::optional<LatLon> at = std::nullopt);
    void save_gpx_event(std::optional<LatLon> at = std::nullopt);
    void save_track_event(std::optional<LatLon> at = std::nullopt);

private:
    AppServices& services_;
    TrackEditor& tracks_;
    Waypoints& waypoints_;
    RouteDrawer& route_;
    ProfilePane& profile_;
};
