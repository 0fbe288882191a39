#pragma once

#include <optional>
#include <vector>

#include "common/latlon.h"
#include "tracks/track_line.h"

// Distances of the editor are squared and taken on degree values directly: the pick area
// is a circle in degrees, not on the ground.
inline double squared_distance(LatLon a, LatLon b)
{
    const double dlat = a.lat - b.lat, dlon = a.lon - b.lon;
    return dlat * dlat + dlon * dlon;
}

struct VertexHit {
    int line = -1;
    int index = -1;
    double distance = 0;  // squared
};

struct SegmentHit {
    int line = -1;
    int insert_index = -1;  // the segment runs from vertex insert_index - 1 to insert_index
    LatLon foot;
    double distance = 0;  // squared
    double t = 0;         // where the foot lies: 0 at vertex insert_index - 1, 1 at insert_index
};

// Which of several equally near segments wins.
enum class SegmentTie { First, Last };

// The nearest vertex of all lines; among equally near ones the later (later line, later
// vertex) wins.
std::optional<VertexHit> nearest_vertex(const std::vector<TrackLine>& lines, LatLon at);

// The nearest vertex no farther than the tolerance: what nearest_vertex finds when that one
// lies within it, else nothing. Of a long line whose edits are noted it reads only the
// chunks whose box comes near `at`.
std::optional<VertexHit> nearest_vertex_within(const std::vector<TrackLine>& lines, LatLon at, double tolerance2);

// The nearest segment of all lines, by the foot of the perpendicular clamped to the segment.
// Segments of length zero are skipped. Of a long line whose edits are noted it reads the
// chunks whose box comes no farther from `at` than a segment already found.
std::optional<SegmentHit> nearest_segment(const std::vector<TrackLine>& lines, LatLon at,
                                          SegmentTie tie = SegmentTie::First);

// The nearest segment no farther than the tolerance: what nearest_segment finds when that one
// lies within it, else nothing. Like nearest_vertex_within, it reads only the chunks whose
// box comes near `at`.
std::optional<SegmentHit> nearest_segment_within(const std::vector<TrackLine>& lines, LatLon at, double tolerance2,
                                                 SegmentTie tie = SegmentTie::First);

// What a click picks: a vertex, a segment or nothing.
struct TrackPick {
    std::optional<VertexHit> vertex;
    std::optional<SegmentHit> segment;
};

// A vertex within the tolerance is picked, before any segment, with one exception: a click
// within a third of the tolerance of a segment longer than the tolerance picks the segment
// when no vertex lies within 0.4 of the tolerance (on the 15 px tolerance: within 5 px of a
// segment longer than 15 px and more than 6 px from every vertex). Otherwise a segment
// within the tolerance is picked.
TrackPick pick_at(const std::vector<TrackLine>& lines, LatLon at, double tolerance2);
