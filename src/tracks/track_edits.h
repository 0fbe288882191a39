#pragma once

#include <vector>

#include "common/latlon.h"
#include "tracks/track_line.h"

// Vertex s of line p becomes `to`; its elevation stays.
TrackEdit move_vertex(std::vector<TrackLine>& lines, int p, int s, LatLon to);

// Inserts `at` after vertex s of line p, with the elevation of vertex s. s = -1 inserts
// before the first vertex, with the first vertex's elevation.
TrackEdit insert_vertex(std::vector<TrackLine>& lines, int p, int s, LatLon at);

// Inserts `at` into line q between vertices j - 1 and j, at the share t (0 .. 1) of the way
// from the one to the other; its elevation lies at the same share between theirs.
TrackEdit insert_on_segment(std::vector<TrackLine>& lines, int q, int j, LatLon at, double t);

// Attaches line c, starting at its vertex k, to line p after its vertex s. k first or last
// takes all of c (reversed when k is last) and removes c; a middle k moves k .. end of c
// over and c keeps the rest. With s = 0, p is reversed first so that the attachment follows
// its end.
TrackEdit join_track_lines(std::vector<TrackLine>& lines, int p, int s, int c, int k);

// Removes vertex s of line p.
TrackEdit delete_vertex(std::vector<TrackLine>& lines, int p, int s);

// Cuts line q at the segment from vertex j - 1 to vertex j: q keeps 0 .. j - 1, and j .. end
// becomes a new line at the end of the list. The segment itself is gone.
TrackEdit split_track_line(std::vector<TrackLine>& lines, int q, int j);

// Removes line q.
TrackEdit delete_track_line(std::vector<TrackLine>& lines, int q);
