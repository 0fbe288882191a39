#pragma once

#include <vector>

#include "common/latlon.h"
#include "map/map_objects.h"

// One editable track: its vertices, an elevation per vertex, and the red line on the map.
struct TrackLine {
    std::vector<LatLon> points;
    std::vector<double> elevations;  // always as many as points
    PathRef path;
};

struct TrackRecord {
    std::vector<LatLon> points;
    std::vector<double> elevations;
    friend bool operator==(const TrackRecord&, const TrackRecord&) = default;
};

// A copy of every track line, in order, taken before an edit.
using TrackSnapshot = std::vector<TrackRecord>;

enum class TrackEditAction { None, Move, Add, Merge };
