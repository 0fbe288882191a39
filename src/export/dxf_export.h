#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "common/latlon.h"
#include "export/dxf_writer.h"

// What the DXF export takes from the map, read when the user presses the button.
struct DxfExportData {
    struct Waypoint {
        LatLon at;
        QString name;
    };
    std::vector<Waypoint> waypoints;
    std::vector<LatLon> route;
    std::vector<std::vector<LatLon>> tracks;

    bool empty() const { return waypoints.empty() && route.empty() && tracks.empty(); }
};

// The drawing of the export in the target system (a code PROJ knows, e.g. "EPSG:5186"):
// "PointsLayer", "RouteLayer" and "GPXLayer", each only when its kind of data exists, with
// the waypoints' points and texts, the route and one polyline per track line of more than one
// vertex. Throws std::runtime_error with PROJ's message for an unknown code or a failed point.
dxf::Document make_dxf_drawing(const DxfExportData& data, const QString& target_code, double text_height);

// The text size typed by the user: a finite number, blanks around it allowed.
std::optional<double> parse_text_size(const QString& text);

struct AppServices;
class TrackEditor;
class Waypoints;
class RouteDrawer;

// "화면 요소를 DXF로 내보내기": the settings window, then the drawing of what the map shows
// (waypoints, route, track lines) as they are when the user presses its button.
class DxfExport {
public:
    DxfExport(AppServices& services, const TrackEditor& tracks, const Waypoints& waypoints, const RouteDrawer& route);
    void export_to_dxf();

private:
    DxfExportData gather() const;

    AppServices& services_;
    const TrackEditor& tracks_;
    const Waypoints& waypoints_;
    const RouteDrawer& route_;
};
