#pragma once

#include <QString>

#include <vector>

#include "common/latlon.h"
#include "map/map_objects.h"

// The area enclosed by a track taken as the boundary of a field.
struct TrackArea {
    enum class Status {
        Ok,
        TooFewPoints,  // fewer than 3 vertices
        NotARing,      // a closed ring of fewer than 4 positions: no polygon at all
        Invalid,       // the boundary crosses or folds back on itself
    };
    Status status = Status::Ok;
    std::vector<LatLon> ring;  // the vertices, closed (first repeated at the end)
    double area_m2 = 0.0;      // geodesic, on WGS84, always positive
    LatLon centroid;           // planar centroid in degrees
};

// Closes the ring, checks the polygon and computes its geodesic area and planar centroid.
TrackArea measure_track_area(const std::vector<LatLon>& vertices);

// "12,345.7": commas between groups of three digits, one decimal, rounded.
QString format_area(double square_metres);

struct AppServices;
class TrackEditor;

// "트랙면적계산": measures the first track line and shows the area as a polygon with its
// figure at the centre; a second measurement replaces the first.
class AreaMeasure {
public:
    AreaMeasure(AppServices& services, const TrackEditor& tracks);
    void calculate_track_area();

    PolygonRef area_polygon;
    MarkerRef area_marker;

private:
    AppServices& services_;
    const TrackEditor& tracks_;
};
