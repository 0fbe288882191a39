#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "common/latlon.h"
#include "gpx/gpx_document.h"

// What one GPX file adds to the map, worked out before anything on the map changes.
struct GpxImport {
    struct Line {
        std::vector<LatLon> points;
        std::vector<double> elevations;  // 0.0 where the file has none
    };
    struct Waypoint {
        LatLon at;
        QString name;  // "이름 없음" when the file gives none
    };

    std::vector<Line> lines;  // every non-empty track segment in file order, then every non-empty route
    std::vector<Waypoint> waypoints;
    // The profile: one entry per track and route point, in the order of lines.
    std::vector<double> distances;   // cumulative, km
    std::vector<double> elevations;  // m
    double min_lat = 90, max_lat = -90, min_lon = 180, max_lon = -180;

    bool has_extent() const { return max_lat >= min_lat && max_lon >= min_lon; }
    LatLon centre() const { return {(max_lat + min_lat) / 2, (max_lon + min_lon) / 2}; }
};

// Reads a GPX file into lines, waypoints, profile and extent. Throws gpx::Error. progress,
// when given, is told now and then how far the reading is (0 to 1) and how many points it
// has read.
GpxImport import_gpx_file(const QString& path, const std::function<void(double done, size_t points)>& progress = {});

// The text the user reads when a GPX file cannot be opened or read: the one wording of the
// reader's faults, composed from the step, the reason and the line.
QString read_failure_text(const QString& path, const gpx::Error& error);

// Distance on the WGS84 ellipsoid between two points, in metres: the geodesic, to well
// under a millimetre. Short steps take a fast closed form; long ones the full solution.
double geodesic_distance(LatLon a, LatLon b);
