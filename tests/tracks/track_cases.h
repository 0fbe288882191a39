/*
 * Converts between compact tables of vertices and the editor's TrackLine, so that a test can state
 * its input and its expected result as plain lists. make_lines() builds the input and read_lines()
 * turns a result back; drawn paths are not compared.
 */
#pragma once

#include <ostream>
#include <vector>

#include "tracks/track_line.h"

// A vertex with its elevation, so that table cases read as one list per track line.
struct V {
    double lat = 0, lon = 0, ele = 0;
    friend bool operator==(const V&, const V&) = default;
    friend std::ostream& operator<<(std::ostream& os, const V& v)
    {
        return os << "(" << v.lat << "," << v.lon << " @" << v.ele << ")";
    }
};
using Line = std::vector<V>;

inline std::vector<TrackLine> make_lines(const std::vector<Line>& lines)
{
    std::vector<TrackLine> out;
    for (const Line& l : lines) {
        TrackLine t;
        for (const V& v : l) {
            t.points.push_back({v.lat, v.lon});
            t.elevations.push_back(v.ele);
        }
        out.push_back(std::move(t));
    }
    return out;
}

inline std::vector<Line> read_lines(const std::vector<TrackLine>& lines)
{
    std::vector<Line> out;
    for (const TrackLine& t : lines) {
        Line l;
        // Survives uneven lengths: three points with two elevations give -9999 for the third
        // vertex, plus a fourth entry whose ele is 2, so the comparison fails visibly.
        for (size_t i = 0; i < t.points.size(); ++i)
            l.push_back({t.points[i].lat, t.points[i].lon, i < t.elevations.size() ? t.elevations[i] : -9999});
        if (t.elevations.size() != t.points.size())
            l.push_back({-9999, -9999, double(t.elevations.size())});  // shows a drift in the failure
        out.push_back(l);
    }
    return out;
}
